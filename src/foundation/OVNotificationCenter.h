// Process-wide notification centre: post by name with an object and typed user information; observers by
// name and optionally by object, removed by token or when their owner dies.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "foundation/OVGeometry.h"
#include "foundation/OVObject.h"

namespace ov {

// A typed value carried in user information.
using OVValue = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, OVPoint, OVSize, OVRect,
                             std::shared_ptr<OVObject>>;
using OVUserInfo = std::map<std::string, OVValue>;

struct OVNotification {
    std::string name;
    std::shared_ptr<OVObject> object;  // the sender, may be empty
    OVUserInfo userInfo;
};

using OVNotificationToken = uint64_t;

class OVNotificationCenter {
public:
    static OVNotificationCenter& defaultCenter();
    // A private centre (tests, tools); the process uses defaultCenter().
    OVNotificationCenter();
    ~OVNotificationCenter();
    OVNotificationCenter(const OVNotificationCenter&) = delete;
    OVNotificationCenter& operator=(const OVNotificationCenter&) = delete;

    // Observe `name` (empty = every name) from `object` (null = any sender). The handler runs synchronously on
    // the posting thread. When `owner` is given, the observation ends by itself once the owner is destroyed.
    OVNotificationToken addObserver(const std::string& name, const OVObject* object,
                                    std::function<void(const OVNotification&)> handler,
                                    std::weak_ptr<const void> owner = {});
    void removeObserver(OVNotificationToken token);

    // Delivers to every matching observer on the calling thread. Observers may add or remove observers while
    // a notification is delivered.
    void post(const OVNotification& notification);
    void post(const std::string& name, std::shared_ptr<OVObject> object, OVUserInfo userInfo = {});
    // Posts asynchronously on the main queue.
    void postOnMainQueue(OVNotification notification);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Helpers to read user information.
template <typename T>
const T* OVUserInfoGet(const OVUserInfo& info, const std::string& key) {
    auto it = info.find(key);
    if (it == info.end()) return nullptr;
    return std::get_if<T>(&it->second);
}
// Reads any numeric entry (bool, int64, uint64, double) as a double.
bool OVUserInfoNumber(const OVUserInfo& info, const std::string& key, double* out);

// Notification names of the interface controls that the engine relies on.
// A slider's drag: the object is the slider's OVRepresentedObjectHolder, the user information holds the gesture's
// state under OVSliderStateKey.
inline constexpr const char* OVSliderDidChangeStateNotification = "OVSliderDidChangeStateNotification";
inline constexpr const char* OVSliderStateKey = "value";
inline constexpr int64_t OVSliderGestureDidBegin = 2;  // the first value change of a drag
inline constexpr int64_t OVSliderGestureDidEnd = 4;  // the drag has ended

// What a slider that posts OVSliderDidChangeStateNotification offers: the object it stands for (an OVParameter
// for the adjustment panel's sliders).
class OVRepresentedObjectHolder {
public:
    virtual ~OVRepresentedObjectHolder() = default;
    virtual std::shared_ptr<OVObject> representedObject() const = 0;
};

}  // namespace ov
