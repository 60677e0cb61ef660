// Launching a new process from an argument vector and watching its end by pid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/ExchangeFiles.h"
#include "protocol/ProcessLauncher.h"
#include "protocol_test_support.h"

using namespace ov::protocol;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> splitNul(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\0') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

using ProcessLauncherTest = protocol_test::ScratchTest;
using protocol_test::readText;

}  // namespace

TEST_F(ProcessLauncherTest, ArgumentsArriveIntactAndOnlyTheStandardDescriptorsAreInherited) {
    const fs::path out = root_ / "args";
    // A descriptor without close-on-exec, as a host might leave one open.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const std::vector<std::string> args{
        PROTOCOL_TEST_PEER, "/photos/with space.tif", "line\nbreak", "$(touch x)", "*", "", "-OVPluginMode"};
    LaunchOptions options;
    options.environment = {{"PEER_OUT", out.string()}, {"PEER_ENV_NAME", "CRESTEL_X"}, {"CRESTEL_X", "v a l"}};
    std::string error;
    auto child = launchProcess(args, options, &error);
    ::close(leaked);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(child->wait(10000));
    ASSERT_TRUE(child->status());
    EXPECT_TRUE(WIFEXITED(*child->status()) && WEXITSTATUS(*child->status()) == 0);
    EXPECT_EQ(splitNul(readText(out)), std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(readText(out.string() + ".env"), "v a l");
    std::istringstream fds(readText(out.string() + ".fds"));
    std::string fd;
    std::vector<std::string> open;
    while (fds >> fd) open.push_back(fd);
    EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(ProcessLauncherTest, EndIsSeenThroughThePidfdAndTheStatusKept) {
    LaunchOptions options;
    options.environment = {{"PEER_MODE", "exit"}, {"PEER_SLEEP_MS", "300"}, {"PEER_EXIT", "7"}};
    std::string error;
    auto child = launchProcess({PROTOCOL_TEST_PEER}, options, &error);
    ASSERT_TRUE(child) << error;
    EXPECT_GT(child->pid(), 0);
    ASSERT_GE(child->pollFd(), 0);
    EXPECT_FALSE(child->hasExited());
    EXPECT_FALSE(child->wait(50));
    pollfd p{child->pollFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_TRUE(child->wait(0));
    EXPECT_EQ(WEXITSTATUS(*child->status()), 7);
    EXPECT_FALSE(child->signal(SIGTERM));  // reaped: nothing to signal
}

TEST_F(ProcessLauncherTest, OutputCanBeRedirectedAndSignalsReachTheChild) {
    const fs::path out = root_ / "stdout";
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    LaunchOptions options;
    options.standardOutput = fd;
    auto echo = launchProcess({"echo", "to the file"}, options, nullptr);
    ::close(fd);
    ASSERT_TRUE(echo);
    ASSERT_TRUE(echo->wait(10000));
    EXPECT_EQ(readText(out), "to the file\n");

    auto sleeper = launchProcess({"sleep", "30"}, LaunchOptions{}, nullptr);
    ASSERT_TRUE(sleeper);
    EXPECT_TRUE(sleeper->signal(SIGKILL));
    ASSERT_TRUE(sleeper->wait(10000));
    EXPECT_TRUE(WIFSIGNALED(*sleeper->status()));
}

TEST_F(ProcessLauncherTest, ProgramsThatCannotRunAreReported) {
    const fs::path notExecutable = root_ / "plain";
    std::ofstream(notExecutable) << "data";
    struct Case {
        std::vector<std::string> argv;
        const char* message;
    } cases[] = {
        {{(root_ / "missing").string()}, "No such file"},
        {{notExecutable.string()}, "Permission denied"},
        {{"crestel-no-such-program-anywhere"}, "No such file"},
        {{}, "no program"},
        {{std::string("a\0b", 3)}, "NUL"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(launchProcess(c.argv, LaunchOptions{}, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // An argument list beyond what the kernel takes fails cleanly.
    std::vector<std::string> huge{"true"};
    for (int i = 0; i < 300; ++i) huge.push_back(std::string(130000, 'a'));
    std::string error;
    EXPECT_FALSE(launchProcess(huge, LaunchOptions{}, &error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
}
