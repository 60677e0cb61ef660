// Adjustable numbers of the engine: OVParameter, the amount, separator and custom-cell kinds, the parameter table
// row that effects declare their parameters with, and the slider-track gradient table.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/OVObject.h"
#include "foundation/OVObservable.h"

namespace ov {

class OVEffect;
class OVUndoManager;
class OVParameter;
using OVParameterPtr = std::shared_ptr<OVParameter>;

// One colour of a slider-track gradient (components 0..1).
struct OVGradientColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const OVGradientColor&) const = default;
};

// One row of an effect's parameter table. The table is the single place where a parameter's key, label, range
// and default are written; building the parameters, archiving, presets and the panel all read it.
enum class OVParameterKind { Slider, Separator, CustomCell };

struct OVParameterSpec {
    OVParameterKind kind = OVParameterKind::Slider;
    const char* key = "";  // joined to the effect's class name to form the identifier
    const char* label = "";  // localisation key of the display name (separators: the title, may be "")
    float minValue = 0, maxValue = 0, defaultValue = 0;
    const char* comment = nullptr;  // localisation comment; the label when null
    bool localized = true;  // false: the label is used as it stands
    const char* identifier = nullptr;  // a full identifier that breaks the class-name_key rule
    bool isTab = false;  // separators: starts a new tab
    const char* cellClass = nullptr;  // custom cells: class name of the cell view that edits the values
    std::array<double, 4> cellValues{};
    size_t cellValueCount = 0;
    double cellMin = 0, cellMax = 1;  // custom cells: the range every value lies in

    static constexpr OVParameterSpec slider(const char* key, const char* label, float minValue, float maxValue,
                                            float defaultValue) {
        OVParameterSpec s;
        s.key = key;
        s.label = label;
        s.minValue = minValue;
        s.maxValue = maxValue;
        s.defaultValue = defaultValue;
        return s;
    }
    static constexpr OVParameterSpec separator(const char* title = "", bool isTab = false) {
        OVParameterSpec s;
        s.kind = OVParameterKind::Separator;
        s.label = title;
        s.isTab = isTab;
        return s;
    }
    static constexpr OVParameterSpec tab(const char* title) { return separator(title, true); }
    static constexpr OVParameterSpec customCell(const char* cellClass, std::initializer_list<double> values) {
        OVParameterSpec s;
        s.kind = OVParameterKind::CustomCell;
        s.cellClass = cellClass;
        for (double v : values)
            if (s.cellValueCount < s.cellValues.size()) s.cellValues[s.cellValueCount++] = v;
        return s;
    }
    // Modifiers for the few rows that differ from the common form.
    constexpr OVParameterSpec withComment(const char* c) const {
        OVParameterSpec s = *this;
        s.comment = c;
        return s;
    }
    constexpr OVParameterSpec plainLabel() const {
        OVParameterSpec s = *this;
        s.localized = false;
        return s;
    }
    constexpr OVParameterSpec withIdentifier(const char* i) const {
        OVParameterSpec s = *this;
        s.identifier = i;
        return s;
    }
};

// A named float parameter: one slider of an effect. Observable keys: "value", "modifying", "enabled".
// value, range and default are atomic: the main thread writes them while the image-processing queue reads them.
class OVParameter : public OVObject, public OVObservable {
public:
    OVParameter(std::string name, float minValue, float maxValue, float defaultValue, std::string identifier);
    ~OVParameter() override;

    // The factory every effect's parameter list uses; the value starts at the default.
    static OVParameterPtr parameterWithName(const std::string& name, float minValue, float maxValue, float defaultValue,
                                            const std::string& identifier);

    const std::string& name() const { return name_; }
    const std::string& identifier() const { return identifier_; }
    float minValue() const { return minValue_.load(std::memory_order_relaxed); }
    void setMinValue(float v) { minValue_.store(v, std::memory_order_relaxed); }
    float maxValue() const { return maxValue_.load(std::memory_order_relaxed); }
    void setMaxValue(float v) { maxValue_.store(v, std::memory_order_relaxed); }
    float defaultValue() const { return defaultValue_.load(std::memory_order_relaxed); }
    void setDefaultValue(float v) { defaultValue_.store(v, std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled);
    bool modifying() const { return modifying_.load(std::memory_order_relaxed); }
    void setModifying(bool modifying);

    float value() const { return value_.load(std::memory_order_relaxed); }
    // Both setters clamp the value to the slider's range [minValue, maxValue] and refuse NaN with a log line, so
    // that no value is stored that a document or preset reader would refuse.
    // Plain change: announced under "value"; nothing happens when the value is unchanged.
    void setValue(float value);
    // The undoable change: registers the inverse with the undo manager the owning effect reaches.
    void setUndoableValue(float value);
    // The value the setters would store for `value`: clamped to the range, none for NaN. A range that is not
    // finite clamps nothing (only finite values are stored then).
    std::optional<float> storableValue(float value) const;
    // Back to the default, undoably.
    virtual void reset();

    // False for the white-balance and opacity parameters, which presets never hold.
    bool canBeAddedToPreset() const;
    bool isModified() const;  // value differs from default

    // Equal when identifier, name, minimum and maximum are equal; value and default are not compared. hash()
    // reads the same four fields, so equal parameters hash alike.
    bool isEqual(const OVParameter& other) const;
    size_t hash() const;
    std::string description() const;

    // A new object of the same class with name, identifier, range, default and value (enabled and modifying
    // start off).
    virtual OVParameterPtr copy() const;

    // The effect whose list holds this parameter; undo registrations reach the undo manager through it.
    void setOwner(const std::weak_ptr<OVEffect>& owner);
    std::shared_ptr<OVEffect> owner() const;
    std::shared_ptr<OVUndoManager> undoManager() const;

    // Slider-track gradient colours by display name (process-wide).
    static std::map<std::string, std::vector<OVGradientColor>> gradients();
    // An empty list removes the entry.
    static void setGradientColors(const std::vector<OVGradientColor>& colors, const std::string& parameterName);
    static std::vector<OVGradientColor> gradientColorsForParameterName(const std::string& parameterName);

protected:
    OVParameter() = default;  // the plain initialiser copies start from
    virtual OVParameterPtr makeEmpty() const;
    void copyBaseInto(OVParameter& to) const;
    void announceValueChange(const std::function<void()>& store);

    std::string name_;
    std::string identifier_;
    std::atomic<float> minValue_{0}, maxValue_{0}, value_{0}, defaultValue_{0};
    std::atomic<bool> enabled_{false}, modifying_{false};

private:
    mutable std::mutex ownerMutex_;
    std::weak_ptr<OVEffect> owner_;
};

// value limited to [min(minValue, maxValue), max(minValue, maxValue)].
float OVClampToRange(float value, float minValue, float maxValue);

// Equality and hashing for unordered containers keyed by parameter.
struct OVParameterHash {
    size_t operator()(const OVParameterPtr& p) const { return p ? p->hash() : 0; }
};
struct OVParameterEqual {
    bool operator()(const OVParameterPtr& a, const OVParameterPtr& b) const {
        return a == b || (a && b && a->isEqual(*b));
    }
};

// An amount with a final value (offered; nothing makes one). Setting the final value announces "value".
class OVAmountParameter : public OVParameter {
public:
    using OVParameter::OVParameter;
    static std::shared_ptr<OVAmountParameter> parameterWithName(const std::string& name, float minValue, float maxValue,
                                                                float defaultValue, const std::string& identifier);
    float finalValue() const { return finalValue_.load(std::memory_order_relaxed); }
    void setFinalValue(float v);
    OVParameterPtr copy() const override;

protected:
    OVAmountParameter() = default;
    OVParameterPtr makeEmpty() const override;

private:
    std::atomic<float> finalValue_{100.0f};
};

// A section or tab break of a group's panel. The class name keeps its stored spelling.
class OVSepparatorParameter : public OVParameter {
public:
    static std::shared_ptr<OVSepparatorParameter> parameterWithName(const std::string& title, bool isTab);
    bool representsTab() const { return representsTab_; }
    OVParameterPtr copy() const override;

    OVSepparatorParameter() = default;
    OVSepparatorParameter(const std::string& title, bool isTab);

protected:
    OVParameterPtr makeEmpty() const override;

private:
    bool representsTab_ = false;
};

// A list of values edited by a cell class of its own (the vignette centre). The values are guarded by the
// parameter's own lock: the cell writes them on the main thread while the queue reads them.
class OVCustomCellParameter : public OVParameter {
public:
    // The cell class is checked to be a registered subclass of "OVCellView".
    static std::shared_ptr<OVCustomCellParameter> parameterWithCellClass(const std::string& cellClass,
                                                                         std::vector<double> values);

    std::vector<double> values() const;
    std::vector<double> defaultValues() const;
    const std::string& cellClass() const { return cellClass_; }

    // The range each value lies in (the vignette centre's fractions 0..1); values from files are clamped to it.
    double valueMin() const { return valueMin_; }
    double valueMax() const { return valueMax_; }
    void setValueRange(double lo, double hi);
    // The list that may replace the current one: as many finite numbers as it holds now, clamped to the value
    // range; none when the list does not fit (a file's list that callers must not hand to updateValues).
    std::optional<std::vector<double>> fittingValues(const std::vector<double>& values) const;

    // Stores a copy without undo; the list must keep its length. Announces "value" on the calling thread.
    void updateValues(const std::vector<double>& values);
    // Stores a copy, registering the inverse when prepareUndo is set.
    void updateValues(const std::vector<double>& values, bool prepareUndo);
    void reset() override;
    void resetNoUndo();

    OVParameterPtr copy() const override;
    OVCustomCellParameter() = default;

protected:
    OVParameterPtr makeEmpty() const override;

private:
    mutable std::mutex valuesMutex_;
    std::vector<double> values_;
    std::vector<double> defaultValues_;
    std::string cellClass_;
    double valueMin_ = -1e300, valueMax_ = 1e300;
};

}  // namespace ov
