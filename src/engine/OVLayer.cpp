// OVLayer: construction and copies, opacity, mask ownership, inputs, the reaction to group reports, and the cached
// and uncached renders with the per-effect cache.
#include "engine/OVLayer.h"

#include <chrono>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "engine/OVEngineSupport.h"
#include "engine/OVImage.h"
#include "engine/OVMask.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"

namespace ov {

std::atomic<bool> OVLayer::allowBandedRuns{true};
std::atomic<bool> OVLayer::failLatePassesForTesting{false};

namespace {

const char* const kFinalGroupClass = "OVFinalGroup";
const char* const kFinalEffectClass = "OVFinalEffect";

bool sameFloat(float a, float b) { return a == b; }

// The thumbnail twins run in an arena of low priority: the threads take the main effect's work first (the larger
// one, which the render waits for) and help the twin when they have none; the thread of the twin's branch always
// works on the twin, so it finishes.
tbb::task_arena& twinArena() {
    static tbb::task_arena arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
    return arena;
}

// Runs the main chain's work and the thumbnail twins' work at the same time, so that the thumbnail's cost hides
// behind the main chain's. The two sides are separate objects with their own outputs and preprocessors; they share
// only the thumbnail input and the mask, which both only read. The render waits for both branches, so when it
// runs on the image-processing queue a branch taken by a helper thread counts as the queue's (an effect may ask
// for that queue, which then runs it inline).
void runBesideTwins(const std::function<void()>& mainWork, const std::function<void()>& twinWork) {
    OVDispatchQueue& queue = imageProcessingQueue();
    const bool onQueue = queue.isCurrent();
    auto branch = [&](const std::function<void()>& run) {
        if (!onQueue) return run();
        OVQueueHelperScope scope(queue);
        run();
    };
    tbb::parallel_invoke([&] { branch(mainWork); }, [&] { branch([&] { twinArena().execute(twinWork); }); });
}

// Runs an effect on the chain's image and its twin on the thumbnail.
void processPair(OVEffect* effect, const OVImageRef& cur, const OVImageRef& out, OVPreprocessor* pre, OVEffect* twin,
                 const OVImageRef& curT, const OVImageRef& outT, OVPreprocessor* preT) {
    if (!curT || !outT || !effect->runsBesideTwin()) {
        effect->processImage(cur, out, curT, pre);
        twin->processImage(curT, outT, curT, preT);
        return;
    }
    runBesideTwins([&] { effect->processImage(cur, out, curT, pre); },
                   [&] { twin->processImage(curT, outT, curT, preT); });
}

// Rows of a band in a banded run: about 128 KB of one image, so that a band's rows stay in the core's cache
// from one effect to the next.
size_t bandRowsForWidth(size_t width) {
    return std::max<size_t>(1, (size_t(128) << 10) / std::max<size_t>(1, width * 16));
}

}  // namespace

const std::vector<std::string>& OVDefaultLayerGroupClassNames() {
    static const std::vector<std::string> names = {
        "OVWhiteBalanceGroup", "OVToneGroup",    "OVSmartContrastGroup", "OVTonalContrastGlobalGroup",
        "OVDetailsGroup",      "OVSharpenGroup", "OVVignetteGroup",      "OVFinalGroup",
    };
    return names;
}

// ---------------------------------------------------------------------------------------------------------------
// Creation

OVLayer::OVLayer(std::vector<OVGroupPtr> groups) : groups_(std::move(groups)) {
    std::memset(&camData_, 0, sizeof camData_);
}

OVLayerPtr OVLayer::initWithGroups(std::vector<OVGroupPtr> groups) {
    auto layer = std::make_shared<OVLayer>(std::move(groups));
    layer->adoptGroups();
    return layer;
}

OVLayerPtr OVLayer::bexleyLayer() {
    std::vector<OVGroupPtr> groups;
    for (const std::string& name : OVDefaultLayerGroupClassNames()) {
        OVGroupPtr g = OVGroup::groupWithClassName(name);
        OVParameterAssert(g != nullptr);
        if (g) groups.push_back(std::move(g));
    }
    return initWithGroups(std::move(groups));
}

void OVLayer::adoptGroups() {
    auto self = std::dynamic_pointer_cast<OVLayer>(shared_from_this());
    for (const OVGroupPtr& g : groups_) g->setParent(self);
}

OVLayer::~OVLayer() { unsubscribeMask(); }

OVLayerPtr OVLayer::copy() const {
    std::vector<OVGroupPtr> groups;
    for (const OVGroupPtr& g : groups_) {
        OVGroupPtr c = g->copy();
        c->setExpanded(false);  // a layer copy comes back collapsed, as from the archive
        groups.push_back(std::move(c));
    }
    OVLayerPtr layer = initWithGroups(std::move(groups));
    for (const OVGroupPtr& g : layer->groups_)
        for (const OVEffectPtr& e : g->effects()) e->updateParameterState();
    std::shared_ptr<OVMask> mask;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        layer->originalSize_ = originalSize_;
        layer->name_ = name_;
        mask = mask_;
    }
    layer->enabled_.store(enabled(), std::memory_order_relaxed);
    if (mask) layer->installMask(mask->copy());
    return layer;
}

const std::vector<OVGroupPtr>& OVLayer::thumbnailGroups() {
    std::lock_guard<std::mutex> lock(thumbnailMutex_);
    if (thumbnailGroups_.empty() && !groups_.empty()) {
        for (const OVGroupPtr& g : groups_) thumbnailGroups_.push_back(g->copy());
    }
    return thumbnailGroups_;
}

void OVLayer::loopEffects(const std::function<void(OVEffect*, OVEffect*)>& fn) {
    const auto& thumbs = thumbnailGroups();
    for (size_t g = 0; g < groups_.size() && g < thumbs.size(); ++g) {
        const auto& main = groups_[g]->effects();
        const auto& twin = thumbs[g]->effects();
        for (size_t e = 0; e < main.size() && e < twin.size(); ++e) fn(main[e].get(), twin[e].get());
    }
}

int64_t OVLayer::indexOfGroup(const OVGroup* group) const {
    for (size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].get() == group) return int64_t(i);
    return -1;
}

OVGroupPtr OVLayer::lastGroup() const { return groups_.empty() ? nullptr : groups_.back(); }

// ---------------------------------------------------------------------------------------------------------------
// Opacity and plain state

float OVLayer::opacity() {
    float value = 0.0f;
    for (const OVGroupPtr& g : groups_)
        for (const OVEffectPtr& e : g->effects())
            if (e->className() == kFinalEffectClass && !e->parameters().empty()) value = e->parameters()[0]->value();
    return value;
}

void OVLayer::setOpacity(float opacity, bool undoable) {
    OVGroupPtr last = lastGroup();
    if (!last || last->parameters().empty()) return;
    const OVParameterPtr& p = last->parameters()[0];
    if (sameFloat(p->value(), opacity)) return;
    last->setEnabled(true);
    if (undoable) p->setUndoableValue(opacity);
    else p->setValue(opacity);
}

void OVLayer::recalculateFinalValue() {
    if (OVGroupPtr last = lastGroup()) groupDidChangeEffectAtIndex(last.get(), int64_t(0));
}

void OVLayer::setEnabled(bool enabled) {
    if (enabled == this->enabled()) return;
    enabled_.store(enabled, std::memory_order_relaxed);
    if (auto p = parent()) p->childDidChangeState(this);
}

std::string OVLayer::name() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return name_;
}

void OVLayer::setName(const std::string& name) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    name_ = name;
}

OVSize OVLayer::originalSize() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return originalSize_;
}

std::shared_ptr<OVEffect> OVLayer::lastChangedEffect() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return lastChangedEffect_;
}

OVRect OVLayer::lastChangedRect() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return lastChangedRect_;
}

std::shared_ptr<OVUndoManager> OVLayer::undoManager() const { return OVChild::undoManager(); }

// ---------------------------------------------------------------------------------------------------------------
// Configuration and input

void OVLayer::configureWithSize(OVSize size) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (size == originalSize_) return;
    }
    unsubscribeMask();
    std::lock_guard<std::mutex> lock(stateMutex_);
    mask_.reset();
    originalSize_ = size;
}

void OVLayer::prepareForCamData(const CamData& camData) {
    if (OVCamDataEqual(camData, camData_)) return;
    loopEffects([&](OVEffect* effect, OVEffect* twin) {
        effect->prepareForCamData(camData);
        twin->prepareForCamData(camData);
    });
    camData_ = camData;
}

void OVLayer::setWhiteLevel(float whiteLevel) {
    imagePreprocessor_.setWhiteLevel(whiteLevel);
    thumbPreprocessor_.setWhiteLevel(whiteLevel);
}

void OVLayer::setInputImage(const OVImageRef& image, OVSize originalSize, OVRect cropRect) {
    imagePreprocessor_.setImage(image, originalSize, cropRect, camData_);
    for (const OVGroupPtr& g : groups_)
        for (const OVEffectPtr& e : g->effects()) e->setCachedImage(nullptr);
    // Results of another size cannot lend their memory to this input's (the export's full-size input after the
    // previews): they are let go rather than kept through the export.
    if (image)
        std::erase_if(recentOutputs_, [&](const OVImageRef& out) {
            return out->imageWidth() != image->imageWidth() || out->imageHeight() != image->imageHeight();
        });
}

void OVLayer::setThumbnail(const OVImageRef& thumbnail) {
    for (const OVGroupPtr& g : thumbnailGroups())
        for (const OVEffectPtr& e : g->effects()) e->setCachedImage(nullptr);
    OVSize size;
    if (thumbnail) size = OVSize{double(thumbnail->imageWidth()), double(thumbnail->imageHeight())};
    thumbPreprocessor_.setImage(thumbnail, size, OVRect(0, 0, size.width, size.height), camData_);
}

// ---------------------------------------------------------------------------------------------------------------
// Mask

void OVLayer::observeMask(const std::shared_ptr<OVMask>& mask) {
    if (!mask) return;
    std::weak_ptr<OVLayer> self = std::dynamic_pointer_cast<OVLayer>(weak_from_this().lock());
    OVNotificationToken token = OVNotificationCenter::defaultCenter().addObserver(
        OVMaskDidChangeNotification, mask.get(),
        [self](const OVNotification& n) {
            if (auto layer = self.lock()) layer->maskChanged(n);
        },
        self);
    std::lock_guard<std::mutex> lock(stateMutex_);
    maskToken_ = token;
}

// Stores the mask and hands it to both preprocessors on the queue, where renders read it.
void OVLayer::installMask(const std::shared_ptr<OVMask>& mask) {
    if (mask) {
        // The mask's strokes register with this layer's undo manager (its controller's).
        std::weak_ptr<OVLayer> self = std::dynamic_pointer_cast<OVLayer>(weak_from_this().lock());
        mask->setUndoManagerProvider([self]() -> OVUndoManager* {
            auto layer = self.lock();
            return layer ? layer->undoManager().get() : nullptr;
        });
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        mask_ = mask;
    }
    runSynchronouslyOnImageProcessingQueue([&] {
        imagePreprocessor_.setMask(mask);
        thumbPreprocessor_.setMask(mask);
    });
    observeMask(mask);
}

std::shared_ptr<OVMask> OVLayer::mask() {
    OVSize size;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (mask_) return mask_;
        size = originalSize_;
    }
    if (size.width == 0 && size.height == 0) return nullptr;
    std::shared_ptr<OVMask> mask = OVMask::initWithSize(size);
    if (!mask) return nullptr;
    willChangeValueForKey("mask");
    installMask(mask);
    didChangeValueForKey("mask");
    return mask;
}

std::shared_ptr<OVMask> OVLayer::storedMask() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return mask_;
}

void OVLayer::setMask(const std::shared_ptr<OVMask>& mask) {
    std::shared_ptr<OVMask> old;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        old = mask_;
    }
    if (old == mask) return;
    willChangeValueForKey("mask");
    if (old) {
        unsubscribeMask();
        if (auto undo = undoManager()) {
            std::weak_ptr<OVLayer> self = std::dynamic_pointer_cast<OVLayer>(weak_from_this().lock());
            undo->registerUndo(this, [self, old] {
                if (auto layer = self.lock()) layer->setMask(old);
            });
        }
    }
    installMask(mask);
    didChangeValueForKey("mask");
    if (OVGroupPtr last = lastGroup()) groupDidChangeEffectAtIndex(last.get(), int64_t(0));
}

void OVLayer::unsubscribeMask() {
    OVNotificationToken token;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        token = maskToken_;
        maskToken_ = 0;
    }
    if (token) OVNotificationCenter::defaultCenter().removeObserver(token);
}

void OVLayer::maskChanged(const OVNotification& notification) {
    const OVRect rect = OVMaskChangedRect(notification);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        lastChangedRect_ = rect;
    }
    for (const OVGroupPtr& g : groups_) {
        if (g->className() == kFinalGroupClass) {
            groupDidChangeEffectAtIndex(g.get(), int64_t(0));
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Presets

void OVLayer::activateParameters(const OVPresetParameters* parameters) {
    if (!parameters) {
        recalculateFinalValue();
        return;
    }
    for (const OVGroupPtr& g : groups_) {
        auto entry = parameters->find(g->identifier());
        for (const OVParameterPtr& p : g->parameters()) {
            if (!p->canBeAddedToPreset()) continue;
            if (entry != parameters->end()) {
                auto stored = entry->second.find(p->identifier());
                if (stored != entry->second.end()) {
                    g->applyPresetParameter(stored->second, p);
                    continue;
                }
            }
            p->reset();
        }
        g->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Group reports

void OVLayer::groupDidChangeEffectAtIndex(OVGroup* group, int64_t didChangeEffectAtIndex) {
    auto self = std::dynamic_pointer_cast<OVLayer>(shared_from_this());
    auto g = std::dynamic_pointer_cast<OVGroup>(group->shared_from_this());
    imageProcessingQueue().async([self, g, didChangeEffectAtIndex] { self->applyChange(g, didChangeEffectAtIndex); });
}

// On the image-processing queue: bring the thumbnail twin up to date and invalidate from the changed effect on.
void OVLayer::applyChange(const OVGroupPtr& changed, int64_t effectIndex) {
    const int64_t g = indexOfGroup(changed.get());
    if (g < 0) return;
    const OVGroupPtr& twin = thumbnailGroups()[size_t(g)];
    const auto& main = changed->parameters();
    const auto& thumb = twin->parameters();
    for (size_t k = 0; k < main.size() && k < thumb.size(); ++k) {
        const OVParameterPtr& p = main[k];
        const OVParameterPtr& q = thumb[k];
        if (!sameFloat(q->value(), p->value())) q->setValue(p->value());
        if (auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(p)) {
            if (auto twinCell = std::dynamic_pointer_cast<OVCustomCellParameter>(q))
                twinCell->updateValues(cell->values());
        }
    }
    const auto& effects = changed->effects();
    for (size_t i = size_t(std::max<int64_t>(effectIndex, 0)); i < effects.size(); ++i)
        invalidatedEffects_.insert(effects[i].get());
    for (size_t later = size_t(g) + 1; later < groups_.size(); ++later)
        for (const OVEffectPtr& e : groups_[later]->effects()) invalidatedEffects_.insert(e.get());
    lastChangedEffectIndex_ = effectIndex;
    lastChangedGroupIndex_ = g;

    auto self = std::dynamic_pointer_cast<OVLayer>(shared_from_this());
    OVMainQueue::async([self, changed] {
        if (changed->enabled()) {
            if (auto p = self->parent()) p->childDidChangeState(self.get());
        }
        if (changed->className() == kFinalGroupClass)
            OVNotificationCenter::defaultCenter().post(OVLayerDidChangeOpacityNotification, self);
    });
}

void OVLayer::groupDidToggleEnabled(OVGroup* group, bool didToggleEnabled) {
    runSynchronouslyOnImageProcessingQueue([&] {
        const int64_t g = indexOfGroup(group);
        if (g < 0) return;
        thumbnailGroups()[size_t(g)]->setEnabled(didToggleEnabled);
        groups_[size_t(g)]->setEnabled(didToggleEnabled);
        lastChangedGroupIndex_ = g;
        lastChangedEffectIndex_ = kNone;
        bool changesOutput = false;
        for (const OVEffectPtr& e : group->effects()) {
            if (!e->hasChangedValues()) continue;
            changesOutput = true;
            // Effects that may be bypassed keep their caches: while the group is off it is skipped, so the
            // caches are valid again the moment it is switched back on.
            if (!e->bypassOnDefaultParametersForCamData(camData_)) invalidatedEffects_.insert(e.get());
        }
        if (!changesOutput) return;
        for (size_t later = size_t(g) + 1; later < groups_.size(); ++later)
            for (const OVEffectPtr& e : groups_[later]->effects()) invalidatedEffects_.insert(e.get());
        if (auto p = parent()) p->childDidChangeState(this);
    });
}

void OVLayer::groupEffectDidChangeModifyingState(OVGroup* group, OVEffect* effectDidChangeModifyingState) {
    std::shared_ptr<OVEffect> effect;
    if (effectDidChangeModifyingState)
        effect = std::dynamic_pointer_cast<OVEffect>(effectDidChangeModifyingState->shared_from_this());
    std::lock_guard<std::mutex> lock(stateMutex_);
    lastChangedEffect_ = std::move(effect);
}

// ---------------------------------------------------------------------------------------------------------------
// Rendering

void OVLayer::prepareForProcess() {
    cacheEffectIndex_ = lastChangedEffectIndex_;
    cacheGroupIndex_ = lastChangedGroupIndex_;
    std::unordered_set<OVEffect*> stale;
    stale.swap(invalidatedEffects_);
    if (!stale.empty()) {
        loopEffects([&](OVEffect* effect, OVEffect* twin) {
            if (!stale.count(effect)) return;
            imagePreprocessor_.freeDummyImage(effect->cachedImage());
            thumbPreprocessor_.freeDummyImage(twin->cachedImage());
            effect->setCachedImage(nullptr);
            twin->setCachedImage(nullptr);
        });
    }
    lastChangedEffectIndex_ = lastChangedGroupIndex_ = kNone;
    if (cacheEffectIndex_ != kNone) {
        if (cacheEffectIndex_ == 0) cacheEffectIndex_ = cacheGroupIndex_ = kNone;
        else cacheEffectIndex_ -= 1;
    }
}

void OVLayer::getOutputImage(OVImageRef* image, OVImageRef* thumbnail) {
    if (!imagePreprocessor_.image()) {
        if (image) *image = nullptr;
        return;
    }
    if (!keepCache()) {
        OVImageRef out = processImageNoCache();
        if (image) *image = out;
        imagePreprocessor_.resetCache();
        return;
    }
    processImageUsingCache(image, thumbnail);
}

// ---------------------------------------------------------------------------------------------------------------
// The cached render, step by step

// One step of the render in chain order: an effect's cached output to pick up, or an effect to run and whether its
// output then stays as its cache.
struct OVLayer::RenderStep {
    OVEffect* effect;
    OVEffect* twin;
    bool cached;
    bool hold;
};

// An effect of a run with its images: the input, the output (the input itself when it works in place) and the
// twin's output; its row pass when it runs band by band.
struct OVLayer::RunMember {
    const RenderStep* step;
    OVImageRef in, out, outT;
    bool inPlace;
    std::unique_ptr<OVRowPass> pass;
};

// Effects that run together: one effect the usual way, or consecutive row-by-row effects as one banded run.
struct OVLayer::EffectRun {
    std::vector<RunMember> members;
    std::vector<size_t> later;  // members whose passes are made after the twins before them
    OVImageRef firstTwinInput;  // the thumbnail chain's image the run starts from

    // The input of member k's twin (and the thumbnail its effect reads).
    const OVImageRef& twinInput(size_t k) const { return k == 0 ? firstTwinInput : members[k - 1].outT; }
    // The twins of members [from, to), one after another, each from the one before.
    void runTwins(size_t from, size_t to, OVPreprocessor& thumbPreprocessor) const {
        for (size_t k = from; k < to; ++k)
            members[k].step->twin->processImage(twinInput(k), members[k].outT, twinInput(k), &thumbPreprocessor);
    }
};

// Where the render stands between runs. cur and curT belong to the preprocessors or to caches while held, and
// then never go to a pool.
struct OVLayer::RenderState {
    OVImageRef cur, curT;
    bool held = true;
    OVImageRef result;  // the image result, when the last run writes it
};

std::vector<OVLayer::RenderStep> OVLayer::planRenderSteps() {
    const auto& thumbs = thumbnailGroups();
    std::vector<RenderStep> steps;
    for (size_t g = 0; g < groups_.size(); ++g) {
        const OVGroupPtr& group = groups_[g];
        if (!group->needsProcessingForData(camData_)) continue;
        const auto& E = group->effects();
        const auto& ET = thumbs[g]->effects();
        const int64_t n = int64_t(E.size());
        int64_t start = -1, lastToCache = -1;
        for (int64_t i = n - 1; i >= 0; --i) {
            if (E[size_t(i)]->cachedImage()) {
                start = i;
                break;
            }
            if (lastToCache < 0 && E[size_t(i)]->hasChangedValues()) lastToCache = i;
        }
        if (start < 0) start = 0;
        if (lastToCache < 0) lastToCache = n - 1;
        const bool dragGroup = int64_t(g) == cacheGroupIndex_ && cacheEffectIndex_ != kNone;
        if (dragGroup && cacheEffectIndex_ >= 0) {
            // The drag cache sits on the nearest effect at or below the changed one that produces output.
            for (int64_t k = std::min(cacheEffectIndex_, n - 1); k >= 0; --k) {
                OVEffect* e = E[size_t(k)].get();
                if (e->hasChangedValues() || !e->bypassOnDefaultParametersForCamData(camData_)) {
                    cacheEffectIndex_ = k;
                    break;
                }
            }
        }
        for (int64_t i = start; i < n; ++i) {
            OVEffect* effect = E[size_t(i)].get();
            OVEffect* twin = ET[size_t(i)].get();
            if (effect->cachedImage()) {
                steps.push_back({effect, twin, true, true});
                continue;
            }
            if (effect->bypassOnDefaultParametersForCamData(camData_) && !effect->hasChangedValues()) continue;
            steps.push_back({effect, twin, false, (dragGroup && i == cacheEffectIndex_) || i == lastToCache});
        }
    }
    return steps;
}

// The effects from steps[s] on that render row by row, as one banded run: every band of rows passes through all
// of them while it is in cache. A pass that reads pixels when it is made (a plane of the thumbnail) is made once
// the twins before it have run; without a thumbnail it would read its input, which is complete only when it opens
// the run. The chain's own scratch image (no cache or preprocessor holds it) serves as the output of an effect that
// works as fast in place. Empty when the first effect does not run row by row.
OVLayer::EffectRun OVLayer::assembleBandedRun(const std::vector<RenderStep>& steps, size_t s,
                                              const RenderState& state) {
    EffectRun run;
    run.firstTwinInput = state.curT;
    OVImageRef in = state.cur;
    bool inHeld = state.held;
    for (size_t t = s; t < steps.size() && !steps[t].cached; ++t) {
        OVEffect* effect = steps[t].effect;
        const bool readsLater = t > s && effect->rowPassReadsPixelsWhenMade();
        if (readsLater && !state.curT) break;
        if (!effect->runsBesideTwin()) break;
        const bool inPlace = !inHeld && effect->prefersInPlace();
        OVImageRef out = inPlace ? in : imagePreprocessor_.makeDummyImage();
        std::unique_ptr<OVRowPass> pass;
        if (!readsLater) {
            pass = effect->rowPass(in, out, state.curT, &imagePreprocessor_);
            if (!pass) {
                if (!inPlace) imagePreprocessor_.freeDummyImage(out);
                break;
            }
        } else {
            run.later.push_back(run.members.size());
        }
        run.members.push_back({&steps[t], in, out, nullptr, inPlace, std::move(pass)});
        in = out;
        inHeld = steps[t].hold;
    }
    return run;
}

// One effect the usual way, beside its twin.
void OVLayer::runSingle(const RenderStep& step, const RenderState& state, EffectRun& run) {
    const bool inPlace = !state.held && step.effect->prefersInPlace();
    OVImageRef out = inPlace ? state.cur : imagePreprocessor_.makeDummyImage();
    run.firstTwinInput = state.curT;
    run.members.push_back({&step, state.cur, out, thumbPreprocessor_.makeDummyImage(), inPlace, nullptr});
    processPair(step.effect, state.cur, out, &imagePreprocessor_, step.twin, state.curT, run.members[0].outT,
                &thumbPreprocessor_);
}

// A banded run, its twins beside it. When it ends the chain and a result is wanted (endsChain), the result's copy
// is made band by band too, from rows still in cache, into state.result.
void OVLayer::runBanded(EffectRun& run, RenderState& state, bool endsChain) {
    std::vector<RunMember>& members = run.members;
    for (RunMember& m : members) m.outT = thumbPreprocessor_.makeDummyImage();
    size_t twinsDone = 0;
    bool everyPass = true;
    if (!run.later.empty()) {
        twinsDone = run.later.back();
        run.runTwins(0, twinsDone, thumbPreprocessor_);
        for (size_t k : run.later) {
            RunMember& m = members[k];
            m.pass = m.step->effect->rowPass(m.in, m.out, run.twinInput(k), &imagePreprocessor_);
            if (failLatePassesForTesting.load(std::memory_order_relaxed)) m.pass.reset();
            everyPass = everyPass && m.pass;
        }
    }
    const size_t height = size_t(state.cur->imageHeight());
    const OVImageRef& last = members.back().out;
    if (everyPass && endsChain && last->data()) {
        state.result = outputImageLike(last);
        if (state.result && (!state.result->data() || state.result->bytesPerRow() != last->bytesPerRow()))
            state.result = nullptr;
    }
    const OVImageRef& result = state.result;
    const size_t rowBytes = size_t(last->bytesPerRow());
    auto mainWork = [&] {
        const size_t band = bandRowsForWidth(size_t(state.cur->imageWidth()));
        tbb::parallel_for(tbb::blocked_range<size_t>(0, height, band), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t y0 = r.begin(); y0 < r.end(); y0 += band) {
                const size_t y1 = std::min(r.end(), y0 + band);
                for (RunMember& m : members) m.pass->rows(y0, y1);
                if (result)
                    std::memcpy(reinterpret_cast<uint8_t*>(result->data()) + y0 * rowBytes,
                                reinterpret_cast<const uint8_t*>(last->data()) + y0 * rowBytes, (y1 - y0) * rowBytes);
            }
        });
    };
    if (!everyPass) {
        // A pass made late found no memory: the members one after another, that one the usual way.
        for (size_t k = 0; k < members.size(); ++k) {
            RunMember& m = members[k];
            if (m.pass) OVRunRowPass(*m.pass, height);
            else m.step->effect->processImage(m.in, m.out, run.twinInput(k), &imagePreprocessor_);
        }
        run.runTwins(twinsDone, members.size(), thumbPreprocessor_);
    } else if (state.curT && members[0].outT) {
        runBesideTwins(mainWork, [&] { run.runTwins(twinsDone, members.size(), thumbPreprocessor_); });
    } else {
        mainWork();
        run.runTwins(twinsDone, members.size(), thumbPreprocessor_);
    }
}

// The run's images in chain order: inputs nothing holds go back to the pools, held outputs become caches, and the
// last outputs become where the render stands.
void OVLayer::retireRunImages(EffectRun& run, RenderState& state) {
    for (RunMember& m : run.members) {
        OVParameterAssert(!m.out || !m.out->locked());
        if (!state.held) {
            if (!m.inPlace) imagePreprocessor_.freeDummyImage(m.in);
            thumbPreprocessor_.freeDummyImage(state.curT);
        }
        state.cur = m.out;
        state.curT = m.outT;
        state.held = m.step->hold;
        if (state.held) {
            m.step->effect->setCachedImage(m.out);
            m.step->twin->setCachedImage(m.outT);
        }
    }
}

// The drag cache keeps only the changed group's effect it sits on: the caches below it in that group go.
void OVLayer::trimDragCache() {
    if (cacheEffectIndex_ == kNone || cacheGroupIndex_ < 0 || size_t(cacheGroupIndex_) >= groups_.size()) return;
    const auto& E = groups_[size_t(cacheGroupIndex_)]->effects();
    const auto& ET = thumbnailGroups()[size_t(cacheGroupIndex_)]->effects();
    for (int64_t k = 0; k < cacheEffectIndex_ && size_t(k) < E.size(); ++k) {
        imagePreprocessor_.freeDummyImage(E[size_t(k)]->cachedImage());
        thumbPreprocessor_.freeDummyImage(ET[size_t(k)]->cachedImage());
        E[size_t(k)]->setCachedImage(nullptr);
        ET[size_t(k)]->setCachedImage(nullptr);
    }
}

// Independent copies of where the render ended, for the caller.
void OVLayer::handOutResult(const RenderState& state, OVImageRef* image, OVImageRef* thumbnail) {
    if (image) {
        if (state.result) {
            // Made from the last image while it was written; its description is taken now, when it is final.
            OVImageRef out = state.cur->copyNoData();
            if (out) {
                out->adoptData(state.result->takeData());
                keepRecentOutput(out);
            }
            *image = out;
        } else {
            *image = copyForOutput(state.cur);
        }
    }
    if (thumbnail) *thumbnail = OVEngineCopyImage(state.curT);
}

void OVLayer::processImageUsingCache(OVImageRef* image, OVImageRef* thumbnail) {
    RenderState state;
    state.cur = imagePreprocessor_.image();
    state.curT = thumbPreprocessor_.image();
    if (!state.cur) return;
    const std::vector<RenderStep> steps = planRenderSteps();
    std::chrono::steady_clock::duration inEffects{};
    lastRenderEffectTimes_.clear();
    const bool banded = allowBandedRuns.load(std::memory_order_relaxed);
    size_t s = 0;
    while (s < steps.size()) {
        if (steps[s].cached) {
            state.cur = steps[s].effect->cachedImage();
            state.curT = steps[s].twin->cachedImage();
            if (thumbPreprocessor_.image()) OVParameterAssert(nullptr != state.curT);
            state.held = true;
            ++s;
            continue;
        }
        OVParameterAssert(!state.cur->locked());
        const auto t0 = std::chrono::steady_clock::now();  // making the passes (planes, tables) counts too
        EffectRun run;
        if (banded) run = assembleBandedRun(steps, s, state);
        std::string name;
        if (run.members.empty()) {
            runSingle(steps[s], state, run);
            name = steps[s].effect->className();
        } else {
            runBanded(run, state, image && s + run.members.size() == steps.size());
            for (const RunMember& m : run.members) name += (name.empty() ? "" : " + ") + m.step->effect->className();
        }
        const auto spent = std::chrono::steady_clock::now() - t0;
        inEffects += spent;
        lastRenderEffectTimes_.emplace_back(name, std::chrono::duration<double, std::milli>(spent).count());
        retireRunImages(run, state);
        s += run.members.size();
    }
    trimDragCache();
    handOutResult(state, image, thumbnail);
    cacheGroupIndex_ = cacheEffectIndex_ = kNone;
    lastRenderEffectMilliseconds_ = std::chrono::duration<double, std::milli>(inEffects).count();
}

OVImageRef OVLayer::outputImageLike(const OVImageRef& like) {
    OVImageRef donor;
    for (auto it = recentOutputs_.begin(); it != recentOutputs_.end(); ++it) {
        // Held by this list alone: no receiver, cache or chain position refers to it any more.
        if (it->use_count() == 1 && (*it)->imageWidth() == like->imageWidth() &&
            (*it)->imageHeight() == like->imageHeight() && (*it)->bytesPerRow() == like->bytesPerRow() &&
            (*it)->data()) {
            donor = std::move(*it);
            recentOutputs_.erase(it);
            break;
        }
    }
    OVImageRef out = like->copyNoData();
    if (!out) return nullptr;
    if (donor) out->adoptData(donor->takeData());
    else if (!out->makeEmptyData()) return nullptr;
    return out;
}

void OVLayer::keepRecentOutput(const OVImageRef& out) {
    recentOutputs_.push_back(out);
    if (recentOutputs_.size() > 2) recentOutputs_.erase(recentOutputs_.begin());
}

OVImageRef OVLayer::copyForOutput(const OVImageRef& image) {
    OVImageRef donor;
    for (auto it = recentOutputs_.begin(); it != recentOutputs_.end(); ++it) {
        // Held by this list alone: no receiver, cache or chain position refers to it any more.
        if (it->use_count() == 1 && (*it)->imageWidth() == image->imageWidth() &&
            (*it)->imageHeight() == image->imageHeight()) {
            donor = std::move(*it);
            recentOutputs_.erase(it);
            break;
        }
    }
    OVImageRef out = OVEngineCopyImage(image, donor);
    if (!out) return nullptr;
    keepRecentOutput(out);
    return out;
}

OVImageRef OVLayer::processImageNoCache() {
    const OVImageRef& input = imagePreprocessor_.image();
    if (!input) return nullptr;
    OVImageRef scratch = std::move(uncachedScratch_);
    uncachedScratch_.reset();
    if (scratch && scratch.use_count() != 1) scratch.reset();
    // An effect that renders row by row reads the input and writes the chain's own image when it runs first, so the
    // input is not copied first (one full-size pass less: about 40 ms of 6 cores at 22.5 MP). Any other first
    // effect works in place on a copy, as every effect after the first does: a pass cannot fail once made, while an
    // effect that gives up (no memory) must leave its image as it found it.
    OVImageRef img = OVEngineImageLike(input, scratch);
    if (!img || !img->data()) return nullptr;
    bool filled = false;
    for (const OVGroupPtr& group : groups_) {
        if (!group->needsProcessingForData(camData_)) continue;
        for (const OVEffectPtr& effect : group->effects()) {
            // The interactive render's skip rule, so that the export shows what the preview showed.
            if (effect->bypassOnDefaultParametersForCamData(camData_) && !effect->hasChangedValues()) continue;
            if (filled) {
                effect->processImage(img, img, nullptr, &imagePreprocessor_);
            } else if (!effect->renderByRows(input, img, nullptr, &imagePreprocessor_)) {
                img = OVEngineCopyImage(input, img);
                if (!img) return nullptr;
                effect->processImage(img, img, nullptr, &imagePreprocessor_);
            }
            filled = true;
            // What the effect freed goes back to the system before the next one runs (full-size temporaries
            // taken from free heap memory would otherwise stay resident).
            OVReleaseFreeMemory();
        }
    }
    if (!filled) img = OVEngineCopyImage(input, img);
    imagePreprocessor_.resetCache();
    return img;
}

void OVLayer::resetCache() {
    loopEffects([](OVEffect* effect, OVEffect* twin) {
        effect->setCachedImage(nullptr);
        twin->setCachedImage(nullptr);
    });
    recentOutputs_.clear();
    imagePreprocessor_.resetCache();
}

}  // namespace ov
