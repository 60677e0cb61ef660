// Local forms of the services framework's network-facing parts: a statistics record in memory, no-ops otherwise.
#include "services/OVLocalServices.h"

#include <deque>

namespace ov {

namespace {

struct StatisticsRecord {
    std::mutex mutex;
    std::deque<std::string> events;
    std::string buildType;
};

StatisticsRecord& record() {
    static StatisticsRecord* r = new StatisticsRecord();
    return *r;
}

void note(std::string event) {
    StatisticsRecord& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.events.push_back(std::move(event));
    while (r.events.size() > OVStatistics::kMaxRecordedEvents) r.events.pop_front();
}

struct LaunchTabState {
    std::mutex mutex;
    OVLaunchTab::ImagePrepareBlock block;
};

LaunchTabState& launchTab() {
    static LaunchTabState* s = new LaunchTabState();
    return *s;
}

}  // namespace

void OVStatistics::startWithBuildType(const std::string& buildType) {
    {
        std::lock_guard<std::mutex> lock(record().mutex);
        record().buildType = buildType;
    }
    note("startWithBuildType " + buildType);
}
void OVStatistics::openedInPluginMode() { note("openedInPluginMode"); }
void OVStatistics::imageDidLoad() { note("imageDidLoad"); }
void OVStatistics::imageWasSaved() { note("imageWasSaved"); }
void OVStatistics::openIn(int64_t targetCode) { note("openIn " + std::to_string(targetCode)); }
void OVStatistics::shareTo(int64_t targetCode) { note("shareTo " + std::to_string(targetCode)); }
void OVStatistics::shareToSharingService(const std::string& serviceName) {
    note("shareToSharingService " + serviceName);
}

std::vector<std::string> OVStatistics::recordedEvents() {
    std::lock_guard<std::mutex> lock(record().mutex);
    return {record().events.begin(), record().events.end()};
}

std::string OVStatistics::buildType() {
    std::lock_guard<std::mutex> lock(record().mutex);
    return record().buildType;
}

void OVStatistics::clearRecordedEvents() {
    std::lock_guard<std::mutex> lock(record().mutex);
    record().events.clear();
}

void OVPushNotification::start(const std::string&) {}
void OVPushNotification::sendStatsWithToken(const std::string&) {}
void OVPushNotification::handleNotification(const std::string&) {}
void OVPushNotification::deliveredNotification(const std::string&) {}

void OVLaunchTab::start() {}
void OVLaunchTab::setLaunchTabButton(QAbstractButton*) {}
void OVLaunchTab::showLaunchTabWindow(QWidget*) {}
void OVLaunchTab::setImagePrepareBlock(ImagePrepareBlock block) {
    std::lock_guard<std::mutex> lock(launchTab().mutex);
    launchTab().block = std::move(block);
}
bool OVLaunchTab::hasImagePrepareBlock() {
    std::lock_guard<std::mutex> lock(launchTab().mutex);
    return bool(launchTab().block);
}

void OVNewsScreen::preloadNewsAndShow(bool) {}

OVSPluginsInstallWindow::OVSPluginsInstallWindow(std::string applicationName, std::string pluginAppName,
                                                 std::string applicationUUID)
    : applicationName_(std::move(applicationName)),
      pluginAppName_(std::move(pluginAppName)),
      applicationUUID_(std::move(applicationUUID)) {}

bool OVSPluginsInstallWindow::checkIfNeedsForApplicationWithName(const std::string&, const std::string&,
                                                                 const std::string&, QWidget*) {
    return false;
}

void OVSPluginsInstallWindow::startForWindow(QWidget*) {}

}  // namespace ov
