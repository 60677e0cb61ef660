// The plug-in service over a Unix-domain socket: wire format, server and client.
#include "protocol/PluginService.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/ExchangeFiles.h"
#include "protocol/PluginProtocol.h"

namespace ov::protocol {

namespace {

// Carries short requests and replies between two processes over a Unix-domain stream socket. Both
// ends append received bytes to a buffer and retry the decoder until a whole message is there,
// since a stream may split or join messages. On the server, serveUntil() and drain() accept
// connections, readFrom() fills a connection's buffer, and handleMessages() decodes, runs the
// handler and sends the reply, all on the calling thread. setPeer() must name the client process
// before its connection is accepted, or the connection is refused. The client opens a new
// connection for each call and blocks until its reply, an error or a timeout.
constexpr char kMagic[4] = {'O', 'V', 'P', 'S'};
// Requests use kinds 1 to 4, so setting this bit gives replies 0x81 to 0x84 and the two directions
// cannot be confused.
constexpr uint16_t kReplyBit = 0x80;
constexpr size_t kMaxConnections = 8;
// Compared in dropIdle() with the time since a connection was accepted or last delivered bytes;
// sending a reply does not count as activity.
constexpr long long kIdleLimitMs = 10000;
constexpr int kReplyWriteLimitMs = 2000;

// Monotonic time, so a change of the wall clock neither shortens nor extends a deadline. The value
// is only meaningful as a difference: 2 s and 500000000 ns give 2500.
long long nowMs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Low byte first whatever the machine's own byte order: 0x0102 is written as 02 01.
void put16(std::string& out, uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}
// The uint8_t casts matter because char may be signed: without them a low byte of 0x81 would
// sign-extend and the kind 0x0081 would read as 0xff81.
uint16_t get16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t get32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

// Writes 4 + 2 + 2 + 4 bytes, which must stay equal to kServiceHeaderSize because the decoders
// find the payload at that offset. The length is narrowed to 32 bits; callers pass 4 or a size
// already held to kMaxServicePayload.
std::string header(uint16_t kind, size_t length) {
    std::string out(kMagic, 4);
    put16(out, kServiceProtocolVersion);
    put16(out, kind);
    put32(out, uint32_t(length));
    return out;
}

bool validOperation(uint16_t kind) { return kind >= 1 && kind <= 4; }

DecodeStatus malformed(std::string* error, const std::string& message) {
    if (error) *error = message;
    return DecodeStatus::Malformed;
}

// Checks the header as far as it has arrived; on Complete, `kind` and `length` are set.
DecodeStatus readHeader(std::string_view b, uint16_t* kind, uint32_t* length, std::string* error) {
    // Compares only the bytes that are there, so a first byte other than 'O' is refused at once,
    // while an empty buffer passes and asks for more.
    const size_t magicBytes = std::min<size_t>(b.size(), 4);
    if (std::memcmp(b.data(), kMagic, magicBytes) != 0) return malformed(error, "not a plug-in service message");
    if (b.size() < 6) return DecodeStatus::NeedMore;
    // The version is judged as soon as its two bytes are in, before kind and length are read,
    // since those fields are only known to have this layout in this version.
    if (get16(b.data() + 4) != kServiceProtocolVersion)
        return malformed(error, "service protocol version " + std::to_string(get16(b.data() + 4)) +
                                    " (this side speaks " + std::to_string(kServiceProtocolVersion) + ")");
    if (b.size() < kServiceHeaderSize) return DecodeStatus::NeedMore;
    *kind = get16(b.data() + 6);
    *length = get32(b.data() + 8);
    // Refusing here keeps a reader from collecting up to 4 GiB for a length that a peer merely
    // announced.
    if (*length > kMaxServicePayload)
        return malformed(error, "oversized service message (" + std::to_string(*length) + " bytes)");
    return DecodeStatus::Complete;
}

// Works for both ends: the server's sockets are non-blocking, and the client's blocking one
// reports EAGAIN when its send timeout runs out. The deadline is consulted only when the socket
// takes no more bytes, so a send that keeps progressing is not cut off. False may mean that part
// of the message has already gone out.
bool sendAll(int fd, const std::string& bytes, int limitMs) {
    size_t done = 0;
    const long long deadline = nowMs() + limitMs;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would
        // by default end the whole process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            long long left = deadline - nowMs();
            if (left <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, int(left));
            continue;
        }
        return false;
    }
    return true;
}

bool fillSocketAddress(const std::string& path, sockaddr_un* addr, std::string* error) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // Equality is refused too, because the terminating NUL needs a byte: with Linux's 108-byte
    // sun_path, 107 characters fit and 108 do not. A truncated path would name a different socket.
    if (path.size() >= sizeof addr->sun_path) {
        if (error) *error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::string encodeRequest(const ServiceRequest& request) {
    std::string out = header(uint16_t(request.operation), 4);
    put32(out, uint32_t(request.processIdentifier));
    return out;
}

// Nil and an empty list stay distinct: nil arguments are the single byte 0, an empty list is the
// byte 1 and a zero count. An image path has no count, so "/a" becomes 1, the length 2 in four
// bytes and the two characters, a 7-byte payload in a 19-byte message.
std::optional<std::string> encodeReply(const ServiceReply& reply) {
    std::string payload;
    const bool hasPayload =
        reply.operation == ServiceOperation::Arguments || reply.operation == ServiceOperation::ImagePath;
    if (hasPayload) {
        payload += char(reply.strings ? 1 : 0);
        if (reply.strings) {
            const auto& list = *reply.strings;
            if (reply.operation == ServiceOperation::ImagePath && list.size() != 1) return std::nullopt;
            if (list.size() > kMaxServiceStrings) return std::nullopt;
            if (reply.operation == ServiceOperation::Arguments) put32(payload, uint32_t(list.size()));
            for (const std::string& s : list) {
                if (s.size() > kMaxServiceString || s.find('\0') != std::string::npos) return std::nullopt;
                put32(payload, uint32_t(s.size()));
                payload += s;
            }
        }
    }
    // The limits on single strings do not imply this one: 16 strings of 64 KiB pass the loop, but
    // with their length fields they exceed the 1 MiB payload.
    if (payload.size() > kMaxServicePayload) return std::nullopt;
    return header(uint16_t(reply.operation) | kReplyBit, payload.size()) + payload;
}

DecodeStatus decodeRequest(std::string_view buffer, ServiceRequest* request, size_t* consumed, std::string* error) {
    uint16_t kind = 0;
    uint32_t length = 0;
    DecodeStatus s = readHeader(buffer, &kind, &length, error);
    if (s != DecodeStatus::Complete) return s;
    if (!validOperation(kind)) return malformed(error, "unknown service request " + std::to_string(kind));
    // Checked before waiting for the payload, so a wrong length is refused from the header alone.
    // It also fixes a valid request at 16 bytes, which bounds what a connection has to buffer.
    if (length != 4) return malformed(error, "a service request carries 4 bytes, not " + std::to_string(length));
    if (buffer.size() < kServiceHeaderSize + length) return DecodeStatus::NeedMore;
    request->operation = ServiceOperation(kind);
    request->processIdentifier = int32_t(get32(buffer.data() + kServiceHeaderSize));
    *consumed = kServiceHeaderSize + length;
    return DecodeStatus::Complete;
}

// Parses only once the whole payload is in, so from then on running short means a malformed
// message, not NeedMore. The payload must be used up exactly. The reply object may already be
// altered when Malformed is returned, so its content counts only on Complete.
DecodeStatus decodeReply(std::string_view buffer, ServiceOperation expected, ServiceReply* reply, size_t* consumed,
                         std::string* error) {
    uint16_t kind = 0;
    uint32_t length = 0;
    DecodeStatus s = readHeader(buffer, &kind, &length, error);
    if (s != DecodeStatus::Complete) return s;
    if (kind != (uint16_t(expected) | kReplyBit)) return malformed(error, "the reply answers another request");
    if (buffer.size() < kServiceHeaderSize + length) return DecodeStatus::NeedMore;
    const char* p = buffer.data() + kServiceHeaderSize;
    const char* end = p + length;
    reply->operation = expected;
    reply->strings.reset();
    if (expected == ServiceOperation::PluginModeApply || expected == ServiceOperation::PluginModeCancel) {
        if (length != 0) return malformed(error, "an acknowledgement carries no payload");
        *consumed = kServiceHeaderSize;
        return DecodeStatus::Complete;
    }
    if (p == end) return malformed(error, "reply without its nil marker");
    const uint8_t present = uint8_t(*p++);
    if (present > 1) return malformed(error, "bad nil marker in reply");
    if (present) {
        // An image path carries no count on the wire, so one string is read for it;
        // PluginServiceClient::imagePath() relies on this when it takes the front element.
        uint32_t count = 1;
        if (expected == ServiceOperation::Arguments) {
            if (end - p < 4) return malformed(error, "truncated reply");
            count = get32(p);
            p += 4;
            if (count > kMaxServiceStrings) return malformed(error, "too many strings in reply");
        }
        std::vector<std::string> strings;
        for (uint32_t i = 0; i < count; ++i) {
            if (end - p < 4) return malformed(error, "truncated reply");
            const uint32_t n = get32(p);
            p += 4;
            if (n > kMaxServiceString) return malformed(error, "oversized string in reply");
            // Compares the remaining size with n instead of forming p + n, which could point
            // beyond the buffer before it was checked.
            if (size_t(end - p) < n) return malformed(error, "truncated reply");
            std::string str(p, n);
            if (str.find('\0') != std::string::npos) return malformed(error, "a NUL byte in a reply string");
            strings.push_back(std::move(str));
            p += n;
        }
        reply->strings = std::move(strings);
    }
    if (p != end) return malformed(error, "trailing bytes in reply");
    *consumed = kServiceHeaderSize + length;
    return DecodeStatus::Complete;
}

// ---------------------------------------------------------------------------------------------------------------

struct PluginServiceServer::Connection {
    int fd = -1;
    pid_t pid = 0;
    std::string buffer;
    long long lastActivity = 0;
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

// Returns null with a message in the error on failure. The server it returns answers nobody until
// setPeer() is called.
std::unique_ptr<PluginServiceServer> PluginServiceServer::create(Handlers handlers, std::string* error,
                                                                 const std::string& parent) {
    std::string base = parent;
    if (base.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st;
        // The environment's directory is taken only if it is an absolute path to an existing
        // directory owned by the effective user; otherwise the base stays empty and
        // PrivateDirectory::create() receives that.
        if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid())
            base = runtime;
    }
    auto dir = PrivateDirectory::create("crestel-plugin-", error, base);
    if (!dir) return nullptr;
    std::unique_ptr<PluginServiceServer> server(new PluginServiceServer);
    server->handlers_ = std::move(handlers);
    server->socketPath_ = dir->pathFor(kServiceName);
    sockaddr_un addr;
    if (!fillSocketAddress(server->socketPath_, &addr, error)) return nullptr;
    // Non-blocking is essential: acceptWaiting() calls accept until it fails, and would hang on
    // the last round if the socket could block.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = std::string("Could not make the service socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        // The message is built before the close, which may overwrite errno.
        if (error) *error = "Could not open the service at " + server->socketPath_ + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // The server takes over the descriptor and the directory only after bind and listen have
    // succeeded. On the earlier returns both members are still unset, so its destructor touches
    // neither.
    server->listenFd_ = fd;
    server->directory_ = dir->release();
    return server;
}

PluginServiceServer::~PluginServiceServer() {
    // Connections and the listening socket are closed before the directory that holds the socket
    // file is removed.
    connections_.clear();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (!directory_.empty()) removePrivateDirectory(directory_);
}

void PluginServiceServer::log(const std::string& message) const {
    if (handlers_.log) handlers_.log(message);
    else std::fprintf(stderr, "%s\n", message.c_str());
}

void PluginServiceServer::acceptWaiting() {
    for (;;) {
        // The flags are given again because on Linux an accepted socket does not inherit them from
        // the listening one. readFrom() needs the socket non-blocking.
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: nothing more waiting
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ::close(fd);
            ++refused_;
            continue;
        }
        // The kernel's word on who connected decides; a pid written in a message is never trusted.
        if (peer_ <= 0 || cred.pid != peer_ || cred.uid != ::geteuid()) {
            log("Refused a service call from process " + std::to_string(cred.pid) +
                ": it is not the application this tool launched");
            ::close(fd);
            ++refused_;
            continue;
        }
        // Eight connections may be open at once; a ninth is closed without an answer until one of
        // them ends or is dropped as idle.
        if (connections_.size() >= kMaxConnections) {
            log("Refused a service call: too many open connections");
            ::close(fd);
            ++refused_;
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->pid = cred.pid;
        c->lastActivity = nowMs();
        connections_.push_back(std::move(c));
    }
}

// Reads until the socket has nothing more, handling messages after each chunk. As handleMessages()
// leaves less than one 16-byte request behind, the buffer never holds more than 15 bytes plus one
// chunk. False tells the caller to erase the connection, which closes it.
bool PluginServiceServer::readFrom(Connection& c) {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.buffer.append(chunk, size_t(n));
            c.lastActivity = nowMs();
            if (!handleMessages(c)) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // End of stream: whatever complete messages arrived have been handled; a partial one is dropped.
        return false;
    }
}

// One chunk may hold several requests, so this loops until the decoder needs more bytes, answering
// in order of arrival. After malformed input the start of the next message is unknown, so the
// connection is given up.
bool PluginServiceServer::handleMessages(Connection& c) {
    for (;;) {
        ServiceRequest request;
        size_t consumed = 0;
        std::string error;
        DecodeStatus s = decodeRequest(c.buffer, &request, &consumed, &error);
        if (s == DecodeStatus::NeedMore) return true;
        if (s == DecodeStatus::Malformed) {
            log("Closed a service connection: " + error);
            ++refused_;
            return false;
        }
        c.buffer.erase(0, consumed);
        if (request.processIdentifier != c.pid)
            log("A service call claims process " + std::to_string(request.processIdentifier) + " but comes from " +
                std::to_string(c.pid) + "; answered as " + std::to_string(c.pid));
        // The strings start as nil, so a handler that is not set leads to a nil answer. Apply and
        // cancel are acknowledged either way, and only after their handler, if set, has returned.
        ServiceReply reply;
        reply.operation = request.operation;
        switch (request.operation) {
            case ServiceOperation::Arguments:
                if (handlers_.arguments) reply.strings = handlers_.arguments(request.processIdentifier);
                break;
            case ServiceOperation::ImagePath:
                if (handlers_.imagePath)
                    if (auto path = handlers_.imagePath(request.processIdentifier))
                        reply.strings = std::vector<std::string>{*path};
                break;
            case ServiceOperation::PluginModeApply:
                if (handlers_.pluginModeApply) handlers_.pluginModeApply(request.processIdentifier);
                break;
            case ServiceOperation::PluginModeCancel:
                if (handlers_.pluginModeCancel) handlers_.pluginModeCancel(request.processIdentifier);
                break;
        }
        auto bytes = encodeReply(reply);
        if (!bytes) {
            log("A service answer does not fit the message limits; answered nil");
            reply.strings.reset();
            // Cannot fail this time: without strings the payload is one byte, so the dereference
            // below has a value.
            bytes = encodeReply(reply);
        }
        sendAll(c.fd, *bytes, kReplyWriteLimitMs);  // a caller that went away misses its answer, nothing more
    }
}

void PluginServiceServer::dropIdle() {
    const long long now = nowMs();
    // The index moves on only when nothing was erased, because erasing shifts the next connection
    // into the current place.
    for (size_t i = 0; i < connections_.size();) {
        if (now - connections_[i]->lastActivity > kIdleLimitMs) {
            log("Closed an idle service connection");
            connections_.erase(connections_.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

// False covers both the timeout and a poll error other than EINTR. With a timeout of 0 it makes
// one pass without waiting.
bool PluginServiceServer::serveUntil(int watchFd, int timeoutMs) {
    const long long deadline = timeoutMs < 0 ? 0 : nowMs() + timeoutMs;
    for (;;) {
        std::vector<pollfd> fds;
        // The order is fixed: entry 0 is the watched descriptor, 1 the listening socket, and entry
        // i + 2 belongs to connections_[i]. poll ignores a negative watchFd.
        fds.push_back({watchFd, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const auto& c : connections_) fds.push_back({c->fd, POLLIN, 0});
        int wait = 1000;  // wake now and then to close idle connections
        // Never sleeps past the deadline: with a timeout of 2500 ms and no traffic the waits are
        // about 1000, 1000 and 500 ms.
        if (timeoutMs >= 0) wait = int(std::min<long long>(wait, std::max(0LL, deadline - nowMs())));
        int r = ::poll(fds.data(), fds.size(), wait);
        if (r < 0 && errno != EINTR) return false;
        if (r > 0) {
            // The watched descriptor wins over calls that became ready in the same wake-up. Those
            // stay unread until drain() or another serveUntil(), so a caller that still wants them
            // handled must call one of these.
            if (watchFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
            // Connections first (the vector may grow on accept).
            std::vector<Connection*> ready;
            // Pointers are gathered before any reading, since an erase would shift connections_
            // against fds. They survive it because the vector owns each Connection through a
            // unique_ptr. Hang-ups and errors count as ready too, so that recv reports them and
            // the connection is removed.
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents) ready.push_back(connections_[i - 2].get());
            for (Connection* c : ready)
                if (!readFrom(*c))
                    for (size_t i = 0; i < connections_.size(); ++i)
                        if (connections_[i].get() == c) {
                            connections_.erase(connections_.begin() + std::ptrdiff_t(i));
                            break;
                        }
            if (fds[1].revents & POLLIN) acceptWaiting();
        }
        dropIdle();
        if (timeoutMs >= 0 && nowMs() >= deadline) return false;
    }
}

void PluginServiceServer::drain() {
    // Accepting comes first so that requests already sent on a connection still in the queue are
    // read in the loop below.
    acceptWaiting();
    for (size_t i = 0; i < connections_.size();) {
        if (!readFrom(*connections_[i])) connections_.erase(connections_.begin() + std::ptrdiff_t(i));
        else ++i;
    }
}

// ---------------------------------------------------------------------------------------------------------------

std::optional<PluginServiceClient> PluginServiceClient::fromEnvironment() {
    // Only the form of the path is checked; whether a service listens there shows at the first
    // call.
    const char* path = std::getenv(kServiceEnvironmentVariable);
    if (!path || path[0] != '/') return std::nullopt;
    return PluginServiceClient(path);
}

// Returns a value only for a complete reply to this very operation; otherwise the error, if given,
// says what failed.
std::optional<ServiceReply> PluginServiceClient::call(ServiceOperation operation, int32_t pid,
                                                      std::string* error) const {
    auto failed = [&](const std::string& message) -> std::optional<ServiceReply> {
        if (error) *error = message;
        return std::nullopt;
    };
    sockaddr_un addr;
    std::string addrError;
    if (!fillSocketAddress(socketPath_, &addr, &addrError)) return failed(addrError);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(std::string("Could not make a socket: ") + std::strerror(errno));
    // Closes the socket on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The remainder is turned into microseconds: 2500 ms gives 2 s and 500000 µs. The limit holds
    // for each blocking operation, not for the call as a whole.
    timeval tv{timeoutMs_ / 1000, (timeoutMs_ % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return failed("Could not reach the plug-in service at " + socketPath_ + ": " + std::strerror(errno));
    ucred cred{};
    socklen_t len = sizeof cred;
    // Done before anything is sent, so a service run by another user never receives the request.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
        return failed("The plug-in service at " + socketPath_ + " belongs to another user");
    const std::string request = encodeRequest({operation, pid});
    if (!sendAll(fd, request, timeoutMs_)) return failed("Could not send to the plug-in service");
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ServiceReply reply;
        size_t consumed = 0;
        std::string decodeError;
        // Decoding comes before receiving; the first round sees an empty buffer and simply asks
        // for more.
        DecodeStatus s = decodeReply(buffer, operation, &reply, &consumed, &decodeError);
        if (s == DecodeStatus::Complete) return reply;
        if (s == DecodeStatus::Malformed) return failed("Malformed answer from the plug-in service: " + decodeError);
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // A server that closes the connection unanswered, as it does with a peer it refuses, can
        // show up here as the end of the stream.
        if (n == 0) return failed("The plug-in service gave no answer");
        if (n < 0) return failed(std::string("The plug-in service did not answer: ") + std::strerror(errno));
        buffer.append(chunk, size_t(n));
    }
}

// Clearing the error first lets the caller tell two empty results apart: a nil answer leaves it
// empty, a failed call fills it.
std::optional<std::vector<std::string>> PluginServiceClient::arguments(int32_t processIdentifier,
                                                                       std::string* error) const {
    if (error) error->clear();
    auto reply = call(ServiceOperation::Arguments, processIdentifier, error);
    if (!reply) return std::nullopt;
    return reply->strings;
}

std::optional<std::string> PluginServiceClient::imagePath(int32_t processIdentifier, std::string* error) const {
    if (error) error->clear();
    auto reply = call(ServiceOperation::ImagePath, processIdentifier, error);
    if (!reply || !reply->strings) return std::nullopt;
    return reply->strings->front();
}

// True means the acknowledgement arrived, and the server sends that only after its handler, if
// set, has returned.
bool PluginServiceClient::pluginModeApply(int32_t processIdentifier, std::string* error) const {
    if (error) error->clear();
    return call(ServiceOperation::PluginModeApply, processIdentifier, error).has_value();
}

bool PluginServiceClient::pluginModeCancel(int32_t processIdentifier, std::string* error) const {
    if (error) error->clear();
    return call(ServiceOperation::PluginModeCancel, processIdentifier, error).has_value();
}

}  // namespace ov::protocol
