// OVObservationSet: an observer's notifications and property observations, ended together when the set dies.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservable.h"

namespace ov {

// Owned by the observer as a member, declared after the members its handlers use, so that it is destroyed
// before them. Its destruction (or clear()) ends every observation: no handler starts afterwards, and it waits
// for handlers running on other threads to return, so a handler never meets a half-destroyed owner. A handler
// may destroy its own owner. Handlers must not wait on the thread that destroys the owner.
//
//     observations_.observe(OVSomethingNotification, sender, this, &Owner::somethingChanged);
//
// A sender may die before the set: its observations then end.
class OVObservationSet {
public:
    using NotificationHandler = std::function<void(const OVNotification&)>;
    using ChangeHandler = std::function<void(const OVObservedChange&)>;

    explicit OVObservationSet(OVNotificationCenter& center = OVNotificationCenter::defaultCenter());
    ~OVObservationSet();
    OVObservationSet(const OVObservationSet&) = delete;
    OVObservationSet& operator=(const OVObservationSet&) = delete;

    // `name` from `sender` (null = any sender), on the posting thread.
    void observe(const std::string& name, const OVObject* sender, NotificationHandler handler);
    // The same on the main thread: at once when posted there, otherwise queued, and dropped when the set has
    // ended before the queue reaches it.
    void observeOnMain(const std::string& name, const OVObject* sender, NotificationHandler handler);
    // Always handed to the main queue, even when posted on the main thread (runs after the post's other
    // observers and the work the poster does next); dropped when the set has ended before the queue reaches it.
    void observeLater(const std::string& name, const OVObject* sender, NotificationHandler handler);
    // Changes of `key` on `object` (after each change), on the setting thread or, the second, on the main thread
    // as above. The object is held weakly.
    void observe(const std::shared_ptr<OVObservable>& object, const std::string& key, ChangeHandler handler);
    void observeOnMain(const std::shared_ptr<OVObservable>& object, const std::string& key, ChangeHandler handler);

    // Member-function forms: the method takes the notification (or change) or nothing.
    template <class C, class Method>
    void observe(const std::string& name, const OVObject* sender, C* target, Method method) {
        observe(name, sender, bind<OVNotification>(target, method));
    }
    template <class C, class Method>
    void observeOnMain(const std::string& name, const OVObject* sender, C* target, Method method) {
        observeOnMain(name, sender, bind<OVNotification>(target, method));
    }
    template <class C, class Method>
    void observeLater(const std::string& name, const OVObject* sender, C* target, Method method) {
        observeLater(name, sender, bind<OVNotification>(target, method));
    }
    template <class C, class Method>
    void observe(const std::shared_ptr<OVObservable>& object, const std::string& key, C* target, Method method) {
        observe(object, key, bind<OVObservedChange>(target, method));
    }
    template <class C, class Method>
    void observeOnMain(const std::shared_ptr<OVObservable>& object, const std::string& key, C* target, Method method) {
        observeOnMain(object, key, bind<OVObservedChange>(target, method));
    }

    // Ends every observation made so far (as destruction does); the set takes new ones afterwards.
    void clear();
    bool empty() const;

    struct Core;

private:
    template <class Arg, class C, class Method>
    static std::function<void(const Arg&)> bind(C* target, Method method) {
        if constexpr (std::is_invocable_v<Method, C*, const Arg&>)
            return [target, method](const Arg& arg) { (target->*method)(arg); };
        else return [target, method](const Arg&) { (target->*method)(); };
    }

    OVNotificationCenter* center_;
    std::shared_ptr<Core> core_;
};

}  // namespace ov
