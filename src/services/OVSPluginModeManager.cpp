// The plug-in-mode manager over the launch protocol's parser and the plug-in service's client.
#include "services/OVSPluginModeManager.h"

#include <unistd.h>

#include "foundation/OVLog.h"
#include "protocol/PluginProtocol.h"
#include "protocol/PluginService.h"

namespace ov {

// Turns a launch's argument list into settings held by one shared object, and later sends a single
// apply or cancel to the service that supplied the list. Configuring clears the object, takes the
// given list or, when it is empty, asks the service for one, then parses it and copies the options
// into the fields. The socket path kept on the way is what report() connects to, so a launch read
// from the process's own arguments only records its outcome here.
OVSPluginModeManager& OVSPluginModeManager::sharedManager() {
    static OVSPluginModeManager* manager = new OVSPluginModeManager();
    return *manager;
}

// Assigning a fresh object puts every field back to its initial value, the recorded outcome
// included, so a new outcome can be reported afterwards.
void OVSPluginModeManager::reset() { *this = OVSPluginModeManager(); }

void OVSPluginModeManager::configureWithArguments(const std::vector<std::string>& arguments) {
    // Start-up may configure twice, the second time without Qt's options; without this the files
    // of the first read would stay in handedOverFiles_ and be opened twice.
    reset();
    configured_ = true;
    std::vector<std::string> list = arguments;
    // Started by the messenger: no arguments of its own, the service named in the environment holds them.
    if (list.empty()) {
        if (auto client = protocol::PluginServiceClient::fromEnvironment()) {
            std::string error;
            auto fetched = client->arguments(int32_t(::getpid()), &error);
            if (fetched) {
                servicePath_ = client->socketPath();
                // Start-up tests this through arguments() and, when it is set, does not configure
                // again from the process's arguments.
                serviceArguments_ = *fetched;
                list = *fetched;
            } else if (!error.empty()) {
                OVLog("The plug-in service did not give the launch arguments: %s", error.c_str());
            }
        }
    }
    std::string error;
    auto options = protocol::parsePluginArguments(list, &error);
    if (!options) {
        parseError_ = error;
        OVLog("The launch arguments are not understood (%s); the program starts normally", error.c_str());
        // Outside the protocol, plain paths are still files to open.
        for (const std::string& a : list)
            if (!a.empty() && a[0] != '-') handedOverFiles_.push_back(a);
        return;
    }
    pluginMode_ = options->pluginMode;
    pluginOwner_ = options->pluginOwnerNumber();
    processAutomatically_ = options->processAutomatically;
    hideWindow_ = options->hideWindow;
    // An empty path stays unset, so a value in imagePath_ is a non-empty path.
    if (!options->imagePath.empty()) imagePath_ = options->imagePath;
    savePath_ = options->savePath();
    presetName_ = options->presetName;
    presetID_ = options->presetID;
    presetPath_ = options->presetPath;
    originalImageName_ = options->originalImageName;
    lightroomExtrasResPath_ = options->lightroomExtrasResPath;
    exportPresetsPath_ = options->exportPresetsPath;
    if (!pluginMode_) {
        if (!options->imagePath.empty()) handedOverFiles_.push_back(options->imagePath);
        for (const std::string& a : options->otherArguments) handedOverFiles_.push_back(a);
    }
}

void OVSPluginModeManager::applyPluginMode() { report(true); }
void OVSPluginModeManager::cancelPluginMode() { report(false); }

void OVSPluginModeManager::report(bool apply) {
    // The first outcome wins: apply followed by cancel leaves "apply". It is recorded before the
    // service is called, so a failed delivery is logged and not tried again.
    if (!outcome_.empty()) return;
    outcome_ = apply ? "apply" : "cancel";
    if (!servicePath_) return;
    protocol::PluginServiceClient client(*servicePath_);
    std::string error;
    const bool ok = apply ? client.pluginModeApply(int32_t(::getpid()), &error)
                          : client.pluginModeCancel(int32_t(::getpid()), &error);
    if (!ok) OVLog("The plug-in service did not take the outcome: %s", error.c_str());
}

}  // namespace ov
