// Child processes started with posix_spawn and watched through a pidfd.
#include "protocol/ProcessLauncher.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Starts a program with a prepared argument list, environment, descriptors and signal state, then
// hands the caller a ChildProcess that tracks its end. The object prefers a pidfd, which it can
// poll with a timeout, and falls back to repeated waitpid calls when none could be opened. Once
// the end has been seen, ended_ stays set and further waits return at once, while status_ is
// filled only if this object collected the status. Moving transfers the pid and descriptor, so one
// object at a time is responsible for reaping and closing.
extern char** environ;

#ifndef P_PIDFD
// For C library headers that lack the constant; 3 is its value in the Linux waitid interface.
#define P_PIDFD 3
#endif

namespace ov::protocol {

namespace {

// A result of -1 is not fatal: ChildProcess then uses the waitpid path.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The monotonic clock keeps deadlines correct when the wall clock is changed.
long long nowMs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

// The source is left with no pid, no descriptor and ended_ set, so its destructor neither waits
// nor closes what now belongs to this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), ended_(other.ended_), status_(other.status_) {
    other.pid_ = -1;
    other.pidfd_ = -1;
    other.ended_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is reaped if it has ended, without blocking, before its pid is
        // overwritten. Its descriptor must be closed here too, or it would leak.
        if (pid_ > 0 && !ended_) wait(0);
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        ended_ = other.ended_;
        status_ = other.status_;
        other.pid_ = -1;
        other.pidfd_ = -1;
        other.ended_ = true;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !ended_) wait(0);  // reaps a child that has already ended
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}

// Called from wait() once the pidfd is readable, so the child has ended and the calls here need
// not wait for it to run on.
void ChildProcess::reap() {
    ended_ = true;
    if (pidfd_ >= 0) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        int r;
        do r = ::waitid(idtype_t(P_PIDFD), id_t(pidfd_), &info, WEXITED);
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            // Rebuilds the waitpid encoding from siginfo, so the usual macros work: exit code 3
            // becomes 3 << 8 = 768, and death by signal 9 becomes 9.
            status_ = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : (info.si_status & 0x7f);
            return;
        }
        // EINVAL means that this kernel's waitid does not know pidfds, so the status is fetched by
        // pid below. On other errors status_ stays empty.
        if (errno != EINVAL) return;  // ECHILD: a handler of the host reaped it; the end is still known
    }
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, 0);
    while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = st;
}

bool ChildProcess::wait(int timeoutMs) {
    if (ended_) return true;
    // An object without a child, such as one moved from, counts as ended.
    if (pid_ <= 0) return true;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        const long long deadline = timeoutMs < 0 ? 0 : nowMs() + timeoutMs;
        for (;;) {
            // The remaining time is computed anew after an interrupted poll. With a timeout of 200
            // ms and a signal after 150, the next poll gets 50, so signals do not prolong the
            // wait.
            int left = timeoutMs < 0 ? -1 : int(std::max(0LL, deadline - nowMs()));
            int r = ::poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            break;
        }
        reap();
        return true;
    }
    // Without a pidfd: poll waitpid.
    const long long deadline = timeoutMs < 0 ? 0 : nowMs() + timeoutMs;
    for (;;) {
        int st = 0;
        // The child is checked before the deadline, so wait(0) makes one attempt even though its
        // time is already up.
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            status_ = st;
            return true;
        }
        // Someone else collected the child, so its end is known but status_ stays empty.
        if (r < 0 && errno == ECHILD) {
            ended_ = true;
            return true;
        }
        if (timeoutMs >= 0 && nowMs() >= deadline) return false;
        ::usleep(5000);
    }
}

bool ChildProcess::signal(int sig) {
    // After reaping, the pid may belong to another process, so nothing is sent.
    if (ended_ || pid_ <= 0) return false;
#ifdef SYS_pidfd_send_signal
    if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) == 0;
#endif
    return ::kill(pid_, sig) == 0;
}

std::optional<ChildProcess> launchProcess(const std::vector<std::string>& argv, const LaunchOptions& options,
                                          std::string* error) {
    auto failed = [&](const std::string& message) {
        if (error) *error = message;
        return std::nullopt;
    };
    if (argv.empty() || argv[0].empty()) return failed("no program to launch");
    // The child receives C strings, so an argument with a NUL would silently arrive cut short.
    for (const std::string& a : argv)
        if (a.find('\0') != std::string::npos) return failed("an argument holds a NUL byte");

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // These pointers refer to the caller's strings, which stay alive through the spawn. The cast
    // is there because the interface takes char*, though it does not modify the text.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The environment: ours, with the given variables replaced or added.
    std::vector<std::string> envStrings;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& [k, v] : options.environment)
            if (entry.size() > k.size() && entry.compare(0, k.size(), k) == 0 && entry[k.size()] == '=')
                replaced = true;
        if (!replaced) envStrings.push_back(std::move(entry));
    }
    for (const auto& [k, v] : options.environment) envStrings.push_back(k + "=" + v);
    // Pointers are taken after envStrings is complete, because growing that vector may move its
    // strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // File actions run in the order added. The duplications must precede the closing of
    // descriptors from 3 up, or the caller's targets would be gone before they were copied.
    if (options.standardOutput >= 0) posix_spawn_file_actions_adddup2(&actions, options.standardOutput, 1);
    if (options.standardError >= 0) posix_spawn_file_actions_adddup2(&actions, options.standardError, 2);
    // Descriptors the caller left open (a host's, a listening socket) are not the child's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Signals start at their defaults and unblocked, whatever the launcher ignores or blocks.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The attributes set above take effect only through these flags.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number, so the message is built from rc and not from errno.
    if (rc != 0) return failed("could not run " + argv[0] + ": " + std::strerror(rc));
    // The pid cannot be reused before we reap it, so opening the pidfd now is race-free.
    int pidfd = openPidfd(pid);
    return ChildProcess(pid, pidfd);
}

}  // namespace ov::protocol
