// Observer lists of named properties, told before and after each change on the setting thread.
#include "foundation/OVObservable.h"

#include <algorithm>
#include <atomic>

namespace ov {

namespace {
// One counter serves every OVObservable, so a token is unique across objects and cannot match an
// entry that belongs to another one.
std::atomic<OVObservationToken> gNextToken{1};
}

OVObservationToken OVObservable::addObserver(const std::string& key,
                                             std::function<void(const OVObservedChange&)> handler, bool wantsPrior) {
    OVObservationToken token = gNextToken.fetch_add(1);
    // The handler sits behind a shared pointer so that notify() can copy a reference to it under
    // the lock and keep the function alive while it runs, even if its observer is removed in the
    // meantime.
    auto h = std::make_shared<std::function<void(const OVObservedChange&)>>(std::move(handler));
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.push_back(Entry{token, key, wantsPrior, std::move(h)});
    return token;
}

void OVObservable::removeObserver(OVObservationToken token) {
    std::shared_ptr<std::function<void(const OVObservedChange&)>> removed;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    // A token that is unknown or already removed finds no entry, and the call then does nothing.
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](const Entry& e) { return e.token == token; });
    if (it != observers_.end()) {
        removed = std::move(it->handler);
        observers_.erase(it);
    }
}

size_t OVObservable::observerCount(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_t(std::count_if(observers_.begin(), observers_.end(), [&](const Entry& e) { return e.key == key; }));
}

void OVObservable::willChangeValueForKey(const std::string& key) { notify(key, true); }
void OVObservable::didChangeValueForKey(const std::string& key) { notify(key, false); }

void OVObservable::notify(const std::string& key, bool prior) {
    std::vector<std::pair<OVObservationToken, std::shared_ptr<std::function<void(const OVObservedChange&)>>>> calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Matching entries are copied in the order they were added, and the handlers are called
        // with the mutex free, so a handler may add or remove observers without deadlock. An
        // observer added during this pass is not in the copy and first hears of the next change.
        for (const Entry& e : observers_)
            if (e.key == key && (!prior || e.wantsPrior)) calls.emplace_back(e.token, e.handler);
    }
    const OVObservedChange change{key, prior};
    for (const auto& call : calls) {
        // A handler may remove a later observer: skip those that are gone by the time their turn comes.
        const OVObservationToken token = call.first;
        bool stillThere;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stillThere =
                std::any_of(observers_.begin(), observers_.end(), [&](const Entry& e) { return e.token == token; });
        }
        if (stillThere) (*call.second)(change);
    }
}

}  // namespace ov
