// Bindings of view properties to model keys.
#include "controls/OVBinding.h"

#include "foundation/OVQueue.h"

namespace ov {

void OVBinding::bind(const std::shared_ptr<OVObservable>& model, const std::string& key, std::function<void()> apply) {
    unbind();
    if (!model || !apply) return;
    model_ = model;
    key_ = key;
    live_ = std::make_shared<bool>(true);
    auto shared = std::make_shared<std::function<void()>>(std::move(apply));
    std::weak_ptr<bool> live = live_;
    bool* pushing = &pushing_;
    token_ = model->addObserver(key, [shared, live, pushing](const OVObservedChange&) {
        if (OVMainQueue::isMainThread()) {
            // The binding is alive while its observation is registered (unbind removes it first).
            if (!*pushing) (*shared)();
            return;
        }
        OVMainQueue::async([shared, live] {
            if (auto l = live.lock(); l && *l) (*shared)();
        });
    });
    (*shared)();
}

void OVBinding::unbind() {
    if (live_) *live_ = false;
    live_.reset();
    if (token_ != 0)
        if (auto m = model_.lock()) m->removeObserver(token_);
    token_ = 0;
    model_.reset();
    key_.clear();
}

void OVBinding::pushToModel(const std::function<void()>& write) {
    const bool was = pushing_;
    pushing_ = true;
    write();
    pushing_ = was;
}

}  // namespace ov
