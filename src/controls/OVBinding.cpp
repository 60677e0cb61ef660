// Bindings of view properties to model keys.
#include "controls/OVBinding.h"

namespace ov {

// A null model or an empty `apply` still ends the previous binding, because unbind() runs before
// the check.
void OVBinding::bind(const std::shared_ptr<OVObservable>& model, const std::string& key, std::function<void()> apply) {
    unbind();
    if (!model || !apply) return;
    model_ = model;
    key_ = key;
    apply_ = std::move(apply);
    observation_.observeOnMain(model, key, [this](const OVObservedChange&) {
        if (!pushing_) apply_();
    });
    apply_();
}

void OVBinding::unbind() {
    observation_.clear();
    apply_ = nullptr;
    model_.reset();
    key_.clear();
}

void OVBinding::pushToModel(const std::function<void()>& write) {
    // Restoring the earlier value instead of false keeps the echo suppressed when a push runs
    // inside another.
    const bool was = pushing_;
    pushing_ = true;
    write();
    pushing_ = was;
}

}  // namespace ov
