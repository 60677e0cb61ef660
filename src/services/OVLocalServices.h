// The services framework's network-facing parts in local forms: usage statistics are recorded in memory, push
// notifications, the news screen, the launch tab and the plug-in installer do nothing. No network call is made.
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

// Installing the host plug-ins: the bridges are installed with the application's packages, so there is never
// anything to install from here.
class OVSPluginsInstallWindow {
public:
    OVSPluginsInstallWindow(std::string applicationName, std::string pluginAppName, std::string applicationUUID);
    // False: nothing needs installing. Shows no window.
    static bool checkIfNeedsForApplicationWithName(const std::string& applicationName, const std::string& pluginAppName,
                                                   const std::string& applicationUUID, QWidget* window);
    void startForWindow(QWidget* window);

private:
    std::string applicationName_, pluginAppName_, applicationUUID_;
};

}  // namespace ov
