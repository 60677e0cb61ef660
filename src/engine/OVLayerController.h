// OVLayerController: the engine root of one document: source, thumbnail and preview crop, the layer stack with
// undoable edits, the coalesced state-change notification, the render request queue, preview tiles and the
// full-size export render.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/OVChild.h"
#include "engine/OVEVWBFilter.h"
#include "engine/OVLayer.h"
#include "foundation/OVError.h"
#include "foundation/OVGeometry.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVQueue.h"

namespace ov {

class OVImage;
class OVUndoManager;
class OVLayerController;
using OVImageRef = std::shared_ptr<OVImage>;
using OVLayerControllerPtr = std::shared_ptr<OVLayerController>;

// Notifications (object: the controller; posted only while its notifications are on).
inline constexpr const char* OVLayerControllerNewImageIsSetNotification = "OVLayerControllerNewImageIsSetNotification";
inline constexpr const char* OVLayerControllerDidChangeStateNotification =
    "OVLayerControllerDidChangeStateNotification";
inline constexpr const char* OVLayerControllerLayerCountDidChangeNotification =
    "OVLayerControllerLayerCountDidChangeNotification";
inline constexpr const char* OVLayerControllerDidChangeOrientationNotification =
    "OVLayerControllerDidChangeOrientationNotification";
inline constexpr const char* OVLayerControllerClippingModeChangedNotification =
    "OVLayerControllerClippingModeChangedNotification";
inline constexpr const char* OVLayerControllerDidGenerateImagesNotification =
    "OVLayerControllerDidGenerateImagesNotification";
// User-information keys.
inline constexpr const char* OVChangedIndexKey = "OVChangedIndexKey";
inline constexpr const char* OVLayerControllerImageKey = "OVLayerControllerImageKey";
inline constexpr const char* OVLayerControllerThumbnailKey = "OVLayerControllerThumbnailKey";

// Error codes of the full-size render (domain "com.orvane.crestel").
enum : int64_t { OVRenderErrorNoImage = -1, OVRenderErrorNoResult = -2 };

// A render callback: the preview image and the thumbnail (either may be none). Runs on the main queue.
using OVRenderCallback = std::function<void(OVImageRef image, OVImageRef thumbnail)>;

class OVLayerController : public OVObject, public OVChildDelegate {
public:
    // A controller with an undo manager of its own.
    static OVLayerControllerPtr create();
    // A controller registering with the given undo manager; none (batch processing) registers nothing.
    static OVLayerControllerPtr create(std::shared_ptr<OVUndoManager> undoManager);
    ~OVLayerController() override;

    // --- Queues ---------------------------------------------------------------------------------------------
    static OVDispatchQueue& imageProcessingQueue() { return ov::imageProcessingQueue(); }
    OVDispatchQueue& queue() { return ov::imageProcessingQueue(); }
    // Serialises loading of the source's pixels; one per controller.
    OVDispatchQueue& imageLoadQueue();

    // --- Source ---------------------------------------------------------------------------------------------
    OVImageRef image() const;
    // Installs a new source: thumbnail, white level, and (on the image-processing queue) the layers' size, mask
    // and camera records. A layer already configured for a picture of another size (a document whose stored
    // layers do not match its picture) refuses the source: nothing is installed, and the answer is false with
    // the reason in *error (when given).
    bool setImage(const OVImageRef& image, OVError* error = nullptr);
    // Whether the source can be installed (see setImage); none when it can.
    std::optional<OVError> checkImageSize(const OVImage& image);
    OVImageRef thumbnail() const;
    OVImageRef cutImage() const;
    OVRect cropRect() const;
    int32_t orientation() const { return orientation_.load(); }
    // Undoable; 1..8.
    void setOrientation(int32_t orientation);

    // --- Layers -------------------------------------------------------------------------------------------
    // Bottom first. The first call makes the default layer.
    std::vector<OVLayerPtr> layers();
    OVLayerPtr addLayerAboveLayer(const OVLayerPtr& below);
    void insertCopiedLayer(const OVLayerPtr& source, const OVLayerPtr& aboveLayer);
    // Inserts directly above `aboveLayer` (at the bottom when none or not in the stack).
    void insertLayer(const OVLayerPtr& layer, const OVLayerPtr& aboveLayer, bool prepareUndo);
    // Puts the layer directly above the one at `aboveIndex` (0 <= index < count; others are refused).
    void moveLayer(const OVLayerPtr& layer, int64_t aboveIndex);
    void removeLayer(const OVLayerPtr& layer);
    void resetParameters();

    // --- Change path ----------------------------------------------------------------------------------------
    void childDidChangeState(OVChild* child) override;
    void childDidToggleModifying(OVChild* child) override {}
    // Asks for one state-change notification per burst.
    void setNeedsDisplay();
    void sliderChanged(const OVNotification& notification);
    OVRect lastChangedRect() const;
    std::shared_ptr<OVEffect> lastChangedEffect() const;
    int32_t alternateEffect() const { return alternateEffect_.load(); }
    bool isModifying() const { return isModifying_.load(); }
    OVLayerPtr layerBeingChanged() const;
    void setLayerBeingChanged(const OVLayerPtr& layer);

    // --- Overlay switches -----------------------------------------------------------------------------------
    bool showHighlightsClipping() const { return showHighlightsClipping_.load(); }
    void setShowHighlightsClipping(bool on);
    bool showShadowsClipping() const { return showShadowsClipping_.load(); }
    void setShowShadowsClipping(bool on);
    bool showAlternateMode() const { return showAlternateMode_.load(); }
    void setShowAlternateMode(bool on);
    bool showMask() const { return showMask_.load(); }
    void setShowMask(bool on) { showMask_.store(on); }

    // --- Other ----------------------------------------------------------------------------------------------
    // The controller's pre-filter (image-processing queue).
    OVEVWBFilter* evFilter();
    void setEvFilter(std::unique_ptr<OVEVWBFilter> filter);
    std::shared_ptr<OVUndoManager> undoManager() const override;
    void setUndoManager(std::shared_ptr<OVUndoManager> undoManager);
    bool shouldPostNotifications() const { return shouldPostNotifications_.load(); }
    void setShouldPostNotifications(bool on) { shouldPostNotifications_.store(on); }

    // --- Rendering ------------------------------------------------------------------------------------------
    // Main thread: queues a request (at most two wait; a third pushes out the oldest waiting one, whose callback
    // never runs). Without a source the callback runs at once with no images.
    void getOutputImages(OVRenderCallback callback);
    // One preview render (image-processing queue); both out values stay untouched without a crop.
    void getOutputImage(OVImageRef* image, OVImageRef* thumbnail);
    // The preview region (source pixels) scaled into the size; asynchronous on the image-processing queue.
    void setProcessRect(OVRect rect, OVSize fitToSize);
    // An unprocessed tile of the source (RAW sources at the camera's white balance); blocks the caller.
    OVImageRef previewTileForRect(OVRect rect, OVSize fitToSize);
    // The unprocessed preview crop, read through the image-processing queue.
    OVImageRef originalCutImage();
    // The full-size result of every enabled layer, rendered without caches; blocks the caller. False with an
    // error when there is no source or no result.
    bool getFullsizeOutputImage(OVImageRef* image, OVError* error);

    // Offered; nothing calls them and they do nothing.
    void getFullsizeOutput(OVRenderCallback callback) {}
    void displayMasksIfNeeded() {}

    size_t waitingRequestCount() const { return queuedCallbacks_.size(); }
    bool isExecutingRequest() const { return executingCallback_.has_value(); }

    // The active layer of the process (the layer coordinator installs the lookup); its mask is drawn over the
    // preview while showMask is on.
    static void setActiveLayerProvider(std::function<OVLayerPtr()> provider);

    explicit OVLayerController(std::shared_ptr<OVUndoManager> undoManager);

private:
    // getFullsizeOutputImage's render of every enabled layer on the image-processing queue, the source in export
    // mode meanwhile; the bottom layer gets its preview inputs back. None when a layer gave no result.
    OVImageRef renderFullsizeOnQueue(const OVImageRef& source);
    void startObserving();
    std::vector<OVLayerPtr> layersSnapshot();
    void executeNextRequest();
    void postNotification(const char* name, OVUserInfo userInfo = {});
    void drawOverlays(OVImageRef& running);

    mutable std::mutex stateMutex_;  // the pointer fields below, read on every thread
    OVImageRef image_;
    OVImageRef cutImage_;
    OVImageRef thumbnail_;
    OVRect cropRect_;
    bool layersMade_ = false;
    std::vector<OVLayerPtr> layers_;
    std::shared_ptr<OVEffect> lastChangedEffect_;
    OVRect lastChangedRect_;
    OVLayerPtr layerBeingChanged_;
    std::shared_ptr<OVUndoManager> undoManager_;

    std::unique_ptr<OVEVWBFilter> evFilter_;  // image-processing queue
    std::once_flag loadQueueOnce_;
    std::unique_ptr<OVDispatchQueue> imageLoadQueue_;

    // Main thread only.
    std::deque<OVRenderCallback> queuedCallbacks_;
    std::optional<OVRenderCallback> executingCallback_;

    std::atomic<bool> isModifying_{false};
    std::atomic<int32_t> alternateEffect_{0};
    std::atomic<bool> showShadowsClipping_{false}, showHighlightsClipping_{false};
    std::atomic<bool> showAlternateMode_{false}, showMask_{false};
    std::atomic<bool> shouldPostNotifications_{true};
    std::atomic<int32_t> orientation_{1};
    // One per controller, so a controller with notifications off never swallows another's update.
    std::atomic<bool> notificationPending_{false};
    OVNotificationToken sliderToken_ = 0;
};

}  // namespace ov
