// The panels' bindings: a view's property kept in step with a key of a model object through the foundation's
// observation (a group header's "checked" with its group's "enabled", a parameter row's "enabled" with its
// parameter's), and a property a view offers under a key for others to observe.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "foundation/OVObservable.h"
#include "foundation/OVObservationSet.h"

namespace ov {

// One binding of a view property to a model key. `apply` copies the model's value into the view: at once when
// bound and after every change of the key. Changes announced on another thread reach `apply` on the main queue.
// The model is held weakly; unbinding, binding again and destroying the binding end the observation, and a
// hand-over still waiting on the main queue is dropped then.
class OVBinding {
public:
    OVBinding() = default;
    ~OVBinding() { unbind(); }
    OVBinding(const OVBinding&) = delete;
    OVBinding& operator=(const OVBinding&) = delete;

    void bind(const std::shared_ptr<OVObservable>& model, const std::string& key, std::function<void()> apply);
    void unbind();
    bool isBound() const { return !observation_.empty(); }
    std::shared_ptr<OVObservable> model() const { return model_.lock(); }
    const std::string& key() const { return key_; }

    // Writes a value from the view into the model (the other direction of a two-way binding): `write` runs with
    // the echo that the model's announcement would send back to the view suppressed.
    void pushToModel(const std::function<void()>& write);

private:
    std::weak_ptr<OVObservable> model_;
    std::string key_;
    std::function<void()> apply_;
    bool pushing_ = false;
    OVObservationSet observation_;  // last: ends before what its handler uses
};

// A value a view offers under a key: setting a different value announces the key to observers and bindings.
template <typename T>
class OVObservableProperty : public OVObservable {
public:
    OVObservableProperty(std::string key, T initial) : key_(std::move(key)), value_(std::move(initial)) {}
    const T& get() const { return value_; }
    // False when the value was already held (nothing announced).
    bool set(const T& value) {
        if (value == value_) return false;
        willChangeValueForKey(key_);
        value_ = value;
        didChangeValueForKey(key_);
        return true;
    }
    const std::string& key() const { return key_; }

private:
    std::string key_;
    T value_;
};

}  // namespace ov
