// Notification names the panels post and observe among themselves.
#pragma once

namespace ov {

// Posted by the brush controls after a brush setting changes; the canvas then re-reads its cursor.
inline constexpr const char* OVCursorDidChangeNotification = "OVCursorDidChangeNotification";

}  // namespace ov
