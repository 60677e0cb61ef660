// OVLayerController: source installation, layer stack edits with undo, the change path and its coalesced
// notification, the drag-state handler, the render request queue, preview renders, tiles and the full-size render.
#include "engine/OVLayerController.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "engine/OVEngineSupport.h"
#include "engine/OVImage.h"
#include "engine/OVMask.h"
#include "engine/OVMaskOverlay.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVLog.h"
#include "foundation/OVLogTrace.h"
#include "foundation/OVUndoManager.h"

namespace ov {

namespace {

// The thumbnail fits into this square.
constexpr double kThumbnailSide = 500.0;

// Limits of the clipping views shown while a slider with one is dragged.
constexpr float kShadowClipLimit = 0.01f;
// The two limits serve only the view shown during a slider drag. The clipping switches outside a
// drag go through the other showClippedValues call in drawOverlays, which takes two flags and no
// limit.
constexpr float kHighlightClipLimit = 0.99f;

std::mutex gActiveLayerMutex;
std::function<OVLayerPtr()> gActiveLayerProvider;

OVLayerPtr activeLayer() {
    std::function<OVLayerPtr()> provider;
    {
        // The provider is copied under the lock and called after it is released, so a provider
        // that itself calls setActiveLayerProvider does not block on a mutex its own thread holds.
        std::lock_guard<std::mutex> lock(gActiveLayerMutex);
        provider = gActiveLayerProvider;
    }
    return provider ? provider() : nullptr;
}

OVSize sizeOf(const OVImageRef& image) {
    return image ? OVSize{double(image->imageWidth()), double(image->imageHeight())} : OVSize{};
}

// Compares by address, so two layers with equal contents stay distinct. A layer that is not in the
// stack gives -1, which callers must test before turning the result into an unsigned index.
int64_t indexIn(const std::vector<OVLayerPtr>& layers, const OVLayer* layer) {
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].get() == layer) return int64_t(i);
    return -1;
}

}  // namespace

void OVLayerController::setActiveLayerProvider(std::function<OVLayerPtr()> provider) {
    std::lock_guard<std::mutex> lock(gActiveLayerMutex);
    gActiveLayerProvider = std::move(provider);
}

// ---------------------------------------------------------------------------------------------------------------
// Life

OVLayerController::OVLayerController(std::shared_ptr<OVUndoManager> undoManager)
    : undoManager_(std::move(undoManager)) {}

OVLayerControllerPtr OVLayerController::create() { return create(std::make_shared<OVUndoManager>()); }

OVLayerControllerPtr OVLayerController::create(std::shared_ptr<OVUndoManager> undoManager) {
    auto controller = std::make_shared<OVLayerController>(std::move(undoManager));
    controller->startObserving();
    return controller;
}

void OVLayerController::startObserving() {
    // shared_from_this works only once a shared_ptr owns the controller, which is why create calls
    // this after make_shared and the constructor does not. The observer holds a weak reference, so
    // the subscription does not keep the controller alive.
    std::weak_ptr<OVLayerController> self = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
    sliderToken_ = OVNotificationCenter::defaultCenter().addObserver(
        OVSliderDidChangeStateNotification, nullptr,
        [self](const OVNotification& n) {
            if (auto c = self.lock()) c->sliderChanged(n);
        },
        self);
}

OVLayerController::~OVLayerController() {
    // The token is zero when startObserving has not run, as for a controller constructed without
    // create.
    if (sliderToken_) OVNotificationCenter::defaultCenter().removeObserver(sliderToken_);
}

OVDispatchQueue& OVLayerController::imageLoadQueue() {
    // Tiles may ask for this queue from several threads at once, so its creation goes through
    // call_once and every caller gets the same queue.
    std::call_once(loadQueueOnce_, [&] { imageLoadQueue_ = std::make_unique<OVDispatchQueue>("ilq"); });
    return *imageLoadQueue_;
}

std::shared_ptr<OVUndoManager> OVLayerController::undoManager() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return undoManager_;
}

void OVLayerController::setUndoManager(std::shared_ptr<OVUndoManager> undoManager) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    undoManager_ = std::move(undoManager);
}

OVEVWBFilter* OVLayerController::evFilter() {
    // Made on first use without a lock. The calls in this file run on the image-processing queue,
    // and setEvFilter swaps the filter there too, so a call from another thread could race with
    // both. After setEvFilter(nullptr) the next call makes a fresh filter.
    if (!evFilter_) evFilter_ = std::make_unique<OVEVWBFilter>();
    return evFilter_.get();
}

void OVLayerController::setEvFilter(std::unique_ptr<OVEVWBFilter> filter) {
    runSynchronouslyOnImageProcessingQueue([&] { evFilter_ = std::move(filter); });
}

void OVLayerController::postNotification(const char* name, OVUserInfo userInfo) {
    // With notifications switched off the event is dropped, not kept for later. Render callbacks
    // do not pass through here, so they are still called.
    if (!shouldPostNotifications()) return;
    OVNotificationCenter::defaultCenter().post(name, shared_from_this(), std::move(userInfo));
}

// ---------------------------------------------------------------------------------------------------------------
// Source

OVImageRef OVLayerController::image() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return image_;
}

OVImageRef OVLayerController::thumbnail() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return thumbnail_;
}

OVImageRef OVLayerController::cutImage() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return cutImage_;
}

OVRect OVLayerController::cropRect() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return cropRect_;
}

std::optional<OVError> OVLayerController::checkImageSize(const OVImage& image) {
    const double w = double(image.imageWidth()), h = double(image.imageHeight());
    // Reads the snapshot and not layers(), so that a mere check does not create the default layer.
    // A stored size of 0 x 0 marks a layer not yet configured and fits any picture; any other size
    // must match in both dimensions. The first mismatch decides the result.
    for (const OVLayerPtr& layer : layersSnapshot()) {
        const OVSize size = layer->originalSize();
        if ((size.width == 0 && size.height == 0) || (size.width == w && size.height == h)) continue;
        char text[256];
        std::snprintf(text, sizeof text,
                      "The document's layers were made for a picture of %.0f x %.0f pixels, but its picture is "
                      "%.0f x %.0f pixels.",
                      size.width, size.height, w, h);
        return OVError(kOVErrorDomainCrestel, -1, text);
    }
    return std::nullopt;
}

bool OVLayerController::setImage(const OVImageRef& image, OVError* error) {
    OVParameterAssert(image != nullptr);
    if (!image) return false;
    // Checked before anything is made: a mask of a stored size is allocated when first asked for.
    if (auto refused = checkImageSize(*image)) {
        OVLog("%s", refused->localizedDescription.c_str());
        if (error) *error = *refused;
        return false;
    }
    const double w = double(image->imageWidth()), h = double(image->imageHeight());
    // The smaller ratio makes both sides fit. A 4000 x 3000 picture gives min(0.125, 0.167) =
    // 0.125 and is scaled down. A 400 x 300 picture gives min(1.25, 1.67) = 1.25, so it is not
    // enlarged but copied, and the thumbnail is then an image separate from the source.
    const double scale = std::min(kThumbnailSide / w, kThumbnailSide / h);
    OVImageRef thumb =
        scale < 1.0 ? image->OVImageConstrainedToSize(OVSize{kThumbnailSide, kThumbnailSide}) : image->copy();
    // Layers, masks and caches live on the image-processing queue, where a render may be running.
    runSynchronouslyOnImageProcessingQueue([&] {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            image_ = image;
            thumbnail_ = thumb;
        }
        // The scale is calculated from the new thumbnail before the white level is read, since
        // that level is handed to every layer below.
        OVEVWBFilter* filter = evFilter();
        filter->calculateScaleWithImage(thumb);
        const float whiteLevel = filter->whiteLevel();
        CamData cam;
        image->getCamData(&cam);
        const CamData neutral = OVNeutralCamData();
        // layers() may create the default layer here. That works inside this block because image_
        // is already set and the state lock has been released: insertLayer finds the source, and
        // takes the same non-recursive mutex itself.
        const std::vector<OVLayerPtr> stack = layers();
        for (size_t i = 0; i < stack.size(); ++i) {
            const OVLayerPtr& layer = stack[i];
            const OVSize size = layer->originalSize();
            // Only a layer without a size takes the picture's size and gets a mask in first-layer
            // mode. Layers that came with a size passed checkImageSize and keep the mask they
            // hold. The size must be set before mask() is called, because a layer without one has
            // no mask to give.
            if (size.width == 0 && size.height == 0) {
                layer->configureWithSize(OVSize{w, h});
                if (auto mask = layer->mask()) mask->setFirstLayerMode(true);
            }
            if (auto mask = layer->mask()) mask->setOriginalImage(image);
            // Only the bottom layer works on the source's own pixels, so it alone gets the
            // source's camera record. The layers above receive the output of the layer below and
            // get the neutral record.
            layer->prepareForCamData(i == 0 ? cam : neutral);
            layer->setWhiteLevel(whiteLevel);
            // Inputs and caches made from the previous source are no longer valid.
            layer->resetCache();
        }
    });
    postNotification(OVLayerControllerNewImageIsSetNotification);
    return true;
}

void OVLayerController::setOrientation(int32_t orientation) {
    OVParameterAssert(orientation >= 1 && orientation <= 8);
    if (orientation < 1 || orientation > 8) return;
    const int32_t old = orientation_.load();
    if (orientation == old) return;
    // Registered before the value changes, with the old value captured. Going from 1 to 6 stores a
    // step back to 1; running that step calls this method again, which registers the step back to
    // 6, and so gives redo.
    if (auto undo = undoManager()) {
        std::weak_ptr<OVLayerController> self = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
        undo->registerUndo(this, [self, old] {
            if (auto c = self.lock()) c->setOrientation(old);
        });
    }
    orientation_.store(orientation);
    if (OVImageRef source = image())
        runSynchronouslyOnImageProcessingQueue([&] { source->setOrientation(orientation); });
    postNotification(OVLayerControllerDidChangeOrientationNotification);
}

// ---------------------------------------------------------------------------------------------------------------
// Layers

std::vector<OVLayerPtr> OVLayerController::layers() {
    {
        // The lock must end with this block: insertLayer locks the same mutex, and a std::mutex
        // must not be locked twice by one thread. The flag records that the stack was set up once,
        // so a stack emptied later stays empty and gets no new default layer.
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (layersMade_) return layers_;
        layersMade_ = true;
    }
    insertLayer(OVLayer::bexleyLayer(), nullptr, false);
    return layersSnapshot();
}

std::vector<OVLayerPtr> OVLayerController::layersSnapshot() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return layers_;
}

OVLayerPtr OVLayerController::addLayerAboveLayer(const OVLayerPtr& below) {
    OVLayerPtr layer = OVLayer::bexleyLayer();
    insertLayer(layer, below, true);
    return layer;
}

void OVLayerController::insertCopiedLayer(const OVLayerPtr& source, const OVLayerPtr& aboveLayer) {
    if (!source) return;
    OVLayerPtr copy = source->copy();
    // A copied layer starts with a zeroed camera record, so its effects are told the neutral one
    // before it joins the stack.
    copy->prepareForCamData(OVNeutralCamData());
    // The name also matters to insertLayer, which configures only nameless layers. With a name
    // set, the copy keeps the size and mask it took from its source.
    copy->setName(source->name() + " copy");
    insertLayer(copy, aboveLayer, true);
    // insertLayer posts only the layer-count notification. This reports a change at the first
    // effect of the first group, and comes after the insertion because the layer gets its parent
    // there.
    if (!copy->groups().empty()) copy->groupDidChangeEffectAtIndex(copy->groups().front().get(), int64_t(0));
}

void OVLayerController::insertLayer(const OVLayerPtr& layer, const OVLayerPtr& aboveLayer, bool prepareUndo) {
    OVParameterAssert(layer != nullptr);
    if (!layer) return;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Set for every insertion, so that a layer put in before anyone has called layers(), for
        // example by a document being opened, is not joined by a default layer later.
        layersMade_ = true;
    }
    size_t inserted = 0;
    auto self = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
    runSynchronouslyOnImageProcessingQueue([&] {
        layer->setParent(self);
        const OVImageRef source = image();
        // The whole edit works on a copy of the stack and publishes it at the end. Edits run on
        // the image-processing queue, so none can come between the read and the write, and a
        // reader holding only the state lock sees either the old stack or the new one.
        std::vector<OVLayerPtr> stack = layersSnapshot();
        // An empty name marks a brand-new layer, the only kind configured here. Copies and layers
        // brought back by undo already have a name and keep their size, values and mask. The
        // number is the stack size before insertion, so the first layer gets 0 and the next one 1.
        if (layer->name().empty()) {
            char name[256];
            std::snprintf(name, sizeof name, "%s %lu", OVEngineLocalizedString("Layer", "Layer").c_str(),
                          static_cast<unsigned long>(stack.size()));
            layer->setName(name);
            if (source) {
                layer->configureWithSize(sizeOf(source));
                if (auto mask = layer->mask()) mask->setFirstLayerMode(true);
                // A layer that becomes the bottom one develops the source's own camera record.
                CamData cam = OVNeutralCamData();
                if (stack.empty()) source->getCamData(&cam);
                layer->prepareForCamData(cam);
                layer->setWhiteLevel(evFilter()->whiteLevel());
            }
        }
        // Without a source (a document being decoded) no mask is made from a stored size before setImage has
        // checked that size against the picture.
        if (source)
            if (auto mask = layer->mask()) mask->setOriginalImage(source);
        const int64_t below = aboveLayer ? indexIn(stack, aboveLayer.get()) : -1;
        // In the stack A, B, C, inserting above B gives below = 1 and inserted = 2, hence A, B,
        // new, C. With no aboveLayer, or one that has left the stack, below is -1 and the layer
        // goes to the bottom.
        inserted = below >= 0 ? size_t(below + 1) : 0;
        stack.insert(stack.begin() + ptrdiff_t(inserted), layer);
        // The new layer and all above it get a different input now, so their caches and held
        // inputs go. The new layer is included because one restored by undo may still hold results
        // from its former place. Layers below keep theirs.
        for (size_t i = inserted; i < stack.size(); ++i) stack[i]->resetCache();
        // The lock is taken only for the swap. It cannot start earlier in this block, because
        // image() and layersSnapshot() lock the same mutex.
        std::lock_guard<std::mutex> lock(stateMutex_);
        layers_ = std::move(stack);
    });
    if (prepareUndo) {
        if (auto undo = undoManager()) {
            std::weak_ptr<OVLayerController> weak = self;
            // removeLayer registers an insertion in its turn, so undo and redo keep handing over
            // to each other. The closure owns the layer, which keeps its values and mask alive
            // while it is out of the stack.
            undo->registerUndo(this, [weak, layer] {
                if (auto c = weak.lock()) c->removeLayer(layer);
            });
        }
    }
    postNotification(OVLayerControllerLayerCountDidChangeNotification, {{OVChangedIndexKey, uint64_t(inserted)}});
}

void OVLayerController::moveLayer(const OVLayerPtr& layer, int64_t aboveIndex) {
    const int64_t count = int64_t(layersSnapshot().size());
    OVParameterAssert(aboveIndex >= 0 && aboveIndex < count);
    if (aboveIndex < 0 || aboveIndex >= count || !layer) return;
    bool moved = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        std::vector<OVLayerPtr> stack = layersSnapshot();
        const int64_t current = indexIn(stack, layer.get());
        OVParameterAssert(current >= 0);
        // The range is checked again here because the count above was read before this block got
        // its turn on the queue, and another edit may have changed the stack since.
        if (current < 0 || aboveIndex >= int64_t(stack.size())) return;
        // Indices count with the moving layer still in place: insert above the target, then drop the old place.
        stack.insert(stack.begin() + ptrdiff_t(aboveIndex + 1), layer);
        // In A, B, C, D, moving A above index 2 gives A, B, C, A, D; the old place is still 0, and
        // the result is B, C, A, D. Moving D above index 0 gives A, D, B, C, D; the insertion
        // pushed the old place from 3 to 4, hence the + 1, and the result is A, D, B, C.
        stack.erase(stack.begin() + ptrdiff_t(current > aboveIndex ? current + 1 : current));
        // Every layer from the lowest place that changed upwards now sees another input.
        const size_t lowest = size_t(std::min(current, aboveIndex + 1));
        // Moving A in the first example above gives lowest = min(0, 3) = 0, so every layer is
        // reset. Moving D gives min(3, 1) = 1, so A keeps its caches. The stack has its final
        // order by now, so the index counts in the new arrangement.
        for (size_t i = lowest; i < stack.size(); ++i) stack[i]->resetCache();
        std::lock_guard<std::mutex> lock(stateMutex_);
        layers_ = std::move(stack);
        moved = true;
    });
    if (moved) setNeedsDisplay();
}

void OVLayerController::removeLayer(const OVLayerPtr& layer) {
    if (!layer) return;
    int64_t index = -1;
    OVLayerPtr below;
    // Through the synchronous entry, so that removal may also be asked for from the queue itself.
    runSynchronouslyOnImageProcessingQueue([&] {
        std::vector<OVLayerPtr> stack = layersSnapshot();
        index = indexIn(stack, layer.get());
        if (index < 0) return;
        // The undo closure below can keep the removed layer alive, so it is detached from the
        // controller here. insertLayer sets the parent again if the layer comes back.
        layer->clearParent();
        // The neighbour below is remembered instead of the index, so that undo finds the right
        // place even if layers further down have changed. For the bottom layer it stays null,
        // which insertLayer takes as the bottom position.
        if (index > 0) below = stack[size_t(index - 1)];
        for (size_t i = size_t(index); i < stack.size(); ++i) stack[i]->resetCache();
        stack.erase(stack.begin() + ptrdiff_t(index));
        std::lock_guard<std::mutex> lock(stateMutex_);
        layers_ = std::move(stack);
    });
    OVParameterAssert(index >= 0);
    if (index < 0) return;
    setNeedsDisplay();
    if (auto undo = undoManager()) {
        std::weak_ptr<OVLayerController> weak = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
        undo->registerUndo(this, [weak, layer, below] {
            if (auto c = weak.lock()) c->insertLayer(layer, below, true);
        });
    }
    // The value is the index of the layer just below the removed one, so removing the bottom layer
    // reports -1. It is stored as a signed number for that reason, while insertLayer stores an
    // unsigned one.
    postNotification(OVLayerControllerLayerCountDidChangeNotification, {{OVChangedIndexKey, int64_t(index - 1)}});
}

void OVLayerController::resetParameters() {
    // Only parameter values go back to their defaults, through the undoable setter. Masks, layer
    // order, names and the enabled flags are not touched.
    for (const OVLayerPtr& layer : layers())
        for (const OVGroupPtr& group : layer->groups())
            for (const OVParameterPtr& p : group->parameters()) p->setUndoableValue(p->defaultValue());
}

// ---------------------------------------------------------------------------------------------------------------
// Change path

void OVLayerController::childDidChangeState(OVChild* child) {
    auto* layer = dynamic_cast<OVLayer*>(child);
    OVParameterAssert(layer != nullptr);
    if (!layer) return;
    std::shared_ptr<OVEffect> effect = layer->lastChangedEffect();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        lastChangedEffect_ = effect;
        lastChangedRect_ = layer->lastChangedRect();
    }
    // Kept beside the effect so that drawOverlays and setShowAlternateMode can test the kind
    // without it. Zero stands for no alternate view.
    alternateEffect_.store(effect ? effect->alternateEffect() : 0);
    auto self = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
    std::weak_ptr<OVLayer> changed = std::dynamic_pointer_cast<OVLayer>(layer->shared_from_this());
    // The task holds the controller strongly, so it survives until the reset is done, but the
    // layer only weakly. It is queued before the display request, so that a render asked for in
    // answer to the notification comes after the reset.
    imageProcessingQueue().async([self, changed] {
        auto target = changed.lock();
        const std::vector<OVLayerPtr> stack = self->layersSnapshot();
        // Walks from the top down to the changed layer and resets those above it, since their
        // input is about to change. The changed layer is left alone: it keeps its input, and its
        // own prepareForProcess drops just the stale caches. If the layer is gone or no longer in
        // the stack, nothing matches and every layer is reset.
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (*it == target) break;
            (*it)->resetCache();
        }
    });
    setNeedsDisplay();
}

void OVLayerController::setNeedsDisplay() {
    // Several calls before the main queue runs give one notification. Three changes in a row queue
    // three tasks; the first takes the flag and posts, and the other two find it cleared and
    // return. The flag is cleared before posting, so a change made by an observer queues a new
    // notification.
    notificationPending_.store(true);
    std::weak_ptr<OVLayerController> weak = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
    OVMainQueue::async([weak] {
        auto self = weak.lock();
        if (!self || !self->notificationPending_.exchange(false)) return;
        self->postNotification(OVLayerControllerDidChangeStateNotification);
    });
}

void OVLayerController::sliderChanged(const OVNotification& notification) {
    auto* holder = dynamic_cast<OVRepresentedObjectHolder*>(notification.object.get());
    if (!holder) return;
    auto parameter = std::dynamic_pointer_cast<OVParameter>(holder->representedObject());
    if (!parameter) return;
    double state = 0;
    OVUserInfoNumber(notification.userInfo, OVSliderStateKey, &state);
    const bool starts = state == OVSliderGestureDidBegin;
    // Only the begin state sets the flag; every other state the slider reports clears it, even
    // with the alternate mode off, when the rest of the method is skipped.
    isModifying_.store(starts);
    if (!showAlternateMode()) return;
    auto self = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
    const bool ends = state == OVSliderGestureDidEnd;
    // The effect's alternate image is used by renders, so it is switched on the image-processing
    // queue. At the start the effect is told which parameter to keep an image for, otherwise none.
    // At the end the display is refreshed, which replaces the drag view with the normal one.
    imageProcessingQueue().async([self, parameter, starts, ends] {
        if (auto effect = self->lastChangedEffect())
            effect->keepAlternateImageForParameter(starts ? parameter : nullptr);
        if (ends) {
            self->isModifying_.store(false);
            self->setNeedsDisplay();
        }
    });
}

OVRect OVLayerController::lastChangedRect() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return lastChangedRect_;
}

std::shared_ptr<OVEffect> OVLayerController::lastChangedEffect() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return lastChangedEffect_;
}

OVLayerPtr OVLayerController::layerBeingChanged() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return layerBeingChanged_;
}

void OVLayerController::setLayerBeingChanged(const OVLayerPtr& layer) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    layerBeingChanged_ = layer;
}

void OVLayerController::setShowHighlightsClipping(bool on) {
    showHighlightsClipping_.store(on);
    postNotification(OVLayerControllerClippingModeChangedNotification);
}

void OVLayerController::setShowShadowsClipping(bool on) {
    showShadowsClipping_.store(on);
    postNotification(OVLayerControllerClippingModeChangedNotification);
}

void OVLayerController::setShowAlternateMode(bool on) {
    showAlternateMode_.store(on);
    // Redraws only when the switch can alter the picture: drawOverlays shows the alternate view
    // under the same conditions, a drag in progress and an effect that has such a view.
    if (isModifying() && alternateEffect() != 0) setNeedsDisplay();
}

// ---------------------------------------------------------------------------------------------------------------
// Render requests (main thread)

void OVLayerController::getOutputImages(OVRenderCallback callback) {
    // At most one request runs and two wait. With five quick requests, 1 runs while 2 and 3 wait;
    // 4 pushes out 2, and 5 pushes out 3. The callback of a request pushed out is not called, so a
    // caller must not count on an answer to each request.
    if (queuedCallbacks_.size() >= 2) queuedCallbacks_.pop_front();
    queuedCallbacks_.push_back(std::move(callback));
    executeNextRequest();
}

void OVLayerController::executeNextRequest() {
    // A set executingCallback_ marks a render in progress and stops a second one from starting.
    // Without a source the callback gets two nulls at once and the loop goes on to the next
    // request. The queue and the marker have no lock, so this must stay on the main thread.
    while (!executingCallback_ && !queuedCallbacks_.empty()) {
        executingCallback_ = std::move(queuedCallbacks_.front());
        queuedCallbacks_.pop_front();
        if (!image()) {
            OVRenderCallback callback = std::move(*executingCallback_);
            executingCallback_.reset();
            if (callback) callback(nullptr, nullptr);
            continue;
        }
        auto self = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
        imageProcessingQueue().async([self] {
            auto result = std::make_shared<std::pair<OVImageRef, OVImageRef>>();
            self->getOutputImage(&result->first, &result->second);
            OVMainQueue::async([self, result] {
                OVUserInfo info;
                if (result->first) info[OVLayerControllerImageKey] = std::shared_ptr<OVObject>(result->first);
                if (result->second) info[OVLayerControllerThumbnailKey] = std::shared_ptr<OVObject>(result->second);
                self->postNotification(OVLayerControllerDidGenerateImagesNotification, std::move(info));
                // The callback is moved out and the marker cleared before the call, so the
                // callback may itself ask for another render. That request can start at once, and
                // the executeNextRequest that follows then finds it running and does nothing.
                OVRenderCallback callback = self->executingCallback_ ? std::move(*self->executingCallback_) : nullptr;
                self->executingCallback_.reset();
                if (callback) callback(result->first, result->second);
                self->executeNextRequest();
            });
        });
        return;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Preview render (image-processing queue)

void OVLayerController::getOutputImage(OVImageRef* image, OVImageRef* thumbnail) {
    OVImageRef cut, thumb, source;
    OVRect crop;
    OVLayerPtr beingChanged;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        cut = cutImage_;
        thumb = thumbnail_;
        source = image_;
        crop = cropRect_;
        beingChanged = layerBeingChanged_;
    }
    // Without a crop there is nothing to render, and the caller's two references are left as they
    // were.
    if (!cut) return;
    const std::vector<OVLayerPtr> stack = layersSnapshot();
    // Renders end at the layer whose mask is being painted, when there is one.
    size_t end = stack.size();
    if (beingChanged) {
        const int64_t i = indexIn(stack, beingChanged.get());
        if (i >= 0) end = size_t(i + 1);
    }
    // Start above the highest enabled layer that still holds its input.
    OVImageRef running, runningT;
    size_t start = 0;
    // A layer gives an image only if it still holds its input, and resetCache drops that. After a
    // change in layer 1 of four, layers 3 and 2 were reset and give nothing, while layer 1 renders
    // from its input and valid caches. So start becomes 2, and layer 0 is not run at all. If no
    // layer answers, the chain begins at the crop.
    for (size_t i = end; i-- > 0;) {
        const OVLayerPtr& layer = stack[i];
        if (!layer->enabled()) continue;
        layer->prepareForProcess();
        OVImageRef out, outT;
        layer->getOutputImage(&out, &outT);
        if (out) {
            running = out;
            runningT = outT;
            start = i + 1;
            break;
        }
    }
    if (!running) {
        running = cut;
        runningT = thumb;
    }
    const OVSize sourceSize = sizeOf(source);
    for (size_t i = start; i < end; ++i) {
        const OVLayerPtr& layer = stack[i];
        if (!layer->enabled()) continue;
        // prepareForProcess comes first, so that the last change is turned into cache indices
        // before the new input arrives and clears the main tree's caches. Each output then serves
        // as the next layer's input, in full size and as thumbnail.
        layer->prepareForProcess();
        layer->setInputImage(running, sourceSize, crop);
        layer->setThumbnail(runningT);
        OVImageRef out, outT;
        layer->getOutputImage(&out, &outT);
        running = out;
        runningT = outT;
    }
    // The result is drawn into and handed out: never the controller's own crop or thumbnail.
    if (running == cut) running = OVEngineCopyImage(cut);
    if (runningT && runningT == thumb) runningT = OVEngineCopyImage(thumb);
    if (running) drawOverlays(running);
    if (image) *image = running;
    if (thumbnail) *thumbnail = runningT;
}

void OVLayerController::drawOverlays(OVImageRef& running) {
    if (showMask()) {
        if (OVLayerPtr active = activeLayer()) {
            // The mask is drawn first, into the rendered pixels. If an effect's alternate image
            // replaces the picture below, the mask is not in it.
            if (auto mask = active->mask()) OVShowMaskEffect::showMask(mask, running, sizeOf(image()), cropRect());
        }
    }
    std::shared_ptr<OVEffect> effect = lastChangedEffect();
    const int32_t kind = alternateEffect();
    if (isModifying() && kind != 0 && showAlternateMode()) {
        if (effect && effect->alternateEffect() == OVAlternateEffectAlternateImage) {
            if (OVImageRef alternate = effect->alternateImage()) {
                // The effect keeps its alternate image, so a copy is handed out. If the copy
                // fails, or the effect has no such image yet, the normal render stays.
                if (OVImageRef shown = alternate->copy()) running = shown;
            }
        } else {
            OVShowMaskEffect::showClippedValues(running, kind == OVAlternateEffectHighlightClipping
                                                             ? kHighlightClipLimit
                                                             : kShadowClipLimit);
        }
        // During such a drag the view belongs to the slider, so the general clipping switches are
        // not applied on top of it.
        return;
    }
    OVShowMaskEffect::showClippedValues(running, showHighlightsClipping(), showShadowsClipping());
}

void OVLayerController::setProcessRect(OVRect rect, OVSize fitToSize) {
    auto self = std::dynamic_pointer_cast<OVLayerController>(shared_from_this());
    imageProcessingQueue().async([self, rect, fitToSize] {
        OVImageRef cut;
        const OVImageRef source = self->image();
        if (!(rect == OVRect()) && source) {
            // This waits on the load queue from the image-processing queue. Work on the load queue
            // must therefore not wait for the image-processing queue, or both would stand still.
            self->imageLoadQueue().sync([&] { source->load(); });
            cut = source->OVImageFromRect(rect, fitToSize, true);
        }
        {
            std::lock_guard<std::mutex> lock(self->stateMutex_);
            self->cropRect_ = rect;
            self->cutImage_ = cut;
        }
        // Every layer's input came from the old crop, directly or through the layers below, so all
        // are reset, disabled ones included. An empty rectangle leaves no crop, and getOutputImage
        // then renders nothing.
        for (const OVLayerPtr& layer : self->layersSnapshot()) layer->resetCache();
    });
}

OVImageRef OVLayerController::previewTileForRect(OVRect rect, OVSize fitToSize) {
    const OVImageRef source = image();
    if (!source) return nullptr;
    imageLoadQueue().sync([&] { source->load(); });
    // An ordinary source's pixels never change while it is installed (renders read it and write elsewhere; only a
    // RAW source is raised in place to export mode and back), so its tiles are cut on the calling thread: the
    // canvas's tile threads never wait behind a render or a full-size export on the image-processing queue.
    if (!OVCamDataIsRaw(source->camData()))
        return source->data() ? source->OVImageFromRect(rect, fitToSize, true) : nullptr;
    OVImageRef tile;
    runSynchronouslyOnImageProcessingQueue([&] {
        tile = source->OVImageFromRect(rect, fitToSize, true);
        if (tile && OVCamDataIsRaw(tile->camData())) {
            CamData cam = tile->camData();
            // Developed in place, which is possible because the tile is a cut of its own and not
            // the source. It uses the camera's default temperature and green, so the tile shows
            // the picture without the layers' adjustments.
            evFilter()->filterRawImage(tile, tile, cam.default_temperature, cam.default_green, 1.0f);
        }
    });
    return tile;
}

OVImageRef OVLayerController::originalCutImage() {
    OVImageRef copy;
    // The crop is replaced on the queue, so it is read there.
    runSynchronouslyOnImageProcessingQueue([&] {
        const OVImageRef cut = cutImage();
        if (!cut) return;
        // The development below writes into its image, and the layers may still use the stored
        // crop as their input, so it works on a copy.
        copy = OVEngineCopyImage(cut);
        if (copy && OVCamDataIsRaw(copy->camData())) {
            CamData cam = copy->camData();
            evFilter()->filterRawImage(copy, copy, cam.default_temperature, cam.default_green, 1.0f);
        }
    });
    return copy;
}

// ---------------------------------------------------------------------------------------------------------------
// Full-size render

namespace {

// The previews' caches, scratch pools and results of every layer the export re-renders go first (the render drops
// them anyway, layer by layer), so that their memory is handed back before the first full-size image is made.
void dropPreviewMemory(const std::vector<OVLayerPtr>& stack) {
    for (const OVLayerPtr& layer : stack) {
        // Disabled layers are skipped because the export does not render them either; their caches
        // stay as they are.
        if (!layer->enabled()) continue;
        layer->setThumbnail(nullptr);
        layer->resetCache();
    }
}

// The stack's layers one after another, each uncached on the whole of the one below's output.
struct FullsizeRun {
    OVImageRef source;  // the controller's image, in export mode meanwhile
    OVImageRef running;  // the output of the last layer rendered (the source before the first)
    OVImageRef spare;  // an intermediate result nobody holds any more; the next layer copies its input into it
    size_t done = 0;

    // Renders the layer on `running` and makes its output the new `running`.
    void renderLayer(OVLayer& layer) {
        // With the cache off, getOutputImage takes the uncached path, which works on one copy of
        // the input and drops the input afterwards. The flag is switched back on at the end, also
        // when the layer gave no image, so that previews use caches again.
        layer.setKeepCache(false);
        layer.setThumbnail(nullptr);
        const OVSize size = sizeOf(running);
        layer.setInputImage(running, size, OVRect(0, 0, size.width, size.height));
        layer.setUncachedScratch(std::move(spare));
        // setUncachedScratch takes a const reference, so the std::move above moves nothing and
        // spare still shares the image. Without this reset the scratch would have a second owner,
        // although it must be an image that nothing else holds.
        spare.reset();
        OVImageRef output;
        layer.getOutputImage(&output, nullptr);
        OVImageRef previous = std::move(running);
        running = output;
        // The first layer's input is the source and is left out. The second turns O1 into O2; O1
        // then has a single owner and becomes the spare, into which the third layer copies O2. So
        // two intermediate images can take turns, however many layers there are. A layer that
        // returned its own input would give a count of 2, and the image would not be reused.
        if (previous != source && previous.use_count() == 1) spare = std::move(previous);
        layer.setKeepCache(true);
    }
};

// Why a full-size render gave no image.
OVError fullsizeRenderError(bool hadSource) {
    return hadSource ? OVError(kOVErrorDomainCrestel, OVRenderErrorNoResult,
                               OVEngineLocalizedString("The image could not be rendered.",
                                                       "The image could not be rendered."))
                     : OVError(kOVErrorDomainCrestel, OVRenderErrorNoImage,
                               OVEngineLocalizedString("There is no image to render.", "There is no image to render."));
}

}  // namespace

OVImageRef OVLayerController::renderFullsizeOnQueue(const OVImageRef& source) {
    // The preview inputs are read here so that the bottom enabled layer can get them back after
    // its export render has dropped its own.
    const OVImageRef thumb = thumbnail();
    const OVImageRef cut = cutImage();
    const OVRect crop = cropRect();
    const std::vector<OVLayerPtr> stack = layersSnapshot();
    dropPreviewMemory(stack);
    // Full-size temporaries go back to the system as soon as they are freed.
    OVLargeRenderAllocatorScope allocatorScope;
    // Raises the controller's own image in place, so previews must not read it until it is
    // converted back. Running on the image-processing queue keeps renders out in the meantime.
    source->convertToExportMode();
    FullsizeRun run{source, source, nullptr};
    bool first = true;
    for (const OVLayerPtr& layer : stack) {
        if (!layer->enabled()) continue;
        run.renderLayer(*layer);
        ++run.done;
        OVLogTrace("Progress: %f", double(run.done) / double(stack.size()));
        if (first) {
            first = false;
            // The bottom layer gets its preview inputs back, so the next preview starts from it.
            layer->setThumbnail(thumb);
            // The next preview finds this layer as the highest one with an input and renders
            // upwards from it, since the others dropped theirs during the export.
            layer->setInputImage(cut, sizeOf(run.running), crop);
        }
        // A layer without a result ends the loop but not the method, so the conversion back to
        // preview mode still runs.
        if (!run.running) break;
    }
    // With every layer disabled the result is a copy of the source taken in export mode, never the source.
    if (run.running == source) run.running = OVEngineCopyImage(source);
    // Every way through the method has to reach this line, so an early return must not be added
    // after convertToExportMode.
    source->convertToPreviewMode();
    return run.running;
}

bool OVLayerController::getFullsizeOutputImage(OVImageRef* out, OVError* error) {
    OVImageRef result;
    bool hadSource = false;
    // A source whose pixels are not loaded counts as no source. hadSource keeps the two failures
    // apart: false gives the error for no image, and true with an empty result gives the one for a
    // failed render. In both cases out is set to null.
    runSynchronouslyOnImageProcessingQueue([&] {
        const OVImageRef source = image();
        if (!source || !source->data()) return;
        hadSource = true;
        result = renderFullsizeOnQueue(source);
    });
    if (!hadSource || !result) {
        if (error) *error = fullsizeRenderError(hadSource);
        if (out) *out = nullptr;
        return false;
    }
    if (out) *out = result;
    return true;
}

}  // namespace ov
