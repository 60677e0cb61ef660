// Starting a new process from an argument vector (never through a shell) and watching its end by pid.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::protocol {

struct LaunchOptions {
    // Added to (or replacing in) the child's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // The child's standard output goes to this descriptor instead of ours (-1: inherited).
    int standardOutput = -1;
    // The same for standard error.
    int standardError = -1;
    // The child starts its own session, so that it outlives the launcher's terminal and process group.
    bool newSession = false;
};

// A started child. Its end is seen through a pidfd when the kernel offers one (pollable), else by waitpid.
// The child is reaped by the object (on wait or destruction once it has ended); a child still running when
// the object dies is left running.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Readable once the child has ended; -1 when the kernel has no pidfd (then use hasExited or wait).
    int pollFd() const { return pidfd_; }

    // Waits up to `timeoutMs` (-1: for good). True once the child has ended; its exit status is then kept.
    bool wait(int timeoutMs = -1);
    bool hasExited() { return wait(0); }
    // The wait status (as waitpid gives it) once ended and reaped; empty when someone else reaped it.
    std::optional<int> status() const { return status_; }
    // Sends a signal while the child has not been reaped.
    bool signal(int sig);

private:
    friend std::optional<ChildProcess> launchProcess(const std::vector<std::string>&, const LaunchOptions&,
                                                     std::string*);
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    void reap();
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool ended_ = false;
    std::optional<int> status_;
};

// Starts `argv[0]` (looked up in $PATH when it holds no slash) with `argv`. Descriptors other than the three
// standard ones are not passed on. Fails with a message when the program cannot be run (missing, not
// executable, argument list too long).
std::optional<ChildProcess> launchProcess(const std::vector<std::string>& argv, const LaunchOptions& options,
                                          std::string* error);

}  // namespace ov::protocol
