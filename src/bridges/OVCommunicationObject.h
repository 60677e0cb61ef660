// The messenger's communication object: launches the application without arguments, serves it the launch
// arguments over the plug-in service, and prints its apply and cancel reports.
#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/PluginService.h"
#include "protocol/ProcessLauncher.h"

namespace ov::bridges {

class OVCommunicationObject {
public:
    OVCommunicationObject() = default;
    // The full argument list, program path first: with 4 or 6 further arguments the last is the launch path
    // and the others, in order, the launch arguments; otherwise both stay empty.
    void initWithArguments(const std::vector<std::string>& arguments);

    // Opens the service and launches the application. False (with the reason in `error`) when a launch was
    // already made, the arguments are not 3 or 5, there is no launch path, or the launch fails.
    bool launch(std::string* error);
    // Serves calls until the application ends, then prints "Cancel".
    void run();

    // The service's operations. They are only ever called for the launched process: the service checks the
    // caller's identity with the kernel, whatever identifier the call carries.
    std::optional<std::vector<std::string>> arguments(int32_t processIdentifier) const;
    std::optional<std::string> imagePath(int32_t processIdentifier) const;
    void pluginModeApply(int32_t processIdentifier) const;
    void pluginModeCancel(int32_t processIdentifier) const;
    void applicationDidTerminate(pid_t pid);

    // Writes the text and a line feed to standard output at once.
    static void sendMsg(const std::string& text);

    const std::vector<std::string>& launchArguments() const { return launchArguments_; }
    const std::string& launchPath() const { return launchPath_; }
    pid_t processIdentifier() const { return processIdentifier_; }

private:
    std::vector<std::string> launchArguments_;
    std::string launchPath_;
    pid_t processIdentifier_ = 0;
    std::unique_ptr<protocol::PluginServiceServer> server_;
    std::optional<protocol::ChildProcess> application_;
};

}  // namespace ov::bridges
