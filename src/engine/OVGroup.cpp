// OVGroup: lazy effect and parameter lists, the undoable switch, forwarding of effect reports to the layer,
// preset hooks, copies and the class registry.
#include "engine/OVGroup.h"

#include "engine/CamData.h"
#include "engine/OVEngineArchive.h"
#include "foundation/OVLog.h"
#include "foundation/OVUndoManager.h"

namespace ov {

namespace {
OVClassRegistry<OVGroup>& groupRegistry() {
    // Never destroyed: the image-processing queue may still make groups while the process exits.
    static auto* registry = new OVClassRegistry<OVGroup>;
    return *registry;
}
}  // namespace

// Registering a name again replaces its earlier factory, since the registry assigns by key.
void OVGroup::registerClass(const std::string& className, Factory factory) {
    groupRegistry().add(className, std::move(factory));
    OVRegisterArchivedGroupClass(className);
}

// The registry copies the factory under its lock and calls it after unlocking, so a factory may
// itself register or make other classes.
OVGroupPtr OVGroup::groupWithClassName(const std::string& className) { return groupRegistry().make(className); }

// Whichever of this and adoptEffects() runs first fixes the list, as both use the same once flag.
// The group must already be held by a shared pointer: called from a constructor, this would fix a
// list whose effects get no parent.
const std::vector<OVEffectPtr>& OVGroup::effects() {
    std::call_once(effectsOnce_, [&] {
        effects_ = defaultEffects();
        auto self = std::dynamic_pointer_cast<OVGroup>(weak_from_this().lock());
        for (const OVEffectPtr& e : effects_)
            if (self) e->setParent(self);
    });
    return effects_;
}

// Has an effect only before the first call of effects(); afterwards the given list is dropped.
// copy() therefore calls it on a group straight from makeEmpty().
void OVGroup::adoptEffects(std::vector<OVEffectPtr> list) {
    std::call_once(effectsOnce_, [&] {
        effects_ = std::move(list);
        auto self = std::dynamic_pointer_cast<OVGroup>(weak_from_this().lock());
        for (const OVEffectPtr& e : effects_)
            if (self) e->setParent(self);
    });
}

// Flattens the effects' lists once and keeps the result. Building it may trigger effects() inside
// the call, which works because the two lists have separate once flags.
const std::vector<OVParameterPtr>& OVGroup::parameters() {
    std::call_once(parametersOnce_, [&] {
        for (const OVEffectPtr& e : effects())
            for (const OVParameterPtr& p : e->parameters()) parameters_.push_back(p);
    });
    return parameters_;
}

OVParameterPtr OVGroup::presetParameterWithParameter(const OVParameterPtr& parameter) { return parameter; }

void OVGroup::applyPresetParameter(const OVParameterPtr& stored, const OVParameterPtr& toParameter) {
    if (!stored || !toParameter) return;
    // A cell parameter carries a list of values, so it is handled here and returns in each case: a
    // mismatch must not fall through to the single-value assignment below.
    if (auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(toParameter)) {
        if (auto storedCell = std::dynamic_pointer_cast<OVCustomCellParameter>(stored)) {
            // A stored list that does not fit (another length, numbers that are not finite) is not applied.
            if (auto values = cell->fittingValues(storedCell->values())) cell->updateValues(*values);
            else
                OVLog("A stored list of %zu values does not fit its parameter; it is not applied",
                      storedCell->values().size());
        }
        return;
    }
    toParameter->setUndoableValue(stored->value());
}

// The result speaks only of parameters that were off their default. When those that changed cannot
// be added to a preset, it is false although values were reset.
bool OVGroup::resetParametersToDefault() {
    bool presetable = false;
    for (const OVParameterPtr& p : parameters()) {
        if (p->value() == p->defaultValue()) continue;  // NaN counts as different
        p->setUndoableValue(p->defaultValue());
        if (p->canBeAddedToPreset()) presetable = true;
    }
    return presetable;
}

bool OVGroup::hasTabs() {
    for (const OVParameterPtr& p : parameters()) {
        auto sep = std::dynamic_pointer_cast<OVSepparatorParameter>(p);
        if (sep && sep->representsTab()) return true;
    }
    return false;
}

// An effect that does not bypass at its defaults for this camera record makes the group run at
// once, whatever the switch says. Otherwise changed values count, and only while the group is
// enabled.
bool OVGroup::needsProcessingForData(const CamData& camData) {
    bool changed = false;
    for (const OVEffectPtr& e : effects()) {
        if (!e->bypassOnDefaultParametersForCamData(camData)) return true;
        if (e->hasChangedValues()) changed = true;
    }
    return changed && enabled();
}

void OVGroup::setEnabled(bool enabled) {
    const bool old = this->enabled();
    if (enabled == old) return;
    if (auto undo = undoManager()) {
        // The undo step holds the group weakly, so the undo stack does not keep a removed group
        // alive. Undoing goes through setEnabled() again and so announces the change in the same
        // way.
        std::weak_ptr<OVGroup> self = std::dynamic_pointer_cast<OVGroup>(weak_from_this().lock());
        undo->registerUndo(this, [self, old] {
            if (auto g = self.lock()) g->setEnabled(old);
        });
    }
    willChangeValueForKey("enabled");
    enabled_.store(enabled, std::memory_order_relaxed);
    didChangeValueForKey("enabled");
    // The layer is told after the new flag is stored, so reading enabled() during the call gives
    // the new state.
    if (auto layer = groupParent()) layer->groupDidToggleEnabled(this, enabled);
    for (const OVEffectPtr& e : effects()) e->updateParameterState();
}

void OVGroup::setExpanded(bool expanded) {
    if (expanded == this->expanded()) return;
    willChangeValueForKey("expanded");
    expanded_.store(expanded, std::memory_order_relaxed);
    didChangeValueForKey("expanded");
}

// Null when there is no parent or the parent is not a group delegate; the callers then report
// nothing.
std::shared_ptr<OVGroupDelegate> OVGroup::groupParent() const {
    return std::dynamic_pointer_cast<OVGroupDelegate>(parent());
}

// Turns the reporting effect into its position in the list, which is what the layer is told. A
// child that is not in the list is ignored.
void OVGroup::childDidChangeState(OVChild* child) {
    auto layer = groupParent();
    if (!layer) return;
    const auto& list = effects();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == child) {
            layer->groupDidChangeEffectAtIndex(this, int64_t(i));
            return;
        }
    }
}

void OVGroup::childDidToggleModifying(OVChild* child) {
    if (auto layer = groupParent()) layer->groupEffectDidChangeModifyingState(this, dynamic_cast<OVEffect*>(child));
}

// Effects that ask their parent get the manager the group itself obtains as a child.
std::shared_ptr<OVUndoManager> OVGroup::undoManager() const { return OVChild::undoManager(); }

OVGroupPtr OVGroup::copy() const {
    OVGroupPtr c = makeEmpty();
    // The flag is written directly rather than through setEnabled(), so copying leaves no undo
    // step and no announcement.
    c->enabled_.store(enabled(), std::memory_order_relaxed);
    std::vector<OVEffectPtr> list;
    // The cast is needed because effects() may build the list on first use, even for a const
    // group.
    for (const OVEffectPtr& e : const_cast<OVGroup*>(this)->effects()) list.push_back(e->copy());
    c->adoptEffects(std::move(list));
    return c;
}

}  // namespace ov
