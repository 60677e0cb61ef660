// The services framework's network-facing parts in local forms: usage statistics are recorded in memory, push
// notifications, the news screen and the launch tab do nothing; the plug-in installer puts the host roads in the
// user's own folders. No network call is made.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QWidget;
class QAbstractButton;

namespace ov {

// Usage statistics: each call appends one line ("imageDidLoad", "shareTo 16", ...) to an in-memory record that
// nothing sends anywhere. The record keeps the newest kMaxRecordedEvents lines.
class OVStatistics {
public:
    static constexpr size_t kMaxRecordedEvents = 1000;

    static void startWithBuildType(const std::string& buildType);
    static void openedInPluginMode();
    static void imageDidLoad();
    static void imageWasSaved();
    static void openIn(int64_t targetCode);
    static void shareTo(int64_t targetCode);  // 16: SmugMug
    static void shareToSharingService(const std::string& serviceName);

    static std::vector<std::string> recordedEvents();
    static std::string buildType();
    static void clearRecordedEvents();  // tests
};

// Push notifications: nothing to register with, so every call is accepted and ignored.
class OVPushNotification {
public:
    static void start(const std::string& launchNotification);
    static void sendStatsWithToken(const std::string& deviceToken);
    static void handleNotification(const std::string& notification);
    static void deliveredNotification(const std::string& notification);
};

// The launch tab (a window of the maker's other products): there is no such window here. The image-prepare
// closure is kept so that callers can see what was handed over.
class OVLaunchTab {
public:
    using ImagePrepareBlock = std::function<std::string()>;  // returns the path of a rendered TIFF
    static void start();
    static void setLaunchTabButton(QAbstractButton* button);
    static void showLaunchTabWindow(QWidget* sender);
    static void setImagePrepareBlock(ImagePrepareBlock block);
    static bool hasImagePrepareBlock();
};

// News from the maker: nothing is fetched and nothing is shown.
class OVNewsScreen {
public:
    static void preloadNewsAndShow(bool show);
};

// Installing the host plug-ins for this user. A package installs the bridges with the application: CrestelBridge,
// CrestelMessenger and crestel-extension-host in bin/, CrestelFilter.so and crestel-filter-host together in
// lib/crestel/, the GIMP filter in GIMP's own plug-in folder (lib/gimp/2.0/plug-ins/crestel-gimp/), the desktop
// entry, icon and document type under share/. For a copy that was not installed that way (an unpacked package,
// a build), the installer copies the GIMP filter into the user's GIMP plug-in folder and writes the desktop entry
// that the bridges find the application by into $XDG_DATA_HOME/applications.
class OVSPluginsInstallWindow {
public:
    OVSPluginsInstallWindow(std::string applicationName, std::string pluginAppName, std::string applicationUUID);
    // False: nothing is offered at start. Shows no window.
    static bool checkIfNeedsForApplicationWithName(const std::string& applicationName, const std::string& pluginAppName,
                                                   const std::string& applicationUUID, QWidget* window);
    // Installs and says what it did in an alert on `window` (standard error without a window).
    void startForWindow(QWidget* window);

    struct Result {
        bool ok = false;
        std::string message;  // what was installed where, or why not
        std::string gimpPlugin;  // the installed GIMP filter ("" when none was installed)
        std::string desktopEntry;  // the desktop entry written
    };
    // The installation itself. `executable` is the application's program; the GIMP filter is looked for beside
    // it (../lib/gimp/2.0/plug-ins or ../gimp-plug-ins, each holding crestel-gimp/crestel-gimp).
    Result install(const std::string& executable) const;

    // The user's GIMP plug-in folder: $GIMP2_DIRECTORY/plug-ins when set, else <config>/GIMP/2.10/plug-ins.
    static std::string gimpPluginFolder();
    // The desktop entry's text for an application started by `executable`.
    static std::string desktopEntryText(const std::string& applicationName, const std::string& executable);

private:
    std::string applicationName_, pluginAppName_, applicationUUID_;
};

}  // namespace ov
