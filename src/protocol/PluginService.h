// The named service "com.orvane.plugin": a per-session Unix-domain socket whose peers the kernel identifies.
//
// The messenger serves it (the server below); the application's plug-in-mode manager calls it (the client).
// The socket lives in a private directory made for one messenger run, and its path reaches the launched
// application in the environment variable kServiceEnvironmentVariable. The server answers only the process
// it was told to serve, as SO_PEERCRED reports the connecting process, whatever pid a message claims;
// connections from any other process are closed unanswered.
//
// Wire format, version 1, little-endian: a 12-byte header (magic "OVPS", uint16 version, uint16 kind, uint32
// payload length) and the payload. Requests carry an int32 process identifier (the operation's argument).
// Replies have the request's kind | 0x80: for arguments and imagePath a byte 0 (nil) or 1 followed by a
// uint32 count (arguments only) and strings, each a uint32 length and that many bytes; apply and cancel
// replies are empty (an acknowledgement, so the caller knows the line was printed before it quits).
// Messages larger than kMaxServicePayload, strings longer than kMaxServiceString, more than
// kMaxServiceStrings strings, strings with a NUL byte, unknown kinds and other versions are malformed.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::protocol {

inline constexpr uint16_t kServiceProtocolVersion = 1;
inline constexpr size_t kServiceHeaderSize = 12;
inline constexpr size_t kMaxServicePayload = 1u << 20;
inline constexpr size_t kMaxServiceString = 64u << 10;
inline constexpr size_t kMaxServiceStrings = 64;

enum class ServiceOperation : uint16_t { Arguments = 1, ImagePath = 2, PluginModeApply = 3, PluginModeCancel = 4 };

struct ServiceRequest {
    ServiceOperation operation = ServiceOperation::Arguments;
    int32_t processIdentifier = 0;
};

// For Arguments: the list or nil; for ImagePath: nil or one string; for apply and cancel: nil (unused).
struct ServiceReply {
    ServiceOperation operation = ServiceOperation::Arguments;
    std::optional<std::vector<std::string>> strings;
};

enum class DecodeStatus { NeedMore, Complete, Malformed };

std::string encodeRequest(const ServiceRequest& request);
// Empty when the reply cannot be encoded within the limits (a string too long, too many strings).
std::optional<std::string> encodeReply(const ServiceReply& reply);

// Decodes one message from the front of `buffer`. Malformed input is recognised as early as possible (a wrong
// magic or an oversized length from the header alone). On Complete, `consumed` is the message's size.
DecodeStatus decodeRequest(std::string_view buffer, ServiceRequest* request, size_t* consumed, std::string* error);
DecodeStatus decodeReply(std::string_view buffer, ServiceOperation expected, ServiceReply* reply, size_t* consumed,
                         std::string* error);

// The messenger's end.
class PluginServiceServer {
public:
    struct Handlers {
        std::function<std::optional<std::vector<std::string>>(int32_t claimedPid)> arguments;
        std::function<std::optional<std::string>(int32_t claimedPid)> imagePath;
        std::function<void(int32_t claimedPid)> pluginModeApply;
        std::function<void(int32_t claimedPid)> pluginModeCancel;
        // Diagnostics (refused peers, malformed messages); standard error when empty.
        std::function<void(const std::string&)> log;
    };

    // Makes a private directory under $XDG_RUNTIME_DIR (or the temporary folder) with the listening socket in it.
    static std::unique_ptr<PluginServiceServer> create(Handlers handlers, std::string* error,
                                                       const std::string& parent = {});
    ~PluginServiceServer();

    const std::string& socketPath() const { return socketPath_; }
    // The one process that is answered; 0 answers nobody.
    void setPeer(pid_t pid) { peer_ = pid; }
    pid_t peer() const { return peer_; }

    // Serves calls until `watchFd` becomes readable (true) or `timeoutMs` passes (false; -1 waits for good).
    bool serveUntil(int watchFd, int timeoutMs = -1);
    // Accepts waiting connections and handles every complete message already received, without waiting.
    void drain();

    // Connections refused or closed as malformed so far (for diagnostics and tests).
    int refusedCount() const { return refused_; }

private:
    struct Connection;
    PluginServiceServer() = default;
    void acceptWaiting();
    bool readFrom(Connection& c);  // false: close it
    bool handleMessages(Connection& c);
    void log(const std::string& message) const;
    void dropIdle();

    Handlers handlers_;
    std::string directory_;
    std::string socketPath_;
    int listenFd_ = -1;
    pid_t peer_ = 0;
    int refused_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// The application's end: one connection per call, the server's owner checked to be this user.
class PluginServiceClient {
public:
    explicit PluginServiceClient(std::string socketPath, int timeoutMs = 10000)
        : socketPath_(std::move(socketPath)), timeoutMs_(timeoutMs) {}
    // The service named by kServiceEnvironmentVariable, when it is set to an absolute path.
    static std::optional<PluginServiceClient> fromEnvironment();

    const std::string& socketPath() const { return socketPath_; }

    // The operations of the service. Nil (empty) when the service answers nil or does not answer; `error`
    // then says which (empty for a nil answer).
    std::optional<std::vector<std::string>> arguments(int32_t processIdentifier, std::string* error = nullptr) const;
    std::optional<std::string> imagePath(int32_t processIdentifier, std::string* error = nullptr) const;
    // True when the service acknowledged the report.
    bool pluginModeApply(int32_t processIdentifier, std::string* error = nullptr) const;
    bool pluginModeCancel(int32_t processIdentifier, std::string* error = nullptr) const;

private:
    std::optional<ServiceReply> call(ServiceOperation operation, int32_t pid, std::string* error) const;
    std::string socketPath_;
    int timeoutMs_;
};

}  // namespace ov::protocol
