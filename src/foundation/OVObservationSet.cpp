// An observer's observations: every handler runs inside its set's open state, which the set's end closes.
#include "foundation/OVObservationSet.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/OVQueue.h"

namespace ov {

// Shared between the set and its handlers: a handler that outlives the set (a post already under way, a block
// on the main queue) finds it closed and does nothing.
struct OVObservationSet::Core {
    explicit Core(OVNotificationCenter* c) : center(c) {}

    OVNotificationCenter* center;
    mutable std::mutex mutex;
    std::condition_variable idle;
    bool open = true;
    std::vector<std::thread::id> running;  // one entry per handler under way, by thread
    std::vector<OVNotificationToken> notificationTokens;
    std::vector<std::pair<std::weak_ptr<OVObservable>, OVObservationToken>> changeTokens;

    // Runs `call` unless the set has ended; the set's end waits for it.
    template <class Call>
    void run(const Call& call) {
        const std::thread::id self = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!open) return;
            running.push_back(self);
        }
        struct Leave {
            Core* core;
            std::thread::id self;
            ~Leave() {
                std::lock_guard<std::mutex> lock(core->mutex);
                core->running.erase(std::find(core->running.begin(), core->running.end(), self));
                core->idle.notify_all();
            }
        } leave{this, self};
        call();
    }

    // Closes the set and waits for the handlers of other threads; a handler of this thread (one that ends its
    // own set) is not waited for, as it is further up this very stack.
    void close() {
        const std::thread::id self = std::this_thread::get_id();
        std::vector<OVNotificationToken> notifications;
        std::vector<std::pair<std::weak_ptr<OVObservable>, OVObservationToken>> changes;
        {
            std::unique_lock<std::mutex> lock(mutex);
            open = false;
            idle.wait(lock, [&] {
                return std::all_of(running.begin(), running.end(), [&](std::thread::id id) { return id == self; });
            });
            notifications.swap(notificationTokens);
            changes.swap(changeTokens);
        }
        for (OVNotificationToken token : notifications) center->removeObserver(token);
        for (auto& [weak, token] : changes)
            if (auto object = weak.lock()) object->removeObserver(token);
    }
};

OVObservationSet::OVObservationSet(OVNotificationCenter& center)
    : center_(&center), core_(std::make_shared<Core>(&center)) {}

OVObservationSet::~OVObservationSet() { core_->close(); }

void OVObservationSet::clear() {
    core_->close();
    core_ = std::make_shared<Core>(center_);
}

bool OVObservationSet::empty() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->notificationTokens.empty() && core_->changeTokens.empty();
}

void OVObservationSet::observe(const std::string& name, const OVObject* sender, NotificationHandler handler) {
    if (!handler) return;
    std::shared_ptr<Core> core = core_;
    // A sender held by shared pointers is remembered weakly as well: once it has died, a new object made at its
    // address is not taken for it.
    std::weak_ptr<const OVObject> weakSender;
    if (sender) weakSender = sender->weak_from_this();
    const bool senderShared = !weakSender.expired();
    const OVNotificationToken token =
        center_->addObserver(name, sender,
                             [core, weakSender, senderShared, handler = std::move(handler)](const OVNotification& n) {
                                 if (senderShared && weakSender.expired()) return;
                                 core->run([&] { handler(n); });
                             });
    std::lock_guard<std::mutex> lock(core->mutex);
    core->notificationTokens.push_back(token);
}

namespace {

// Runs `handler` at once on the main thread (unless `alwaysQueued`), otherwise hands it to the main queue, where
// it runs only while the set is still open.
template <class Arg>
std::function<void(const Arg&)> onMain(std::weak_ptr<OVObservationSet::Core> weak,
                                       std::function<void(const Arg&)> handler, bool alwaysQueued = false) {
    auto shared = std::make_shared<std::function<void(const Arg&)>>(std::move(handler));
    return [weak = std::move(weak), shared, alwaysQueued](const Arg& arg) {
        if (!alwaysQueued && OVMainQueue::isMainThread()) return (*shared)(arg);
        OVMainQueue::async([weak, shared, arg] {
            if (auto core = weak.lock()) core->run([&] { (*shared)(arg); });
        });
    };
}

}  // namespace

void OVObservationSet::observeOnMain(const std::string& name, const OVObject* sender, NotificationHandler handler) {
    if (handler) observe(name, sender, onMain<OVNotification>(core_, std::move(handler)));
}

void OVObservationSet::observeLater(const std::string& name, const OVObject* sender, NotificationHandler handler) {
    if (handler) observe(name, sender, onMain<OVNotification>(core_, std::move(handler), true));
}

void OVObservationSet::observeOnMain(const std::shared_ptr<OVObservable>& object, const std::string& key,
                                     ChangeHandler handler) {
    if (handler) observe(object, key, onMain<OVObservedChange>(core_, std::move(handler)));
}

void OVObservationSet::observe(const std::shared_ptr<OVObservable>& object, const std::string& key,
                               ChangeHandler handler) {
    if (!object || !handler) return;
    std::shared_ptr<Core> core = core_;
    const OVObservationToken token =
        object->addObserver(key, [core, handler = std::move(handler)](const OVObservedChange& change) {
            core->run([&] { handler(change); });
        });
    std::lock_guard<std::mutex> lock(core->mutex);
    core->changeTokens.emplace_back(object, token);
}

}  // namespace ov
