// The messenger's communication object.
#include "bridges/OVCommunicationObject.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "protocol/ApplicationLocator.h"
#include "protocol/PluginProtocol.h"

namespace ov::bridges {

namespace {
// Starts the application as a child process, answers its questions over a local service and turns
// its apply and cancel calls into lines on standard output. The order of calls is fixed:
// initWithArguments fills the arguments and the path, launch creates the service before the
// process and then ties the two together, and run serves calls until the child ends. The service's
// handlers capture this, so the object has to stay at its address while the server exists.
void log(const std::string& text) { std::fprintf(stderr, "CrestelMessenger: %s\n", text.c_str()); }
}  // namespace

void OVCommunicationObject::initWithArguments(const std::vector<std::string>& arguments) {
    launchArguments_.clear();
    launchPath_.clear();
    // The program path counts too: {prog, a, b, c, path} gives the launch arguments a, b, c and
    // the launch path path. After any other count both members are empty and launch refuses.
    if (arguments.size() != 5 && arguments.size() != 7) return;
    launchPath_ = arguments.back();
    launchArguments_.assign(arguments.begin() + 1, arguments.end() - 1);
}

bool OVCommunicationObject::launch(std::string* error) {
    auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // The identifier is set only after a successful start and is not cleared later, so a failed
    // launch may be tried again but a successful one may not.
    if (processIdentifier_ != 0) return refuse("the application was launched already");
    if (launchArguments_.size() != 3 && launchArguments_.size() != 5)
        return refuse("3 or 5 launch arguments are needed, not " + std::to_string(launchArguments_.size()));
    if (launchPath_.empty()) return refuse("no application path");
    std::string why;
    auto app = protocol::applicationAtPath(launchPath_, &why);
    if (!app) return refuse(why);

    protocol::PluginServiceServer::Handlers handlers;
    handlers.arguments = [this](int32_t pid) { return arguments(pid); };
    handlers.imagePath = [this](int32_t pid) { return imagePath(pid); };
    handlers.pluginModeApply = [this](int32_t pid) { pluginModeApply(pid); };
    handlers.pluginModeCancel = [this](int32_t pid) { pluginModeCancel(pid); };
    handlers.log = log;
    server_ = protocol::PluginServiceServer::create(std::move(handlers), &why);
    if (!server_) return refuse(why);

    // No arguments: the application asks the service for them. Its own output goes to our standard error, so
    // that standard output carries only the report lines the caller reads.
    protocol::LaunchOptions options;
    // The child learns the socket path from its environment, so the server has to exist before the
    // process starts.
    options.environment = {{protocol::kServiceEnvironmentVariable, server_->socketPath()}};
    options.standardOutput = STDERR_FILENO;
    options.newSession = true;
    application_ = protocol::launchProcess(app->commandWithArguments({}), options, &why);
    if (!application_) {
        server_.reset();
        return refuse("Could not launch application: " + why);
    }
    processIdentifier_ = application_->pid();
    server_->setPeer(processIdentifier_);
    return true;
}

void OVCommunicationObject::run() {
    if (!application_ || !server_) return;
    for (;;) {
        const int watch = application_->pollFd();
        // Without a descriptor to watch, each wait is limited to 100 so that the loop gets back to
        // hasExited.
        if (server_->serveUntil(watch, watch >= 0 ? -1 : 100) || application_->hasExited()) break;
    }
    application_->wait();
    // Reports that arrived just before the end are still printed before the final line.
    server_->drain();
    applicationDidTerminate(application_->pid());
}

std::optional<std::vector<std::string>> OVCommunicationObject::arguments(int32_t) const { return launchArguments_; }

std::optional<std::string> OVCommunicationObject::imagePath(int32_t) const {
    // The same count check as in launch; it also keeps front() away from an empty list.
    if (launchArguments_.size() != 3 && launchArguments_.size() != 5) return std::nullopt;
    return launchArguments_.front();
}

void OVCommunicationObject::pluginModeApply(int32_t) const { sendMsg(protocol::kOutputApply); }
void OVCommunicationObject::pluginModeCancel(int32_t) const { sendMsg(protocol::kOutputCancel); }

void OVCommunicationObject::applicationDidTerminate(pid_t pid) {
    if (pid != processIdentifier_) return;
    // Sent however the run went: after an apply the output holds the apply line first and then
    // this one.
    sendMsg(protocol::kOutputCancel);
    server_.reset();
}

void OVCommunicationObject::sendMsg(const std::string& text) {
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        // A write may take only part of the line, so the loop goes on from done.
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the reader went away; nothing else to do with the line
        done += size_t(n);
    }
}

}  // namespace ov::bridges
