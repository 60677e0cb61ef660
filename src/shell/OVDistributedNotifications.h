// Notifications to other programs of the session: a signal on the session message bus from the object
// "/com/orvane/crestelPro", interface "com.orvane.crestelPro", the notification's name as the member name
// ("app_termination_ok"), without arguments. Without a session bus nothing is sent.
#pragma once
#include <string>
#include <vector>

namespace ov {

inline constexpr const char* kOVDistributedNotificationPath = "/com/orvane/crestelPro";
inline constexpr const char* kOVDistributedNotificationInterface = "com.orvane.crestelPro";

// Sends the signal at once; returns whether it reached the bus.
bool OVPostDistributedNotification(const std::string& name);
// Every name posted so far in this process, in order (tests).
std::vector<std::string> OVPostedDistributedNotifications();
void OVClearPostedDistributedNotifications();

}  // namespace ov
