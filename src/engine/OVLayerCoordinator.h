// OVLayerCoordinator: the process-wide record of the active layer, the preset applied to each layer (undoable),
// applying and resetting presets, the parameter and mask clipboards, and the two change notifications.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/OVLayer.h"
#include "engine/OVMask.h"
#include "engine/OVPreset.h"

namespace ov {

class OVUndoManager;
class OVPresetManager;
class OVLayerCoordinator;
using OVLayerCoordinatorPtr = std::shared_ptr<OVLayerCoordinator>;

// Posted with no object on the calling (main) thread while notifications are on.
inline constexpr const char* OVActiveLayerDidChangeNotification = "OVActiveLayerDidChangeNotification";
inline constexpr const char* OVActivePresetDidChangeNotification = "OVActivePresetDidChangeNotification";
inline constexpr const char* kOVCurrentLayerKey = "current_layer";
inline constexpr const char* kOVPreviousLayerKey = "prev_layer";

// Preset per layer, keyed by a layer identity that is never given to another layer.
using OVLayerPresetTable = std::map<uint64_t, OVPresetPtr>;

// The parameters clipboard: the source layer's preset, or a copy of the preset form of every parameter of every
// group in tree order, each with its group's identifier.
struct OVCopiedLayerParameters {
    OVPresetPtr preset;
    std::vector<std::pair<std::string, OVParameterPtr>> parameters;
};

// Main thread only. Every caller goes through sharedCoordinator().
class OVLayerCoordinator : public OVObject {
public:
    // The single instance (notifications on); it answers the layer controllers' active-layer lookup.
    static OVLayerCoordinatorPtr sharedCoordinator();

    bool shouldPostNotifications() const { return shouldPostNotifications_; }
    void setShouldPostNotifications(bool on) { shouldPostNotifications_ = on; }

    OVLayerPtr activeLayer() const { return activeLayer_; }
    void activateLayer(const OVLayerPtr& layer) { setActiveLayer(layer); }
    void setActiveLayer(const OVLayerPtr& layer);
    // The preset recorded for the active layer.
    OVPresetPtr activePreset() const;
    void activatePreset(const OVPresetPtr& preset) { setActivePreset(preset); }
    void setActivePreset(const OVPresetPtr& preset);
    // Looks the preset up in the store (the shared one when none is given) and activates it when found.
    bool activatePresetWithName(const std::string& name, const std::string& presetID,
                                const std::shared_ptr<OVPresetManager>& store = nullptr);
    // Records the preset for the layer with undo and applies it; false when it was already recorded.
    bool setPreset(const OVPresetPtr& preset, const OVLayerPtr& layer);
    OVPresetPtr presetForLayer(const OVLayerPtr& layer) const;
    // Applies without recording: presetable parameters to the preset's values or defaults, groups switched on;
    // none only re-runs the layer's final step.
    void applyPreset(const OVPresetPtr& preset, const OVLayerPtr& layer);

    void resetActiveParameters();
    void resetAllPresets();
    void restorePresets(const OVLayerPresetTable& table);
    const OVLayerPresetTable& layerPresets() const { return layerPresets_; }
    // What a new preset stores: enabled groups' presetable parameters that are off their defaults.
    OVPresetParameters preparePresetParameters();

    // Clipboards; no layer means the active layer.
    void copyLayerParametersFromLayer(const OVLayerPtr& layer = nullptr);
    void pasteLayerParametersIntoLayer(const OVLayerPtr& layer = nullptr);
    void copyLayerMaskFromLayer(const OVLayerPtr& layer = nullptr);
    void pasteLayerMaskIntoLayer(const OVLayerPtr& layer = nullptr);
    bool canPasteParameters() const { return copiedLayerParameters_.has_value(); }
    bool canPasteMask() const { return copiedLayerMask_ != nullptr; }
    const std::optional<OVCopiedLayerParameters>& copiedLayerParameters() const { return copiedLayerParameters_; }

    // Forgets the active layer (silently), the records and the mask clipboard; the parameters clipboard stays.
    void reset();

    // The current document's undo manager; without a provider, the undo manager of the layer concerned (its
    // controller's) or of the active layer.
    void setUndoManagerProvider(std::function<std::shared_ptr<OVUndoManager>()> provider);
    std::shared_ptr<OVUndoManager> undoManager(const OVLayerPtr& layer = nullptr) const;

    // A layer's identity in the records: the same for the life of the layer, never reused for another.
    uint64_t identityOfLayer(const OVLayerPtr& layer);

    OVLayerCoordinator() = default;

private:
    void post(const char* name, OVUserInfo userInfo = {});

    OVLayerPtr activeLayer_;
    OVLayerPresetTable layerPresets_;
    std::optional<OVCopiedLayerParameters> copiedLayerParameters_;
    OVMaskRef copiedLayerMask_;
    bool shouldPostNotifications_ = true;
    std::function<std::shared_ptr<OVUndoManager>()> undoManagerProvider_;
    std::map<const OVLayer*, std::pair<std::weak_ptr<OVLayer>, uint64_t>> identities_;
    uint64_t nextIdentity_ = 1;
};

}  // namespace ov
