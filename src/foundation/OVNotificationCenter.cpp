// The process-wide notification centre: synchronous delivery to a snapshot of the matching observers.
#include "foundation/OVNotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/OVQueue.h"

namespace ov {

namespace {

struct Observer {
    OVNotificationToken token = 0;
    std::string name;
    const OVObject* object = nullptr;
    std::function<void(const OVNotification&)> handler;
    std::weak_ptr<const void> owner;
    bool hasOwner = false;
    std::atomic<bool> active{true};  // cleared on removal, so a snapshot skips observers removed mid-delivery
};

// A default-constructed weak pointer has no control block; one made from a shared pointer has, even after the
// owner has gone.
bool isEmptyWeak(const std::weak_ptr<const void>& w) {
    std::weak_ptr<const void> empty;
    return !w.owner_before(empty) && !empty.owner_before(w);
}

}  // namespace

struct OVNotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
    OVNotificationToken nextToken = 1;
};

OVNotificationCenter::OVNotificationCenter() : state_(std::make_shared<State>()) {}
OVNotificationCenter::~OVNotificationCenter() = default;

// Never destroyed: posts may come from any thread until the very end of the process.
OVNotificationCenter& OVNotificationCenter::defaultCenter() {
    static OVNotificationCenter* center = new OVNotificationCenter();
    return *center;
}

OVNotificationToken OVNotificationCenter::addObserver(const std::string& name, const OVObject* object,
                                                      std::function<void(const OVNotification&)> handler,
                                                      std::weak_ptr<const void> owner) {
    auto obs = std::make_shared<Observer>();
    obs->name = name;
    obs->object = object;
    obs->handler = std::move(handler);
    obs->hasOwner = !isEmptyWeak(owner);
    obs->owner = std::move(owner);
    auto& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    obs->token = s.nextToken++;
    s.observers.push_back(obs);
    return obs->token;
}

void OVNotificationCenter::removeObserver(OVNotificationToken token) {
    std::shared_ptr<Observer> removed;  // its handler is destroyed outside the lock
    auto& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.observers.begin(); it != s.observers.end(); ++it) {
        if ((*it)->token == token) {
            (*it)->active.store(false);
            removed = std::move(*it);
            s.observers.erase(it);
            break;
        }
    }
}

void OVNotificationCenter::post(const OVNotification& notification) {
    std::vector<std::shared_ptr<Observer>> matching;
    std::vector<std::shared_ptr<Observer>> expired;
    {
        auto& s = *state_;
        std::lock_guard<std::mutex> lock(s.mutex);
        auto out = s.observers.begin();
        for (auto it = s.observers.begin(); it != s.observers.end(); ++it) {
            auto& obs = *it;
            if (obs->hasOwner && obs->owner.expired()) {
                obs->active.store(false);
                expired.push_back(std::move(obs));
                continue;
            }
            if ((obs->name.empty() || obs->name == notification.name) &&
                (obs->object == nullptr || obs->object == notification.object.get()))
                matching.push_back(obs);
            if (out != it) *out = std::move(obs);
            ++out;
        }
        s.observers.erase(out, s.observers.end());
    }
    for (auto& obs : matching) {
        if (!obs->active.load()) continue;
        if (obs->hasOwner) {
            // Keep the owner alive while its handler runs.
            auto owner = obs->owner.lock();
            if (!owner) continue;
            obs->handler(notification);
        } else {
            obs->handler(notification);
        }
    }
}

void OVNotificationCenter::post(const std::string& name, std::shared_ptr<OVObject> object, OVUserInfo userInfo) {
    post(OVNotification{name, std::move(object), std::move(userInfo)});
}

void OVNotificationCenter::postOnMainQueue(OVNotification notification) {
    // The state is shared so that a centre destroyed before the main queue runs drops the post safely.
    std::weak_ptr<State> weak = state_;
    OVMainQueue::async([this, weak, n = std::move(notification)] {
        if (auto alive = weak.lock()) post(n);
    });
}

bool OVUserInfoNumber(const OVUserInfo& info, const std::string& key, double* out) {
    auto it = info.find(key);
    if (it == info.end()) return false;
    const OVValue& v = it->second;
    double d;
    if (auto b = std::get_if<bool>(&v)) d = *b ? 1.0 : 0.0;
    else if (auto i = std::get_if<int64_t>(&v)) d = double(*i);
    else if (auto u = std::get_if<uint64_t>(&v)) d = double(*u);
    else if (auto f = std::get_if<double>(&v)) d = *f;
    else return false;
    if (out) *out = d;
    return true;
}

}  // namespace ov
