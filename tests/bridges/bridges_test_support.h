// Shared pieces of the bridge tests: a scratch world with the stub application installed as the application
// (its desktop entry in a private XDG data folder), running the tools, reading the stub's records.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/PluginProtocol.h"
#include "protocol/ProcessLauncher.h"
#include "protocol/protocol_test_support.h"

namespace bridges_test {

using protocol_test::readText;
using protocol_test::writeText;
using Lines = std::vector<std::string>;

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
    double seconds = 0;
};

// Runs a program to its end with the given extra environment; standard output and error are captured.
inline ToolRun runTool(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& env = {}, int timeoutMs = 60000) {
    ToolRun run;
    auto dir = ov::protocol::PrivateDirectory::create("tool-run-", nullptr);
    const std::string outPath = dir->pathFor("out"), errPath = dir->pathFor("err");
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ov::protocol::LaunchOptions options;
    options.environment = env;
    options.standardOutput = out;
    options.standardError = err;
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    auto child = ov::protocol::launchProcess(argv, options, &error);
    ::close(out);
    ::close(err);
    EXPECT_TRUE(child) << error;
    if (!child) return run;
    if (!child->wait(timeoutMs)) {
        child->signal(SIGKILL);
        child->wait();
        ADD_FAILURE() << argv[0] << " did not end within " << timeoutMs << " ms";
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (auto st = child->status()) run.status = WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

// A scratch world: TMPDIR, XDG data folders with the stub application's desktop entry, its log, and no
// display (so nothing waits for a window).
class StubWorldTest : public protocol_test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        std::filesystem::create_directories(root_ / "tmp");
        env_.set("TMPDIR", (root_ / "tmp").string());
        env_.set("XDG_DATA_HOME", (root_ / "data").string());
        env_.set("XDG_DATA_DIRS", (root_ / "no-system-data").string());
        std::filesystem::create_directories(root_ / "runtime");
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
        env_.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
        env_.set("STUB_LOG", logPath());
        for (const char* v :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "STUB_MODE", "STUB_PRESET_WRITE", "STUB_SLEEP_MS"})
            env_.unset(v);
        installApplication(std::string("\"") + CRESTEL_STUB_APP + "\" %F");
    }

    // Writes the desktop entry with this Exec line (or removes it when empty).
    void installApplication(const std::string& exec) {
        const auto dir = root_ / "data" / "applications";
        std::filesystem::create_directories(dir);
        if (exec.empty()) std::filesystem::remove(dir / ov::protocol::kDesktopEntryName);
        else
            writeText(dir / ov::protocol::kDesktopEntryName,
                      "[Desktop Entry]\nType=Application\nName=Crestel DW\nExec=" + exec + "\n");
    }

    void setMode(const std::string& mode) { env_.set("STUB_MODE", mode); }
    std::string logPath() const { return (root_ / "stub.log").string(); }

    // The stub's records, one list of lines per launch.
    std::vector<Lines> records() const {
        std::vector<Lines> out(1);
        std::istringstream in(readText(logPath()));
        std::string line;
        while (std::getline(in, line)) {
            if (line == "END") out.emplace_back();
            else out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }

    // Names left in the temporary folder (exchange and preset files must all be gone after use).
    Lines leftovers() const {
        Lines names;
        for (const auto& e : std::filesystem::directory_iterator(root_ / "tmp")) names.push_back(e.path().filename());
        return names;
    }

    protocol_test::EnvGuard env_;
};

}  // namespace bridges_test
