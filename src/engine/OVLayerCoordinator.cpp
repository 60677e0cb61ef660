// OVLayerCoordinator: active layer and preset records with undo, preset application and reset, preset
// preparation, and the parameter and mask clipboards.
#include "engine/OVLayerCoordinator.h"

#include <map>

#include "engine/OVGroup.h"
#include "engine/OVLayerController.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVUndoManager.h"

namespace ov {

// The static is built once, on first use. The provider handed to OVLayerController holds a weak
// pointer, so it does not keep the coordinator alive and answers null once the coordinator is
// gone.
OVLayerCoordinatorPtr OVLayerCoordinator::sharedCoordinator() {
    static OVLayerCoordinatorPtr shared = [] {
        auto c = std::make_shared<OVLayerCoordinator>();
        std::weak_ptr<OVLayerCoordinator> weak = c;
        OVLayerController::setActiveLayerProvider([weak]() -> OVLayerPtr {
            auto coordinator = weak.lock();
            return coordinator ? coordinator->activeLayer() : nullptr;
        });
        return c;
    }();
    return shared;
}

void OVLayerCoordinator::post(const char* name, OVUserInfo userInfo) {
    if (shouldPostNotifications_) OVNotificationCenter::defaultCenter().post(name, nullptr, std::move(userInfo));
}

void OVLayerCoordinator::setUndoManagerProvider(std::function<std::shared_ptr<OVUndoManager>()> provider) {
    undoManagerProvider_ = std::move(provider);
}

// An installed provider wins outright: if it returns null, there is no fallback to the layer's
// manager. Without one, the given layer comes first and the active layer second.
std::shared_ptr<OVUndoManager> OVLayerCoordinator::undoManager(const OVLayerPtr& layer) const {
    if (undoManagerProvider_) return undoManagerProvider_();
    if (layer) return layer->undoManager();
    return activeLayer_ ? activeLayer_->undoManager() : nullptr;
}

// Identities start at 1, so 0 can stand for no layer. The map is keyed by address, and the weak
// pointer stored beside the id shows whether the address still belongs to the same layer. If layer
// A got id 1 and died, and layer B now sits at A's address, the lock fails to match B, A's entry
// is erased and B gets id 2.
uint64_t OVLayerCoordinator::identityOfLayer(const OVLayerPtr& layer) {
    if (!layer) return 0;
    auto it = identities_.find(layer.get());
    if (it != identities_.end() && it->second.first.lock() == layer) return it->second.second;
    // A new layer (perhaps at the address of one that is gone): drop the identities of dead layers.
    std::erase_if(identities_, [](const auto& entry) { return entry.second.first.expired(); });
    const uint64_t id = nextIdentity_++;
    identities_[layer.get()] = {layer, id};
    return id;
}

void OVLayerCoordinator::setActiveLayer(const OVLayerPtr& layer) {
    if (layer == activeLayer_) return;
    OVUserInfo info;
    if (layer) info[kOVCurrentLayerKey] = std::shared_ptr<OVObject>(layer);
    if (activeLayer_) info[kOVPreviousLayerKey] = std::shared_ptr<OVObject>(activeLayer_);
    // This must come before setActivePreset below, which works on activeLayer_ and not on an
    // argument.
    activeLayer_ = layer;
    post(OVActiveLayerDidChangeNotification, std::move(info));
    // The preset passed here is the one already recorded for the layer, so setPreset returns
    // early: switching layers neither re-applies parameters nor registers undo. With a null layer
    // the call does nothing.
    setActivePreset(layer ? presetForLayer(layer) : nullptr);
    post(OVActivePresetDidChangeNotification);
}

OVPresetPtr OVLayerCoordinator::presetForLayer(const OVLayerPtr& layer) const {
    if (!layer) return nullptr;
    auto id = identities_.find(layer.get());
    // A lookup does not hand out an identity, which keeps this method const. An entry left by a
    // dead layer at the same address fails the comparison and counts as no record.
    if (id == identities_.end() || id->second.first.lock() != layer) return nullptr;
    auto it = layerPresets_.find(id->second.second);
    return it == layerPresets_.end() ? nullptr : it->second;
}

OVPresetPtr OVLayerCoordinator::activePreset() const { return presetForLayer(activeLayer_); }

void OVLayerCoordinator::setActivePreset(const OVPresetPtr& preset) {
    if (activeLayer_) setPreset(preset, activeLayer_);
}

bool OVLayerCoordinator::activatePresetWithName(const std::string& name, const std::string& presetID,
                                                const std::shared_ptr<OVPresetManager>& store) {
    auto manager = store ? store : OVPresetManager::sharedManager();
    OVPresetPtr preset = manager->presetWithName(name, presetID);
    if (!preset) return false;
    activatePreset(preset);
    return true;
}

// The record is changed first and the parameters are applied afterwards. A null preset removes the
// record. Undo calls this same method with the former preset, and that call registers the opposite
// step: going from A to B, undo sets A and registers B for redo.
bool OVLayerCoordinator::setPreset(const OVPresetPtr& preset, const OVLayerPtr& layer) {
    if (!layer) return false;
    const uint64_t key = identityOfLayer(layer);
    auto it = layerPresets_.find(key);
    OVPresetPtr recorded = it == layerPresets_.end() ? nullptr : it->second;
    if (recorded == preset) return false;
    // Moving away from a deleted preset registers no undo, since undoing would put the deleted
    // preset back on the layer. Having had no preset is a state that can be undone to.
    if (!recorded || !recorded->deleted()) {
        if (auto undo = undoManager(layer)) {
            std::weak_ptr<OVLayerCoordinator> self = std::dynamic_pointer_cast<OVLayerCoordinator>(shared_from_this());
            // Weak pointers keep the undo stack from holding the layer or the coordinator alive;
            // if either is gone, the undo step does nothing.
            std::weak_ptr<OVLayer> weakLayer = layer;
            undo->registerUndo(this, [self, weakLayer, recorded] {
                auto c = self.lock();
                auto l = weakLayer.lock();
                if (c && l) c->setPreset(recorded, l);
            });
        }
    }
    if (preset) layerPresets_[key] = preset;
    else layerPresets_.erase(key);
    applyPreset(preset, layer);
    if (layer == activeLayer_) post(OVActivePresetDidChangeNotification);
    return true;
}

void OVLayerCoordinator::applyPreset(const OVPresetPtr& preset, const OVLayerPtr& layer) {
    if (!layer) return;
    if (!preset) {
        layer->activateParameters(nullptr);
        return;
    }
    // A preset without parameters passes a pointer to an empty set, which is different from the
    // null pointer used for no preset: the empty set sends the presetable parameters to their
    // defaults.
    static const OVPresetParameters kNone;
    layer->activateParameters(preset->parameters() ? &*preset->parameters() : &kNone);
}

void OVLayerCoordinator::resetActiveParameters() {
    if (!activeLayer_) return;
    for (const OVGroupPtr& g : activeLayer_->groups())
        for (const OVParameterPtr& p : g->parameters()) p->reset();
    // The parameters are reset first, so that the final step run by applyPreset for a null preset
    // sees the reset values.
    setActivePreset(nullptr);
}

// Drops the records of all layers without touching the layers' parameters. The undo step holds its
// own copy of the table, which also keeps the presets in it alive.
void OVLayerCoordinator::resetAllPresets() {
    // Read before the table is cleared; afterwards activePreset() would return null and the
    // notification would be lost.
    const bool hadActive = activePreset() != nullptr;
    if (auto undo = undoManager()) {
        std::weak_ptr<OVLayerCoordinator> self = std::dynamic_pointer_cast<OVLayerCoordinator>(shared_from_this());
        OVLayerPresetTable copy = layerPresets_;
        undo->registerUndo(this, [self, copy] {
            if (auto c = self.lock()) c->restorePresets(copy);
        });
    }
    layerPresets_.clear();
    if (hadActive) post(OVActivePresetDidChangeNotification);
}

// Counterpart of resetAllPresets: each registers the other, which gives undo and redo. An old
// table can be put back without a preset landing on the wrong layer, because its keys are
// identities that are not reused.
void OVLayerCoordinator::restorePresets(const OVLayerPresetTable& table) {
    if (auto undo = undoManager()) {
        std::weak_ptr<OVLayerCoordinator> self = std::dynamic_pointer_cast<OVLayerCoordinator>(shared_from_this());
        undo->registerUndo(this, [self] {
            if (auto c = self.lock()) c->resetAllPresets();
        });
    }
    layerPresets_ = table;
    if (activePreset()) post(OVActivePresetDidChangeNotification);
}

OVPresetParameters OVLayerCoordinator::preparePresetParameters() {
    OVPresetParameters out;
    if (!activeLayer_) return out;
    for (const OVGroupPtr& g : activeLayer_->groups()) {
        if (!g->enabled()) continue;
        for (const OVParameterPtr& p : g->parameters()) {
            OVParameterPtr stored = g->presetParameterWithParameter(p);
            if (!stored || !stored->canBeAddedToPreset()) continue;
            if (stored->value() == stored->defaultValue()) continue;  // NaN counts as different
            // The group's entry is created by this assignment, so a group whose parameters are at
            // their defaults does not appear in the result.
            out[g->identifier()][stored->identifier()] = stored;
        }
    }
    return out;
}

void OVLayerCoordinator::copyLayerParametersFromLayer(const OVLayerPtr& given) {
    OVLayerPtr layer = given ? given : activeLayer_;
    if (!layer) return;
    // The clip is built aside and moved in at the end, so a call without any layer leaves the
    // previous clipboard as it was. A recorded preset takes precedence over the single parameter
    // values.
    OVCopiedLayerParameters clip;
    if (OVPresetPtr preset = presetForLayer(layer)) {
        clip.preset = preset;
    } else {
        for (const OVGroupPtr& g : layer->groups())
            for (const OVParameterPtr& p : g->parameters())
                if (OVParameterPtr stored = g->presetParameterWithParameter(p))
                    clip.parameters.emplace_back(g->identifier(), stored->copy());
    }
    copiedLayerParameters_ = std::move(clip);
}

void OVLayerCoordinator::pasteLayerParametersIntoLayer(const OVLayerPtr& given) {
    if (!copiedLayerParameters_) return;
    OVLayerPtr layer = given ? given : activeLayer_;
    if (!layer) return;
    // A local copy, because setPreset posts notifications, and a listener that copies again would
    // otherwise replace the entries being pasted.
    const OVCopiedLayerParameters clip = *copiedLayerParameters_;
    // When single parameters were copied, clip.preset is null and this removes the target's preset
    // record before the values are written below.
    setPreset(clip.preset, layer);
    if (clip.preset) {
        // setPreset returns early when the target already has this preset; this post reaches
        // listeners in that case too.
        if (layer == activeLayer_) post(OVActivePresetDidChangeNotification);
        layer->setOpacity(float(clip.preset->amount()));
        return;
    }
    // Entries meet parameters of the same group and identifier; among entries with one key (separators and
    // custom cells share the empty identifier) the n-th meets the n-th. A layer whose tree differs from the
    // source's takes what matches and leaves the rest alone.
    std::map<std::pair<std::string, std::string>, std::vector<OVParameterPtr>> entries;
    for (const auto& [group, p] : clip.parameters) entries[{group, p->identifier()}].push_back(p);
    std::map<std::pair<std::string, std::string>, size_t> used;
    for (const OVGroupPtr& g : layer->groups()) {
        for (const OVParameterPtr& p : g->parameters()) {
            const auto key = std::make_pair(g->identifier(), p->identifier());
            auto it = entries.find(key);
            if (it == entries.end()) continue;
            size_t& n = used[key];
            // With two source entries under one key and three matching parameters in the target, n
            // runs 0, 1, 2: the first two take values and the third stays unchanged.
            if (n < it->second.size()) g->applyPresetParameter(it->second[n], p);
            ++n;
        }
    }
}

void OVLayerCoordinator::copyLayerMaskFromLayer(const OVLayerPtr& given) {
    OVLayerPtr layer = given ? given : activeLayer_;
    OVMaskRef mask = layer ? layer->mask() : nullptr;
    // Copying from a layer without a mask empties the clipboard, after which canPasteMask() is
    // false.
    copiedLayerMask_ = mask ? mask->copy() : nullptr;
}

void OVLayerCoordinator::pasteLayerMaskIntoLayer(const OVLayerPtr& given) {
    if (!copiedLayerMask_) return;
    OVLayerPtr layer = given ? given : activeLayer_;
    if (!layer) return;
    // A fresh copy for each paste, so that layers pasted from one clipboard do not share a mask
    // and later strokes stay on their own layer.
    layer->setMask(copiedLayerMask_->copy());
}

// identities_ and nextIdentity_ are kept on purpose of the records: undo steps still hold tables
// keyed by these ids, and restarting the count could match them to other layers.
void OVLayerCoordinator::reset() {
    activeLayer_.reset();
    layerPresets_.clear();
    copiedLayerMask_.reset();
}

}  // namespace ov
