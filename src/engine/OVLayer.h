// OVLayer: one adjustment layer: its groups and their thumbnail twins, two preprocessors, the mask, opacity,
// the reaction to group reports (invalidation), and the cached and uncached renders of the layer.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/CamData.h"
#include "engine/OVChild.h"
#include "engine/OVGroup.h"
#include "engine/OVPreprocessor.h"
#include "foundation/OVGeometry.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservable.h"

namespace ov {

class OVImage;
class OVMask;
class OVLayer;
using OVImageRef = std::shared_ptr<OVImage>;
using OVLayerPtr = std::shared_ptr<OVLayer>;

// Posted on the main queue (object: the layer) after its opacity or mask changed.
inline constexpr const char* OVLayerDidChangeOpacityNotification = "OVLayerDidChangeOpacityNotification";

// Preset parameters: group identifier -> parameter identifier -> stored parameter.
using OVPresetParameters = std::map<std::string, std::map<std::string, OVParameterPtr>>;

// The group classes of a new default layer, bottom to top; the last is the opacity group.
const std::vector<std::string>& OVDefaultLayerGroupClassNames();

class OVLayer : public OVChild, public OVGroupDelegate, public OVObservable {
public:
    // "No position": the largest signed 64-bit value.
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

    // A layer with the eight default groups, made by class name from the group registry.
    static OVLayerPtr bexleyLayer();
    // enabled, keepCache, the layer is the parent of each group, two new preprocessors, indices 0, zeroed record.
    static OVLayerPtr initWithGroups(std::vector<OVGroupPtr> groups);
    ~OVLayer() override;

    // A copy holding what the archive holds: groups with values and switches (collapsed), mask, original size,
    // name and enabled flag; no input, no caches, a zeroed camera record.
    OVLayerPtr copy() const;

    // --- Tree ------------------------------------------------------------------------------------------------
    const std::vector<OVGroupPtr>& groups() const { return groups_; }
    // A deep copy of the groups made on first use, processed in step with them on the thumbnail.
    const std::vector<OVGroupPtr>& thumbnailGroups();
    // Calls fn with each (main-tree effect, thumbnail-tree effect) pair in group and effect order.
    void loopEffects(const std::function<void(OVEffect* effect, OVEffect* thumbEffect)>& fn);

    // --- Opacity (the first parameter of the opacity effect in the last group) --------------------------------
    float opacity();
    void setOpacity(float opacity) { setOpacity(opacity, true); }
    void setOpacity(float opacity, bool undoable);
    // Re-runs the opacity effect.
    void recalculateFinalValue();

    // --- Plain state ------------------------------------------------------------------------------------------
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Tells the parent when the value changes.
    void setEnabled(bool enabled);
    std::string name() const;
    void setName(const std::string& name);
    OVSize originalSize() const;
    bool keepCache() const { return keepCache_.load(std::memory_order_relaxed); }
    void setKeepCache(bool keep) { keepCache_.store(keep, std::memory_order_relaxed); }
    std::shared_ptr<OVEffect> lastChangedEffect() const;
    OVRect lastChangedRect() const;
    CamData camData() const { return camData_; }

    // --- Configuration and input (layer controller) --------------------------------------------------------
    // A new size drops the mask; the next mask() makes one of the new size.
    void configureWithSize(OVSize size);
    // Tells every effect of both trees when the record differs from the stored one.
    void prepareForCamData(const CamData& camData);
    // The source's white level for RAW development in both preprocessors.
    void setWhiteLevel(float whiteLevel);
    // Image-processing queue: the chain's input (clears the main tree's caches) and the thumbnail input
    // (clears the thumbnail tree's caches).
    void setInputImage(const OVImageRef& image, OVSize originalSize, OVRect cropRect);
    void setThumbnail(const OVImageRef& thumbnail);

    // --- Mask ---------------------------------------------------------------------------------------------
    // Made on first use once the layer has a size; none before.
    std::shared_ptr<OVMask> mask();
    // The mask the layer holds now, without making one.
    std::shared_ptr<OVMask> storedMask() const;
    // Undoable replacement; re-runs the opacity effect.
    void setMask(const std::shared_ptr<OVMask>& mask);
    void unsubscribeMask();
    void maskChanged(const OVNotification& notification);

    // --- Presets ------------------------------------------------------------------------------------------
    // Sets every preset-able parameter to the preset's value or its default and switches every group on; none:
    // only re-runs the opacity effect.
    void activateParameters(const OVPresetParameters* parameters);

    // --- OVGroupDelegate ----------------------------------------------------------------------------------
    void groupDidToggleEnabled(OVGroup* group, bool didToggleEnabled) override;
    void groupDidChangeEffectAtIndex(OVGroup* group, int64_t didChangeEffectAtIndex) override;
    void groupEffectDidChangeModifyingState(OVGroup* group, OVEffect* effectDidChangeModifyingState) override;
    void childDidChangeState(OVChild* child) override {}
    void childDidToggleModifying(OVChild* child) override {}
    std::shared_ptr<OVUndoManager> undoManager() const override;

    // --- Rendering (image-processing queue) -----------------------------------------------------------------
    // Turns the last change into cache indices and drops stale caches.
    void prepareForProcess();
    // Renders the layer: none without input; uncached (thumbnail untouched) when keepCache is off.
    void getOutputImage(OVImageRef* image, OVImageRef* thumbnail);
    // The cached render of both chains; the results are independent copies.
    void processImageUsingCache(OVImageRef* image, OVImageRef* thumbnail);
    // The full chain in place on one copy of the input; no cache read or written; drops the input afterwards.
    OVImageRef processImageNoCache();
    // An image of the input's size that nothing else holds, whose memory the next uncached render copies its
    // input into (the export hands each layer the memory of an earlier intermediate result).
    void setUncachedScratch(const OVImageRef& scratch) { uncachedScratch_ = scratch; }
    // Clears every effect cache of both trees and drops the layer's input (the thumbnail input stays).
    void resetCache();
    // Diagnostics: the wall time, in milliseconds, that the last cached render spent inside its effects (each
    // with its thumbnail twin); the rest of a render is the layer's own work (pools, caches, the result copies).
    double lastRenderEffectMilliseconds() const { return lastRenderEffectMilliseconds_; }
    // The effects the last cached render ran (class name) with the wall time of each, twin beside it included.
    // Effects that ran together band by band appear as one entry, their names joined by " + ".
    const std::vector<std::pair<std::string, double>>& lastRenderEffectTimes() const { return lastRenderEffectTimes_; }
    // Whether the cached render may run consecutive row-by-row effects band by band (on by default; tests switch
    // it off to compare with one effect after another).
    static std::atomic<bool> allowBandedRuns;
    // Tests: passes made after the twins before them count as failed (no memory), so that the run takes its
    // member-by-member way.
    static std::atomic<bool> failLatePassesForTesting;

    OVPreprocessor& imagePreprocessor() { return imagePreprocessor_; }
    OVPreprocessor& thumbPreprocessor() { return thumbPreprocessor_; }
    // Cache bookkeeping (image-processing queue).
    std::unordered_set<OVEffect*> invalidatedEffects() const { return invalidatedEffects_; }
    int64_t lastChangedEffectIndex() const { return lastChangedEffectIndex_; }
    int64_t lastChangedGroupIndex() const { return lastChangedGroupIndex_; }
    int64_t cacheEffectIndex() const { return cacheEffectIndex_; }
    int64_t cacheGroupIndex() const { return cacheGroupIndex_; }

    explicit OVLayer(std::vector<OVGroupPtr> groups);

private:
    void adoptGroups();
    int64_t indexOfGroup(const OVGroup* group) const;
    OVGroupPtr lastGroup() const;
    void applyChange(const OVGroupPtr& group, int64_t effectIndex);
    void observeMask(const std::shared_ptr<OVMask>& mask);
    void installMask(const std::shared_ptr<OVMask>& mask);
    OVImageRef copyForOutput(const OVImageRef& image);
    // An image like `like` whose pixels are to be written: a recent result's memory that nothing else holds, or
    // fresh memory. None when there is no memory.
    OVImageRef outputImageLike(const OVImageRef& like);
    // Keeps a result handed out, so that its memory serves a later one once its receivers let it go.
    void keepRecentOutput(const OVImageRef& out);

    // The cached render's steps, in the order processImageUsingCache takes them (OVLayer.cpp).
    struct RenderStep;
    struct RunMember;
    struct EffectRun;
    struct RenderState;
    std::vector<RenderStep> planRenderSteps();
    EffectRun assembleBandedRun(const std::vector<RenderStep>& steps, size_t s, const RenderState& state);
    void runSingle(const RenderStep& step, const RenderState& state, EffectRun& run);
    void runBanded(EffectRun& run, RenderState& state, bool endsChain);
    void retireRunImages(EffectRun& run, RenderState& state);
    void trimDragCache();
    void handOutResult(const RenderState& state, OVImageRef* image, OVImageRef* thumbnail);

    std::vector<OVGroupPtr> groups_;
    std::mutex thumbnailMutex_;
    std::vector<OVGroupPtr> thumbnailGroups_;
    OVPreprocessor imagePreprocessor_;
    OVPreprocessor thumbPreprocessor_;

    mutable std::mutex stateMutex_;  // the fields below that both threads touch
    OVSize originalSize_;
    OVRect lastChangedRect_;
    std::shared_ptr<OVMask> mask_;
    OVNotificationToken maskToken_ = 0;
    std::shared_ptr<OVEffect> lastChangedEffect_;
    std::string name_;

    std::atomic<bool> keepCache_{true};
    std::atomic<bool> enabled_{true};
    // Image-processing queue only.
    int64_t lastChangedEffectIndex_ = 0, lastChangedGroupIndex_ = 0;
    int64_t cacheEffectIndex_ = 0, cacheGroupIndex_ = 0;
    std::unordered_set<OVEffect*> invalidatedEffects_;
    CamData camData_;
    // The last full-size results handed out; once their receivers let go, the next result reuses their memory.
    std::vector<OVImageRef> recentOutputs_;
    OVImageRef uncachedScratch_;
    double lastRenderEffectMilliseconds_ = 0;
    std::vector<std::pair<std::string, double>> lastRenderEffectTimes_;
};

}  // namespace ov
