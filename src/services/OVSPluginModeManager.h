// OVSPluginModeManager: what the launch asked for, fixed when the program starts: plug-in mode and its owner,
// the image and where the result goes, the preset to apply, whether to apply at once or without a window, and
// whether only the presets list is wanted. It also reports the outcome (apply or cancel) once to the tool that
// started the program, when that tool serves the plug-in service.
//
// Owner codes (pluginOwner): 1 for the Photoshop filter ("-OVPhotoshopPluginOwner"), which may ask for
// automatic processing; 0 for the Lightroom bridge ("-OVLightroomPluginOwner") and for a launch without an
// owner, which may name a preset ("-OVPresetName", "-OVPresetID") and a hidden window ("-OVHideWindow").
// Save path: the "-OVLightroomExtrasResPath" path when one is given (the result is then a TIFF), otherwise the
// image path itself (for the filter plug-in, the exchange image it reads back).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov {

class OVSPluginModeManager {
public:
    static OVSPluginModeManager& sharedManager();

    // Reads the launch from the program's arguments (without the program path). With no arguments, and the
    // plug-in service named in the environment, the arguments are asked of that service. A list the protocol
    // refuses leaves plug-in mode off; parseError() then says why.
    void configureWithArguments(const std::vector<std::string>& arguments);
    bool isConfigured() const { return configured_; }
    std::optional<std::string> parseError() const { return parseError_; }

    bool isPluginMode() const { return pluginMode_; }
    int pluginOwner() const { return pluginOwner_; }
    bool isProcessAutomatically() const { return processAutomatically_; }
    bool isHideWindow() const { return hideWindow_; }
    std::optional<std::string> imagePath() const { return imagePath_; }
    std::optional<std::string> savePath() const { return savePath_; }
    std::optional<std::string> presetName() const { return presetName_; }
    std::optional<std::string> presetID() const { return presetID_; }
    std::optional<std::string> presetPath() const { return presetPath_; }
    std::optional<std::string> originalImageName() const { return originalImageName_; }
    std::optional<std::string> lightroomExtrasResPath() const { return lightroomExtrasResPath_; }
    std::optional<std::string> exportPresetsPath() const { return exportPresetsPath_; }
    // The arguments the launch was read from when they came from the plug-in service; none means the process's.
    std::optional<std::vector<std::string>> arguments() const { return serviceArguments_; }
    // Files handed over outside plug-in mode (arguments that are not options), in order.
    std::vector<std::string> handedOverFiles() const { return handedOverFiles_; }

    // The outcome, reported once (later calls do nothing): to the plug-in service when there is one.
    void applyPluginMode();
    void cancelPluginMode();
    // "apply", "cancel" or empty.
    std::string reportedOutcome() const { return outcome_; }

    // Forgets everything (tests).
    void reset();

private:
    OVSPluginModeManager() = default;
    void report(bool apply);

    bool configured_ = false;
    std::optional<std::string> parseError_;
    bool pluginMode_ = false;
    int pluginOwner_ = 0;
    bool processAutomatically_ = false;
    bool hideWindow_ = false;
    std::optional<std::string> imagePath_, savePath_, presetName_, presetID_, presetPath_, originalImageName_,
        lightroomExtrasResPath_, exportPresetsPath_;
    std::optional<std::vector<std::string>> serviceArguments_;
    std::vector<std::string> handedOverFiles_;
    std::optional<std::string> servicePath_;
    std::string outcome_;
};

}  // namespace ov
