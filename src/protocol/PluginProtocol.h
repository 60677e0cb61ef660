// The launch protocol between the host bridges and the application: names, option words, argument lists.
//
// Everything here is plain data and pure functions over it (no I/O), so both sides can link it: the bridges
// build argument lists with the builders, the application's plug-in-mode manager reads them with the parser.
// The library as a whole uses POSIX and the C++ standard library only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::protocol {

// Identity of the application the bridges start.
inline constexpr const char* kBundleIdentifier = "com.orvane.crestelPro";
inline constexpr const char* kDesktopEntryName = "com.orvane.crestelPro.desktop";
inline constexpr const char* kApplicationName = "Crestel DW";

// The named service of the messenger, and the environment variable that gives the launched application the
// path of that service's socket (the messenger passes no arguments, so the socket cannot travel as one).
inline constexpr const char* kServiceName = "com.orvane.plugin";
inline constexpr const char* kServiceEnvironmentVariable = "CRESTEL_PLUGIN_SERVICE";

// Option words, each a single argument; valued options take the next argument as their value.
inline constexpr const char* kOptionPluginMode = "-OVPluginMode";
inline constexpr const char* kOptionPhotoshopPluginOwner = "-OVPhotoshopPluginOwner";
inline constexpr const char* kOptionLightroomPluginOwner = "-OVLightroomPluginOwner";
inline constexpr const char* kOptionPresetPath = "-OVPresetPath";
inline constexpr const char* kOptionShouldProcessAutomatically = "-OVShouldProcessAutomatically";
inline constexpr const char* kOptionPluginOriginalImageName = "-OVPluginOriginalImageName";
inline constexpr const char* kOptionExportPresets = "-OVExportPresets";
// The bridge tool's own options, forwarded to the application in its launch mode.
inline constexpr const char* kOptionWait = "-OVWait";
inline constexpr const char* kOptionVersion = "-OVVersion";
inline constexpr const char* kOptionAppBundlePath = "-OVAppBundlePath";
// What the owner that names a preset passes (the plug-in-mode manager's preset name and identifier, hidden
// window and the path that forces a TIFF result).
inline constexpr const char* kOptionPresetName = "-OVPresetName";
inline constexpr const char* kOptionPresetID = "-OVPresetID";
inline constexpr const char* kOptionHideWindow = "-OVHideWindow";
inline constexpr const char* kOptionLightroomExtrasResPath = "-OVLightroomExtrasResPath";

// Lines the messenger prints, and the notifications the application posts when plug-in mode ends.
inline constexpr const char* kOutputApply = "Apply";
inline constexpr const char* kOutputCancel = "Cancel";
inline constexpr const char* kNotificationTerminationOK = "app_termination_ok";
inline constexpr const char* kNotificationTerminationCancel = "app_termination_cancel";

// The bridge tool's version, printed for "-OVVersion" without a line end.
inline constexpr const char* kBridgeVersion = "1.0.2";

// The action-descriptor key under which the filter records the preset file's bytes ('ovpr').
inline constexpr uint32_t kPresetDescriptorKey = 0x6f767072u;

// At most this many arguments are accepted by the parser; real lists hold at most a dozen.
inline constexpr size_t kMaxLaunchArguments = 256;

// Filter plug-in: exchange image, owner, plug-in mode, the preset exchange path; then the automatic flag when
// no dialog is wanted; then the document title when the host gave a non-empty one.
std::vector<std::string> filterLaunchArguments(const std::string& exchangeImagePath, const std::string& presetPath,
                                               bool processAutomatically,
                                               const std::optional<std::string>& originalImageName);

// Bridge tool, file mode: one list per file.
std::vector<std::string> bridgeFileModeArguments(const std::string& file);

// Bridge tool, launch mode: the tool's own arguments unchanged and in order, less "-OVAppBundlePath" and its path
// (the tool's own choice of application; a trailing one without a path is dropped too), then owner and plug-in
// mode.
std::vector<std::string> bridgeLaunchModeArguments(const std::vector<std::string>& toolArguments);

enum class PluginOwner { None, Photoshop, Lightroom };

// What a launch asked for, as the application's plug-in-mode manager reads it.
struct PluginLaunchOptions {
    std::string imagePath;  // the first argument unless that is an option word; empty when there is none
    bool pluginMode = false;
    PluginOwner owner = PluginOwner::None;
    bool processAutomatically = false;
    bool hideWindow = false;
    std::optional<std::string> presetPath;
    std::optional<std::string> originalImageName;
    std::optional<std::string> exportPresetsPath;
    std::optional<std::string> presetName;
    std::optional<std::string> presetID;
    std::optional<std::string> lightroomExtrasResPath;
    // Forwarded bridge options: recognised so that a forwarded list parses, not acted on by the application.
    bool wait = false;
    bool version = false;
    std::optional<std::string> appBundlePath;
    // Arguments outside the protocol (files handed over by the desktop outside plug-in mode).
    std::vector<std::string> otherArguments;

    // The manager's owner number: 1 for the owner that may ask for automatic processing, 0 for the one that
    // names a preset (and for launches without an owner).
    int pluginOwnerNumber() const { return owner == PluginOwner::Photoshop ? 1 : 0; }

    // Where the result is written in plug-in mode: the extras path when the owner named one (a TIFF), else the
    // image itself (for the filter plug-in this is the exchange image). Empty outside plug-in mode or without
    // an image.
    std::optional<std::string> savePath() const;
};

// Reads an argument list (without the program path). Refuses, with a message in `error`: an option word
// without its value or with an empty path, an unknown "-OV" option, a valued option given twice, both owners,
// more than kMaxLaunchArguments arguments, an argument holding a NUL byte, and in plug-in mode anything that is
// not part of the protocol (a second image path, a foreign option).
std::optional<PluginLaunchOptions> parsePluginArguments(const std::vector<std::string>& arguments, std::string* error);

// True for the option words of this protocol.
bool isProtocolOption(std::string_view argument);

}  // namespace ov::protocol
