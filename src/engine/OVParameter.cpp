// Parameters: plain and undoable value changes, copies, equality and hashing, the custom-cell value list and the
// slider gradient table.
#include "engine/OVParameter.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>

#include "engine/OVEffect.h"
#include "engine/OVEngineSupport.h"
#include "foundation/OVLog.h"
#include "foundation/OVUndoManager.h"

namespace ov {

namespace {

// Parameters keep a value with its bounds and default, and tell observers when it changes. The
// base setters first bring a number into range, drop it if nothing would change, register an undo
// step when asked to, and then store between the will-change and did-change calls. The undo
// manager is reached through the owning effect, so a parameter without an owner changes without
// undo. Single numbers and flags are relaxed atomics, while the owner, the value lists and the
// shared gradient table are each guarded by a mutex. Copying asks makeEmpty for an object of the
// right type and then fills it in.
const char* const kValueKey = "value";

// Float equality as the setters use it: NaN never equals anything, so a NaN always counts as a change.
bool sameFloat(float a, float b) { return a == b; }

// Gives undo steps a weak pointer of the derived type. It is empty unless the object is held by a
// shared_ptr, and an undo step made from an empty one does nothing.
template <class T>
std::weak_ptr<T> weakSelf(T* self) {
    return std::dynamic_pointer_cast<T>(self->weak_from_this().lock());
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// OVParameter

OVParameter::OVParameter(std::string name, float minValue, float maxValue, float defaultValue, std::string identifier)
    : name_(std::move(name)),
      identifier_(std::move(identifier)),
      minValue_(minValue),
      maxValue_(maxValue),
      value_(defaultValue),
      defaultValue_(defaultValue) {}

OVParameter::~OVParameter() = default;

OVParameterPtr OVParameter::parameterWithName(const std::string& name, float minValue, float maxValue,
                                              float defaultValue, const std::string& identifier) {
    return std::make_shared<OVParameter>(name, minValue, maxValue, defaultValue, identifier);
}

// Announced even when the flag already has this value; setModifying behaves the same way.
void OVParameter::setEnabled(bool enabled) {
    willChangeValueForKey("enabled");
    enabled_.store(enabled, std::memory_order_relaxed);
    didChangeValueForKey("enabled");
}

void OVParameter::setModifying(bool modifying) {
    willChangeValueForKey("modifying");
    modifying_.store(modifying, std::memory_order_relaxed);
    didChangeValueForKey("modifying");
}

// The store runs between the two calls, so the old value is still readable in the first and the
// new one in the second.
void OVParameter::announceValueChange(const std::function<void()>& store) {
    willChangeValueForKey(kValueKey);
    store();
    didChangeValueForKey(kValueKey);
}

// The bounds may come in either order: 12 with bounds 10 and -10 gives 10. NaN fails both
// comparisons and is returned as it is, so storableValue filters it out beforehand.
float OVClampToRange(float value, float minValue, float maxValue) {
    const float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
    return value < lo ? lo : value > hi ? hi : value;
}

// Decides what a setter may store, with an empty result meaning refusal. With bounds -100 and 100,
// 250 becomes 100 and positive infinity also becomes 100.
std::optional<float> OVParameter::storableValue(float value) const {
    if (std::isnan(value)) return std::nullopt;
    const float lo = minValue(), hi = maxValue();
    // If either bound is infinite or NaN, no clamping takes place at all, and only finite values
    // are accepted.
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
    return OVClampToRange(value, lo, hi);
}

void OVParameter::setValue(float newValue) {
    const std::optional<float> value = storableValue(newValue);
    if (!value) {
        OVLog("%s: the value %g is not a number and is not stored", identifier_.c_str(), double(newValue));
        return;
    }
    // Compared after clamping, so pushing past the end of the range is silent: at 100 with a
    // maximum of 100, setting 150 announces nothing.
    if (sameFloat(*value, this->value())) return;
    announceValueChange([&] { value_.store(*value, std::memory_order_relaxed); });
}

void OVParameter::setUndoableValue(float newValue) {
    const std::optional<float> stored = storableValue(newValue);
    if (!stored) {
        OVLog("%s: the value %g is not a number and is not stored", identifier_.c_str(), double(newValue));
        return;
    }
    const float value = *stored;
    // Read before the store, because the undo step has to capture the number being replaced. Going
    // from 10 to 20 registers a step that sets 10 again.
    const float current = this->value();
    if (sameFloat(value, current)) return;
    if (auto undo = undoManager()) {
        // Held weakly so that a pending undo step does not keep the parameter alive; once it is
        // gone, the step has no effect.
        std::weak_ptr<OVParameter> self = weakSelf(this);
        // Undoing goes through this same setter, so the undo step registers its own redo.
        undo->registerUndo(this, [self, current] {
            if (auto p = self.lock()) p->setUndoableValue(current);
        });
    }
    announceValueChange([&] { value_.store(value, std::memory_order_relaxed); });
}

// A reset can itself be undone, and the default passes through the same clamping as other values.
void OVParameter::reset() { setUndoableValue(defaultValue()); }

// The names are searched for anywhere in the identifier, case-sensitively, so a longer identifier
// containing one of them is excluded too.
bool OVParameter::canBeAddedToPreset() const {
    return identifier_.find("OVWhiteBalanceEffect") == std::string::npos &&
           identifier_.find("OVFinalEffect") == std::string::npos;
}

bool OVParameter::isModified() const { return !sameFloat(value(), defaultValue()); }

// Compares what defines the parameter, not its state: the current value and the default are left
// out, so two parameters set differently can be equal. hash() must keep using these same four
// fields.
bool OVParameter::isEqual(const OVParameter& other) const {
    return identifier_ == other.identifier_ && name_ == other.name_ && maxValue() == other.maxValue() &&
           minValue() == other.minValue();
}

size_t OVParameter::hash() const {
    // std::hash<float> gives +0 and -0 the same hash, matching float equality.
    size_t h = std::hash<std::string>()(identifier_);
    // The running hash feeds into each step, so the order of the fields matters and swapped bounds
    // normally hash differently. The current value is not mixed in, so moving a slider leaves the
    // hash unchanged.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>()(name_));
    mix(std::hash<float>()(minValue()));
    mix(std::hash<float>()(maxValue()));
    return h;
}

std::string OVParameter::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<OVParameter: %p>", static_cast<const void*>(this));
    // Large enough for any float: the largest prints 39 digits, a point and 6 decimals, 47
    // characters with a sign.
    char value[64];
    std::snprintf(value, sizeof value, "%f", double(this->value()));
    return std::string(buf) + " :: " + name_ + " :: " + value;
}

OVParameterPtr OVParameter::makeEmpty() const { return std::shared_ptr<OVParameter>(new OVParameter()); }

// Writes the fields directly, so no observer is told. The owner and the enabled and modifying
// flags are not carried over, which leaves a copy without an undo manager until setOwner is
// called.
void OVParameter::copyBaseInto(OVParameter& to) const {
    to.name_ = name_;
    to.identifier_ = identifier_;
    to.defaultValue_.store(defaultValue(), std::memory_order_relaxed);
    to.minValue_.store(minValue(), std::memory_order_relaxed);
    to.maxValue_.store(maxValue(), std::memory_order_relaxed);
    to.value_.store(value(), std::memory_order_relaxed);
}

// Subclasses extend this by casting the result to their own type. That cast is valid only because
// each of them overrides makeEmpty, so a new subclass with fields of its own needs both overrides.
OVParameterPtr OVParameter::copy() const {
    OVParameterPtr c = makeEmpty();
    copyBaseInto(*c);
    return c;
}

// The mutex is needed because assigning a weak_ptr while another thread locks it is a data race.
void OVParameter::setOwner(const std::weak_ptr<OVEffect>& owner) {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    owner_ = owner;
}

std::shared_ptr<OVEffect> OVParameter::owner() const {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    return owner_.lock();
}

// The local shared_ptr keeps the effect alive during the call; the result is null when there is no
// owner or it has been destroyed.
std::shared_ptr<OVUndoManager> OVParameter::undoManager() const {
    auto effect = owner();
    return effect ? effect->undoManager() : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Gradient table

namespace {
struct GradientTable {
    std::mutex mutex;
    std::map<std::string, std::vector<OVGradientColor>> colors;
};
GradientTable& gradientTable() {
    // Never destroyed: the image-processing queue may still make effects while the process exits.
    static GradientTable* table = new GradientTable;
    return *table;
}
}  // namespace

// Returns a copy made under the lock, so the caller can walk through it while other threads change
// the table.
std::map<std::string, std::vector<OVGradientColor>> OVParameter::gradients() {
    GradientTable& t = gradientTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.colors;
}

void OVParameter::setGradientColors(const std::vector<OVGradientColor>& colors, const std::string& parameterName) {
    GradientTable& t = gradientTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // An empty list removes the entry, which brings the default greys back for that name.
    if (colors.empty()) t.colors.erase(parameterName);
    else t.colors[parameterName] = colors;
}

std::vector<OVGradientColor> OVParameter::gradientColorsForParameterName(const std::string& parameterName) {
    GradientTable& t = gradientTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Uses find, because operator[] would add an empty entry for an unknown name and hide the
    // fallback.
    auto it = t.colors.find(parameterName);
    if (it != t.colors.end()) return it->second;
    // The fallback runs between two opaque greys, about 0.106 and 0.294.
    const double dark = 27.0 / 255.0, light = 75.0 / 255.0;
    return {OVGradientColor{dark, dark, dark, 1.0}, OVGradientColor{light, light, light, 1.0}};
}

// ---------------------------------------------------------------------------------------------------------------
// OVAmountParameter

std::shared_ptr<OVAmountParameter> OVAmountParameter::parameterWithName(const std::string& name, float minValue,
                                                                        float maxValue, float defaultValue,
                                                                        const std::string& identifier) {
    return std::make_shared<OVAmountParameter>(name, minValue, maxValue, defaultValue, identifier);
}

// Announced under the same key as the value, so observers of the value hear of it as well. The
// number is stored as given, without clamping or an undo step.
void OVAmountParameter::setFinalValue(float v) {
    if (sameFloat(v, finalValue())) return;
    finalValue_.store(v, std::memory_order_relaxed);
    willChangeValueForKey(kValueKey);
    didChangeValueForKey(kValueKey);
}

OVParameterPtr OVAmountParameter::makeEmpty() const {
    return std::shared_ptr<OVAmountParameter>(new OVAmountParameter());
}

OVParameterPtr OVAmountParameter::copy() const {
    OVParameterPtr c = OVParameter::copy();
    static_cast<OVAmountParameter&>(*c).finalValue_.store(finalValue(), std::memory_order_relaxed);
    return c;
}

// ---------------------------------------------------------------------------------------------------------------
// OVSepparatorParameter

OVSepparatorParameter::OVSepparatorParameter(const std::string& title, bool isTab)
    : OVParameter(title, 0, 0, 0, ""), representsTab_(isTab) {}

// The constructor sets both bounds to 0, so a number given to the value setters clamps to 0 and
// counts as unchanged.
std::shared_ptr<OVSepparatorParameter> OVSepparatorParameter::parameterWithName(const std::string& title, bool isTab) {
    return std::make_shared<OVSepparatorParameter>(title, isTab);
}

OVParameterPtr OVSepparatorParameter::makeEmpty() const { return std::make_shared<OVSepparatorParameter>(); }

OVParameterPtr OVSepparatorParameter::copy() const {
    OVParameterPtr c = OVParameter::copy();
    static_cast<OVSepparatorParameter&>(*c).representsTab_ = representsTab_;
    return c;
}

// ---------------------------------------------------------------------------------------------------------------
// OVCustomCellParameter

std::shared_ptr<OVCustomCellParameter> OVCustomCellParameter::parameterWithCellClass(const std::string& cellClass,
                                                                                     std::vector<double> values) {
    OVParameterAssert(OVEngineIsCellViewClass(cellClass));
    auto p = std::make_shared<OVCustomCellParameter>();
    p->cellClass_ = cellClass;
    // Must come before the move below, which gives the list away.
    p->defaultValues_ = values;
    p->values_ = std::move(values);
    return p;
}

std::vector<double> OVCustomCellParameter::values() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return values_;
}

std::vector<double> OVCustomCellParameter::defaultValues() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return defaultValues_;
}

// Sorted because std::clamp requires the lower bound first. Lists already stored are not adjusted;
// the range takes effect in fittingValues.
void OVCustomCellParameter::setValueRange(double lo, double hi) {
    valueMin_ = std::min(lo, hi);
    valueMax_ = std::max(lo, hi);
}

// Checks and clamps a list without storing it. With the range 0 to 1, {-0.5, 0.3, 2} becomes {0,
// 0.3, 1}; a different count or a single non-finite entry refuses the whole list. It takes
// valuesMutex_ through values(), so it must not be called with that mutex held.
std::optional<std::vector<double>> OVCustomCellParameter::fittingValues(const std::vector<double>& values) const {
    if (values.size() != this->values().size()) return std::nullopt;
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values) {
        if (!std::isfinite(v)) return std::nullopt;
        out.push_back(std::clamp(v, valueMin_, valueMax_));
    }
    return out;
}

void OVCustomCellParameter::updateValues(const std::vector<double>& values) {
    {
        // The inner block releases the lock before observers are told. One that calls values()
        // would otherwise deadlock, as the mutex is not recursive.
        std::lock_guard<std::mutex> lock(valuesMutex_);
        OVParameterAssert(values.size() == values_.size());
        values_ = values;
    }
    willChangeValueForKey(kValueKey);
    didChangeValueForKey(kValueKey);
}

void OVCustomCellParameter::updateValues(const std::vector<double>& values, bool prepareUndo) {
    std::vector<double> old;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        // Reading the old list and storing the new one under one lock makes sure the undo step
        // holds exactly the list that was replaced.
        old = values_;
        values_ = values;
    }
    if (prepareUndo) {
        if (auto undo = undoManager()) {
            std::weak_ptr<OVCustomCellParameter> self = weakSelf(this);
            undo->registerUndo(this, [self, old] {
                // Passing true makes the undo register its own reverse step, which serves as the
                // redo.
                if (auto p = self.lock()) p->updateValues(old, true);
            });
        }
    }
    willChangeValueForKey(kValueKey);
    didChangeValueForKey(kValueKey);
}

// defaultValues() returns a copy and has released the mutex by the time updateValues takes it.
void OVCustomCellParameter::reset() { updateValues(defaultValues(), true); }
void OVCustomCellParameter::resetNoUndo() { updateValues(defaultValues(), false); }

OVParameterPtr OVCustomCellParameter::makeEmpty() const { return std::make_shared<OVCustomCellParameter>(); }

OVParameterPtr OVCustomCellParameter::copy() const {
    OVParameterPtr c = OVParameter::copy();
    auto& cc = static_cast<OVCustomCellParameter&>(*c);
    // Only the source needs locking, since no other thread can see the new copy yet.
    std::lock_guard<std::mutex> lock(valuesMutex_);
    cc.values_ = values_;
    cc.defaultValues_ = defaultValues_;
    cc.cellClass_ = cellClass_;
    cc.valueMin_ = valueMin_;
    cc.valueMax_ = valueMax_;
    return c;
}

}  // namespace ov
