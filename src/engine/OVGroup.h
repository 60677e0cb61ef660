// OVGroup: an ordered list of effects with an undoable on/off switch, the parent of its effects and the child of
// its layer.
//
// Declaring a group:
//
//     class OVToneGroup : public OVGroupClass<OVToneGroup> {
//     public:
//         static constexpr const char* kClassName = "OVToneGroup";
//         static constexpr const char* kLabelKey = "Basic Tune";
//         static constexpr const char* kComment = "BasicTune";   // optional; the label key by default
//         std::vector<OVEffectPtr> defaultEffects() const override {
//             return OVMakeEffects<OVExposureEffect, OVContrastEffect>();
//         }
//     };
//
// and registering it once at start-up with OVRegisterGroupClass<OVToneGroup>().
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/OVChild.h"
#include "engine/OVEffect.h"
#include "engine/OVEngineSupport.h"
#include "engine/OVParameter.h"
#include "foundation/OVObservable.h"

namespace ov {

class OVGroup;
using OVGroupPtr = std::shared_ptr<OVGroup>;

class OVGroup : public OVChild, public OVChildDelegate, public OVObservable {
public:
    ~OVGroup() override = default;

    // The class name: the group's identifier in presets and archives.
    virtual std::string className() const = 0;
    // The display name.
    virtual std::string name() const = 0;
    std::string identifier() const { return className(); }
    // A new list of freshly made effects in display order.
    virtual std::vector<OVEffectPtr> defaultEffects() const = 0;

    // Preset hooks: the parameter a preset stores for a live one, and how a stored one is applied.
    virtual OVParameterPtr presetParameterWithParameter(const OVParameterPtr& parameter);
    virtual void applyPresetParameter(const OVParameterPtr& stored, const OVParameterPtr& toParameter);

    // Every parameter off its default back to it, undoably; true when one of them can belong to a preset.
    bool resetParametersToDefault();
    bool hasTabs();
    // Whether the layer must run the group for a source with this camera record.
    bool needsProcessingForData(const CamData& camData);

    // Built on first use from defaultEffects(); the group is their parent. Fixed afterwards.
    const std::vector<OVEffectPtr>& effects();
    // Every effect's parameters in effect order, separators included.
    const std::vector<OVParameterPtr>& parameters();

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Undoable switch, announced under "enabled"; tells the layer and updates the parameters' states.
    void setEnabled(bool enabled);
    bool expanded() const { return expanded_.load(std::memory_order_relaxed); }
    // Presentation state of the adjustment panel; a change is announced under "expanded" (its header follows it).
    void setExpanded(bool expanded);

    // OVChildDelegate: an effect reports; the group forwards to its layer.
    void childDidChangeState(OVChild* child) override;
    void childDidToggleModifying(OVChild* child) override;
    std::shared_ptr<OVUndoManager> undoManager() const override;

    // A new group of the same class (expanded), the enabled flag copied, copies of the effects.
    OVGroupPtr copy() const;

    using Factory = std::function<OVGroupPtr()>;
    static void registerClass(const std::string& className, Factory factory);
    static OVGroupPtr groupWithClassName(const std::string& className);  // none when unknown

protected:
    OVGroup() = default;
    virtual OVGroupPtr makeEmpty() const = 0;
    // Installs an effect list (copies and decoding); the group becomes their parent.
    void adoptEffects(std::vector<OVEffectPtr> effects);

private:
    std::shared_ptr<OVGroupDelegate> groupParent() const;

    std::once_flag effectsOnce_;
    std::vector<OVEffectPtr> effects_;
    std::once_flag parametersOnce_;
    std::vector<OVParameterPtr> parameters_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> expanded_{true};
};

// The base of concrete groups: class name, display name and copying from T's declarations
// (kClassName, kLabelKey and optionally kComment).
template <class T>
class OVGroupClass : public OVGroup {
public:
    static constexpr const char* kComment = nullptr;
    std::string className() const override { return T::kClassName; }
    std::string name() const override {
        return OVEngineLocalizedString(T::kLabelKey, T::kComment ? T::kComment : T::kLabelKey);
    }

protected:
    OVGroupPtr makeEmpty() const override { return std::make_shared<T>(); }
};

template <class T>
void OVRegisterGroupClass() {
    OVGroup::registerClass(T::kClassName, [] { return std::make_shared<T>(); });
}

}  // namespace ov
