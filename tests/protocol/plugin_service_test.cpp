// The plug-in service: bounded wire format, kernel-checked peers, the client's calls end to end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "protocol/ExchangeFiles.h"
#include "protocol/PluginProtocol.h"
#include "protocol/PluginService.h"
#include "protocol/ProcessLauncher.h"
#include "protocol_test_support.h"

using namespace ov::protocol;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using protocol_test::readText;

namespace {

// Checks the local socket service that the launched application asks for its arguments and image
// path, and to which it reports apply or cancel. Messages built by hand, with a 12-byte header and
// numbers stored low byte first, are fed to the decoders to show what they refuse. ServiceFixture
// runs a real server whose handlers record what happened. The order matters there: create the
// server, set the peer, then serve while the client runs in another process or thread, because a
// client call waits for its answer.
std::string rawHeader(const char* magic, uint16_t version, uint16_t kind, uint32_t length) {
    std::string h(magic, 4);
    h += char(version & 0xff);
    h += char(version >> 8);
    h += char(kind & 0xff);
    h += char(kind >> 8);
    for (int i = 0; i < 4; ++i) h += char((length >> (8 * i)) & 0xff);
    return h;
}

// Low byte first, as in the header: 42 becomes the bytes 2A 00 00 00.
std::string u32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
    return s;
}

// A service with recording handlers, as the messenger sets it up.
struct ServiceFixture {
    // The image path handler returns the first element, so this list must not be empty while the
    // server is in use.
    Strings launchArguments{"/photos/a b.tif", "-OVPluginMode", "-OVLightroomPluginOwner"};
    Strings printed;
    Strings logged;
    // Declared last and therefore destroyed first, before the vectors its handlers write to. The
    // handlers capture this, so a fixture must stay where it was built.
    std::unique_ptr<PluginServiceServer> server;

    explicit ServiceFixture(const std::string& parent) {
        PluginServiceServer::Handlers h;
        h.arguments = [this](int32_t) { return std::optional<Strings>(launchArguments); };
        h.imagePath = [this](int32_t) { return std::optional<std::string>(launchArguments.front()); };
        h.pluginModeApply = [this](int32_t) { printed.push_back(kOutputApply); };
        h.pluginModeCancel = [this](int32_t) { printed.push_back(kOutputCancel); };
        h.log = [this](const std::string& m) { logged.push_back(m); };
        std::string error;
        server = PluginServiceServer::create(std::move(h), &error, parent);
        // A constructor cannot use the ASSERT macros, which return from the function, so the tests
        // check f.server themselves before going on.
        EXPECT_TRUE(server) << error;
    }

    // Runs the peer program as the launched application and serves it until it ends.
    std::string runPeer(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& env,
                        bool allowPeer = true) {
        LaunchOptions options;
        options.environment = env;
        options.environment.push_back({"PEER_MODE", "client"});
        // The peer writes what it was told into this file, and its text is the return value of
        // this function.
        options.environment.push_back({"PEER_OUT", out.string()});
        options.environment.push_back({kServiceEnvironmentVariable, server->socketPath()});
        std::string error;
        auto child = launchProcess({PROTOCOL_TEST_PEER}, options, &error);
        EXPECT_TRUE(child) << error;
        if (!child) return {};
        // The pid is known only after the launch, and it has to be set before serving starts so
        // that the first call is already judged by it. Pid 1 is never the child, which makes the
        // child a foreign process.
        server->setPeer(allowPeer ? child->pid() : 1);
        EXPECT_TRUE(server->serveUntil(child->pollFd(), 20000));
        server->drain();
        child->wait();
        // Read only after wait(), when the child has ended and can add nothing more to the file.
        return readText(out);
    }
};

using PluginServiceTest = protocol_test::ScratchTest;

}  // namespace

TEST(ServiceWireTest, MessagesRoundTrip) {
    for (auto op : {ServiceOperation::Arguments, ServiceOperation::ImagePath, ServiceOperation::PluginModeApply,
                    ServiceOperation::PluginModeCancel}) {
        ServiceRequest in{op, 123456};
        // The four extra bytes play the start of a following message. The decoder must leave them
        // alone and report only its own bytes as used, or a stream of messages would lose its
        // place.
        std::string bytes = encodeRequest(in) + "next";
        ServiceRequest out;
        size_t used = 0;
        ASSERT_EQ(decodeRequest(bytes, &out, &used, nullptr), DecodeStatus::Complete);
        EXPECT_EQ(out.operation, op);
        EXPECT_EQ(out.processIdentifier, 123456);
        EXPECT_EQ(used, bytes.size() - 4);
        // Every proper prefix asks for more.
        for (size_t n = 0; n < used; ++n)
            EXPECT_EQ(decodeRequest(std::string_view(bytes).substr(0, n), &out, &used, nullptr),
                      DecodeStatus::NeedMore);
    }
    // Hard but valid strings: one with a line break, an empty one and one of exactly the permitted
    // length. One character more is refused further down.
    const Strings args{"/a\nb c.tif", "", std::string(kMaxServiceString, 'x'), "-OVPluginMode"};
    struct Case {
        ServiceOperation op;
        // nullopt is the "nil" answer and differs from an empty list; both are in the table and
        // must come back as they were.
        std::optional<Strings> strings;
    } replies[] = {{ServiceOperation::Arguments, args},         {ServiceOperation::Arguments, std::nullopt},
                   {ServiceOperation::Arguments, Strings{}},    {ServiceOperation::ImagePath, Strings{"/p.tif"}},
                   {ServiceOperation::ImagePath, std::nullopt}, {ServiceOperation::PluginModeApply, std::nullopt}};
    for (const Case& c : replies) {
        auto bytes = encodeReply({c.op, c.strings});
        ASSERT_TRUE(bytes);
        ServiceReply out;
        size_t used = 0;
        // The decoder is told which operation was asked for, because a reply to a different one
        // counts as malformed.
        ASSERT_EQ(decodeReply(*bytes, c.op, &out, &used, nullptr), DecodeStatus::Complete);
        EXPECT_EQ(out.strings, c.strings);
        EXPECT_EQ(used, bytes->size());
    }
    // What the limits do not allow is not encoded.
    EXPECT_FALSE(encodeReply({ServiceOperation::ImagePath, Strings{std::string(kMaxServiceString + 1, 'x')}}));
    // One string above the permitted count, each of them short, so the number of strings alone
    // causes the refusal.
    EXPECT_FALSE(encodeReply({ServiceOperation::Arguments, Strings(kMaxServiceStrings + 1, "a")}));
    // The explicit length of 3 keeps the NUL and the b; a plain literal would end after the a and
    // be valid.
    EXPECT_FALSE(encodeReply({ServiceOperation::Arguments, Strings{std::string("a\0b", 3)}}));
    // An image path reply holds a single string, so two are refused although an arguments reply
    // could carry them.
    EXPECT_FALSE(encodeReply({ServiceOperation::ImagePath, Strings{"a", "b"}}));
}

TEST(ServiceWireTest, MalformedAndOversizedMessagesAreRefused) {
    const std::string pid = u32(42);
    struct Case {
        const char* what;
        // Bytes as they would arrive, possibly incomplete. "X" is a single byte and the oversized
        // row a bare header, yet both are already hopeless.
        std::string bytes;
        const char* message;
    } requests[] = {
        {"wrong magic, seen at once", "GET ", "not a plug-in service message"},
        {"first byte wrong", "X", "not a plug-in service message"},
        {"other version", rawHeader("OVPS", 2, 1, 4) + pid, "version 2"},
        {"unknown kind", rawHeader("OVPS", 1, 9, 4) + pid, "unknown service request 9"},
        {"reply kind as request", rawHeader("OVPS", 1, 0x81, 4) + pid, "unknown service request"},
        {"payload too long", rawHeader("OVPS", 1, 1, 8) + pid + pid, "carries 4 bytes"},
        {"oversized, from the header alone", rawHeader("OVPS", 1, 1, 0xFFFFFFFF), "oversized"},
    };
    for (const Case& c : requests) {
        ServiceRequest r;
        size_t used = 0;
        std::string error;
        // The answer must be Malformed and not NeedMore: asking for more would keep a hopeless
        // connection open and wait for a payload of up to 4 GB.
        EXPECT_EQ(decodeRequest(c.bytes, &r, &used, &error), DecodeStatus::Malformed) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    const auto A = ServiceOperation::Arguments;
    struct ReplyCase {
        const char* what;
        // The payload of a list is a marker byte, a count, and then a length and the bytes for
        // each string. In "string beyond payload" that makes 1 + 4 + 4 + 4 = 13, so the header is
        // right, but the string claims 100 bytes where 4 are left. The inner numbers must
        // therefore be checked against the remaining payload as well.
        std::string bytes;
        // The operation the client asked for. The first row is refused for this reason alone: its
        // kind is 0x82, while a reply to Arguments has 0x81.
        ServiceOperation expected;
    } replies[] = {
        {"answer to another request", rawHeader("OVPS", 1, 0x82, 1) + std::string(1, '\0'), A},
        {"no nil marker", rawHeader("OVPS", 1, 0x81, 0), A},
        {"bad nil marker", rawHeader("OVPS", 1, 0x81, 1) + "\x02", A},
        {"count beyond limit", rawHeader("OVPS", 1, 0x81, 5) + "\x01" + u32(1000), A},
        {"count beyond payload", rawHeader("OVPS", 1, 0x81, 5) + "\x01" + u32(2), A},
        {"string beyond payload", rawHeader("OVPS", 1, 0x81, 13) + "\x01" + u32(1) + u32(100) + "abcd", A},
        {"oversized string", rawHeader("OVPS", 1, 0x81, 9) + "\x01" + u32(1) + u32(1u << 20), A},
        {"NUL in string", rawHeader("OVPS", 1, 0x81, 12) + "\x01" + u32(1) + u32(3) + std::string("a\0b", 3), A},
        {"trailing bytes", rawHeader("OVPS", 1, 0x81, 6) + "\x01" + u32(0) + "z", A},
        {"ack with payload", rawHeader("OVPS", 1, 0x83, 1) + "x", ServiceOperation::PluginModeApply},
        {"oversized reply", rawHeader("OVPS", 1, 0x81, (1u << 20) + 1), A},
    };
    for (const ReplyCase& c : replies) {
        ServiceReply r;
        size_t used = 0;
        std::string error;
        EXPECT_EQ(decodeReply(c.bytes, c.expected, &r, &used, &error), DecodeStatus::Malformed) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST_F(PluginServiceTest, TheLaunchedProcessGetsItsAnswersAndReports) {
    ServiceFixture f(root_.string());
    ASSERT_TRUE(f.server);
    // The socket lives in a folder only this user may enter.
    struct stat st;
    // The folder is checked and not the socket, since entering the folder is the first thing
    // another user would have to manage.
    ASSERT_EQ(::stat(fs::path(f.server->socketPath()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(f.server->socketPath()).filename(), kServiceName);

    // PEER_REPORT lists the reports the peer sends after its two questions, in this order.
    const std::string result = f.runPeer(root_ / "out", {{"PEER_REPORT", "apply,cancel"}});
    // The number after "arguments" is the count of the lines that follow, and a 1 after a report
    // means that the call succeeded.
    EXPECT_EQ(result,
              "arguments 3\n/photos/a b.tif\n-OVPluginMode\n-OVLightroomPluginOwner\n"
              "imagePath /photos/a b.tif\napply 1\ncancel 1\n");
    // The handlers ran once for each report and in the order sent.
    EXPECT_EQ(f.printed, (Strings{"Apply", "Cancel"}));
}

TEST_F(PluginServiceTest, ThePeerIsTheKernelsWordNotTheMessages) {
    ServiceFixture f(root_.string());
    ASSERT_TRUE(f.server);
    // The launched process claims another pid: it is still answered, as itself.
    std::string result = f.runPeer(root_ / "claim", {{"PEER_CLAIM", "1"}, {"PEER_REPORT", "apply"}});
    EXPECT_NE(result.find("arguments 3\n"), std::string::npos) << result;
    // The report was accepted although the message named pid 1, so the claimed number decides
    // nothing.
    EXPECT_EQ(f.printed, Strings{"Apply"});

    // A process that is not the launched one gets nothing, whatever pid it claims, and nothing is printed.
    f.printed.clear();
    result = f.runPeer(root_ / "foreign", {{"PEER_REPORT", "apply,cancel"}}, /*allowPeer=*/false);
    // Only the beginning is compared, because the reason after "nil" depends on how the closed
    // connection shows up at the client.
    EXPECT_EQ(result.rfind("arguments nil ", 0), 0u) << result;  // closed unanswered (EOF or reset)
    EXPECT_NE(result.find("imagePath nil"), std::string::npos) << result;
    EXPECT_NE(result.find("apply 0\ncancel 0\n"), std::string::npos) << result;
    EXPECT_TRUE(f.printed.empty());
    // The peer made four calls, two questions and two reports, and each was turned away
    // separately.
    EXPECT_GE(f.server->refusedCount(), 4);
    ASSERT_FALSE(f.logged.empty());
    EXPECT_NE(f.logged.back().find("not the application this tool launched"), std::string::npos);

    // This test process itself, claiming the launched pid, is refused too.
    PluginServiceClient self(f.server->socketPath(), 2000);
    // Any number other than this process's own pid will do; the client below then claims exactly
    // this one.
    f.server->setPeer(::getpid() + 100000);
    int fds[2];
    // Nothing is ever written to this pipe, so serveUntil sees no end signal and runs until its
    // time is up.
    ASSERT_EQ(::pipe(fds), 0);
    // Serve from this thread in slices while the client call waits in another.
    std::optional<Strings> answer{Strings{"unset"}};
    // The call blocks until it is answered or closed, so it needs its own thread while this one
    // serves.
    std::thread caller([&] { answer = self.arguments(f.server->peer()); });
    f.server->serveUntil(fds[0], 1500);
    caller.join();
    // The variable started out filled, so being empty now shows that the call really returned
    // nothing. It may be read only after the join.
    EXPECT_FALSE(answer);
    EXPECT_TRUE(f.printed.empty());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(PluginServiceTest, MalformedOrOversizedCallsCloseTheConnectionAndServiceGoesOn) {
    ServiceFixture f(root_.string());
    ASSERT_TRUE(f.server);
    f.server->setPeer(::getpid());  // this process plays the application here
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, f.server->socketPath().c_str());
    // The kernel completes a connect to a listening local socket before the server accepts it.
    // That is why one thread can connect, send and only then serve.
    auto connectRaw = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    // Three ways to fail: text of another protocol, a payload length of 2,147,483,647 and an
    // unknown version 7.
    for (const std::string& bad : {std::string("GET / HTTP/1.0\r\n\r\n"), rawHeader("OVPS", 1, 1, 0x7FFFFFFF),
                                   rawHeader("OVPS", 7, 1, 4) + u32(1)}) {
        int fd = connectRaw();
        // MSG_NOSIGNAL turns a closed connection into an error result; the default signal would
        // end the whole test program.
        ASSERT_EQ(::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), ssize_t(bad.size()));
        int never[2];
        ASSERT_EQ(::pipe(never), 0);
        // The pipe stays silent, so this serves for the full 300 ms and then returns.
        f.server->serveUntil(never[0], 300);
        char c;
        // A result of 0 means the other side closed without sending anything. With MSG_DONTWAIT a
        // connection still open gives -1 at once and the test fails instead of hanging.
        EXPECT_EQ(::recv(fd, &c, 1, MSG_DONTWAIT), 0) << "connection should be closed, unanswered";
        ::close(fd);
        ::close(never[0]);
        ::close(never[1]);
    }
    EXPECT_EQ(f.server->refusedCount(), 3);
    // A proper call still works afterwards.
    PluginServiceClient client(f.server->socketPath(), 5000);
    std::optional<std::string> path;
    // Tells the serving loop when to stop. It is set after path has been stored, and path is read
    // only after the join.
    std::atomic<bool> done{false};
    std::thread caller([&] {
        // The claimed pid is also the real one here, as set at the start of the test.
        path = client.imagePath(::getpid());
        done = true;
    });
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    while (!done) f.server->serveUntil(never[0], 100);
    caller.join();
    EXPECT_EQ(path, "/photos/a b.tif");
    ::close(never[0]);
    ::close(never[1]);
}

TEST_F(PluginServiceTest, ClientWithoutAServiceAnswersNil) {
    // Nothing listens at this path, so the calls fail while connecting and no server is needed.
    PluginServiceClient missing((root_ / "nothing-here").string(), 500);
    std::string error;
    EXPECT_FALSE(missing.arguments(::getpid(), &error));
    EXPECT_NE(error.find("Could not reach the plug-in service"), std::string::npos) << error;
    EXPECT_FALSE(missing.pluginModeApply(::getpid(), &error));

    ::setenv(kServiceEnvironmentVariable, "relative/socket", 1);
    // A relative path would depend on the folder the process was started in, so it counts as no
    // service at all.
    EXPECT_FALSE(PluginServiceClient::fromEnvironment());
    ::setenv(kServiceEnvironmentVariable, "/run/x/sock", 1);
    ASSERT_TRUE(PluginServiceClient::fromEnvironment());
    // Making the client does not connect yet: this path is taken over although no service runs
    // there.
    EXPECT_EQ(PluginServiceClient::fromEnvironment()->socketPath(), "/run/x/sock");
    ::unsetenv(kServiceEnvironmentVariable);
    EXPECT_FALSE(PluginServiceClient::fromEnvironment());
}

TEST_F(PluginServiceTest, ServerRemovesItsSocketAndFolder) {
    std::string folder;
    {
        ServiceFixture f(root_.string());
        ASSERT_TRUE(f.server);
        // Noted while the server lives, since the path cannot be asked for afterwards.
        folder = fs::path(f.server->socketPath()).parent_path().string();
        EXPECT_TRUE(fs::exists(f.server->socketPath()));
    }
    // The folder can only be removed once it is empty, so its absence covers the socket inside it
    // too.
    EXPECT_FALSE(fs::exists(folder));
}
