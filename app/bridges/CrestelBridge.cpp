// CrestelBridge: starts the application in plug-in mode for Lightroom. With only existing files as arguments it
// edits each in turn (file mode); otherwise it forwards its arguments (launch mode), waiting with "-OVWait",
// running the application directly for "-OVExportPresets"; "-OVAppBundlePath PATH" picks the application and is
// not forwarded. "-OVVersion" prints the version. Exits with status 0 in every case; failures are written to
// standard error (and a missing application is shown).
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bridges/OVLauncher.h"
#include "protocol/ApplicationLocator.h"
#include "protocol/PluginProtocol.h"

using namespace ov::bridges;
namespace protocol = ov::protocol;

namespace {

bool isPlainFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void showMissingApplication(const std::string& why) {
    bridgeLog(why);
    OVAlert alert;
    alert.title = "Error";
    alert.message = std::string("Could not find ") + protocol::kApplicationName + " on your computer.";
    alert.run();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool wait = false, exportPresets = false, version = false;
    std::optional<std::string> bundlePath;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == protocol::kOptionWait) wait = true;
        else if (args[i] == protocol::kOptionExportPresets) exportPresets = true;  // its path is forwarded
        else if (args[i] == protocol::kOptionVersion) version = true;
        else if (args[i] == protocol::kOptionAppBundlePath) {
            if (i + 1 == args.size()) break;
            bundlePath = args[++i];
        }
    }
    if (version) {
        std::fputs(protocol::kBridgeVersion, stdout);
        return 0;
    }

    bool fileMode = !args.empty();
    for (const std::string& a : args) fileMode = fileMode && isPlainFile(a);
    OVLauncher launcher;
    if (fileMode) {
        // One new instance per file, each waited for; a failure is logged and the next file follows.
        for (const std::string& file : args) {
            std::string why;
            auto app = protocol::findApplication(protocol::kBundleIdentifier, &why);
            if (!app) {
                bridgeLog("Error: Could not launch application: " + why);
                continue;
            }
            launcher.launchApplicationAtURL(*app, protocol::bridgeFileModeArguments(file), true, false);
        }
        return 0;
    }

    std::string why;
    auto app = bundlePath ? protocol::applicationAtPath(*bundlePath, &why)
                          : protocol::findApplication(protocol::kBundleIdentifier, &why);
    if (!app) {
        showMissingApplication(why);
        return 0;
    }
    const std::vector<std::string> forwarded = protocol::bridgeLaunchModeArguments(args);
    bridgeLog("Lightroom launch " + app->location + " as plugin, " + std::to_string(forwarded.size()) + " arguments");
    if (!launcher.launchApplicationAtURL(*app, forwarded, wait, exportPresets)) bridgeLog("Wasn't able to run app");
    return 0;
}
