// Observation of named properties ("value", "modifying", "enabled", "mask", "favorite", "name"): an explicit
// observer list on the object, told synchronously on the setting thread before and after each change.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov {

struct OVObservedChange {
    std::string key;
    bool isPrior = false;  // true for the call made before the change, false for the one after it
};

using OVObservationToken = uint64_t;

class OVObservable {
public:
    virtual ~OVObservable() = default;

    // The handler runs for every change of `key` (prior and after, or only after when wantsPrior is false).
    OVObservationToken addObserver(const std::string& key, std::function<void(const OVObservedChange&)> handler,
                                   bool wantsPrior = false);
    void removeObserver(OVObservationToken token);
    size_t observerCount(const std::string& key) const;

protected:
    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);

private:
    struct Entry {
        OVObservationToken token;
        std::string key;
        bool wantsPrior;
        std::shared_ptr<std::function<void(const OVObservedChange&)>> handler;
    };
    void notify(const std::string& key, bool prior);
    mutable std::mutex mutex_;
    std::vector<Entry> observers_;
};

}  // namespace ov
