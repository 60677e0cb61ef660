// Distributed notifications as session-bus signals.
#include "shell/OVDistributedNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <mutex>

namespace ov {

namespace {
// Sends named signals on the session bus and keeps a process-wide list of the names, which the
// mutex guards for callers on different threads.
std::mutex gPostedMutex;
std::vector<std::string> gPosted;
}  // namespace

bool OVPostDistributedNotification(const std::string& name) {
    {
        // The name is recorded before the bus is tried, so the list also holds names that were
        // never sent. The lock ends with this block and is not held while sending.
        std::lock_guard<std::mutex> lock(gPostedMutex);
        gPosted.push_back(name);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusMessage signal =
        QDBusMessage::createSignal(kOVDistributedNotificationPath, kOVDistributedNotificationInterface,
                                   QString::fromStdString(name));
    return bus.send(signal);
}

std::vector<std::string> OVPostedDistributedNotifications() {
    std::lock_guard<std::mutex> lock(gPostedMutex);
    return gPosted;
}

void OVClearPostedDistributedNotifications() {
    std::lock_guard<std::mutex> lock(gPostedMutex);
    gPosted.clear();
}

}  // namespace ov
