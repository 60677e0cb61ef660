// OVMask: a layer mask of three byte planes (committed, current stroke, shown blend), its brush and gradient
// strokes, whole-mask commands, undo of the touched rectangle, snapshots and copies.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVGeometry.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObject.h"

namespace ov {

class OVImage;
class OVUndoManager;
using OVImageRef = std::shared_ptr<OVImage>;
class OVMask;
using OVMaskRef = std::shared_ptr<OVMask>;

// Posted on the main queue with the mask as object after every visible change. Brush updates add "rect": the
// stroke's dirty box (minX, minY, width, height) in mask pixels with rows from the top.
inline constexpr const char* OVMaskDidChangeNotification = "OVMaskDidChangeNotification";

// The "rect" of a mask change notification (its last user-information value), or the zero rectangle.
OVRect OVMaskChangedRect(const OVNotification& notification);

// A half-open pixel box [minX, maxX) x [minY, maxY), rows from the top.
struct OVMaskBox {
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = 0, maxY = 0;
    bool isEmpty() const { return maxX <= minX || maxY <= minY; }
    bool operator==(const OVMaskBox&) const = default;
};

// An 8-bit grey picture without alpha, rows from the top (the layers panel's mask thumbnail).
struct OVMaskSnapshot {
    int64_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Planes are width x height bytes (integer parts of the size), index y * width + x, 255 = the layer applies
// fully. Plane work runs on the image-processing queue: the editing calls enter it synchronously (or run at once
// when already on it), brush updates are queued on it. Settings are plain values read there.
class OVMask : public OVObject {
public:
    // A zero-filled mask with the default brush (radius 125, opacity 1, softness 0.5), or none for a size whose
    // sides are below one pixel, not finite, too large, or whose planes cannot be allocated.
    static OVMaskRef initWithSize(OVSize size);
    // Archive decoding: a mask whose committed and blend planes hold width x height bytes of `bytes` (written once,
    // not zero-filled first), or none as initWithSize refuses, or when the length does not match the size.
    static OVMaskRef initWithArchivedData(OVSize size, std::span<const uint8_t> bytes);
    ~OVMask() override;

    OVSize size() const { return OVSize{double(width_), double(height_)}; }
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }

    // ---- Brush and tool settings (main thread; plain values, no notification) ----
    double brushRadius() const { return brushRadius_.load(); }
    void setBrushRadius(double r) { brushRadius_.store(r); }
    double opacity() const { return opacity_.load(); }
    void setOpacity(double o) { opacity_.store(o); }
    double softness() const { return softness_.load(); }
    void setSoftness(double s) { softness_.store(s); }
    bool penAdjustOpacity() const { return penAdjustOpacity_.load(); }
    void setPenAdjustOpacity(bool on) { penAdjustOpacity_.store(on); }
    bool penAdjustRadius() const { return penAdjustRadius_.load(); }
    void setPenAdjustRadius(bool on) { penAdjustRadius_.store(on); }
    bool eraseMode() const { return eraseMode_.load(); }
    void setEraseMode(bool on) { eraseMode_.store(on); }
    bool smartMode() const { return smartMode_.load(); }
    void setSmartMode(bool on) { smartMode_.store(on); }
    OVImageRef originalImage() const;
    void setOriginalImage(OVImageRef image);
    bool firstLayerMode() const { return firstLayerMode_.load(); }
    // Switching on fills the committed and blend planes and posts a change; switching off only stores the flag.
    void setFirstLayerMode(bool on);

    // Undo goes to the undo manager the provider answers (the owning layer controller's); none, no undo.
    void setUndoManagerProvider(std::function<OVUndoManager*()> provider);
    OVUndoManager* undoManager() const;
    bool prepareUndo() const { return prepareUndo_.load(); }

    // ---- Reading (image-processing queue) ----
    // The plane to show: the stroke plane while a gradient is pending, else the blend plane.
    const uint8_t* data() const;
    // The blend plane: the mask without a pending gradient.
    const uint8_t* nonGradientData() const { return blendData_.get(); }
    const uint8_t* committedData() const { return data_.get(); }
    const uint8_t* sessionData() const { return sessionData_.get(); }
    bool isDrawing() const { return isGrouping_.load() && !gradientMode_.load(); }
    bool isGrouping() const { return isGrouping_.load(); }
    bool gradientMode() const { return gradientMode_.load(); }
    OVMaskBox dirtyBox() const { return box_; }

    // ---- Editing ----
    void beginGrouping();
    void endGrouping();
    void fillMask();
    void clear();
    void invert();
    // End a pending gradient: commit it (one undo step) or drop it. Nothing when no gradient is pending.
    void applyGradient();
    void discardGradient();
    // Runs block with undo registration off, on the calling thread, then restores the previous setting.
    void runNoUndoBlock(const std::function<void()>& block);
    // The committed plane inside the dirty box, row by row (empty for an empty box).
    std::vector<uint8_t> getUndoData();
    // Writes data (rows of the box) into the mask as one stroke; the undo action of strokes.
    void setUndoData(std::vector<uint8_t> data, OVMaskBox rect);
    // Dirty box := bounding box of the committed plane's non-zero pixels (empty when all are 0).
    void findMinMaxRect();

    // ---- Brush and gradient strokes ----
    // Main thread: pointer event at a relative point (0..1, y upwards) at the canvas scale with pen pressure;
    // queues the stamping on the image-processing queue.
    void updateAtRelativePoint(OVPoint point, double brushScale, double pressure);
    // Image-processing queue: stamps the segment from the last stamped point to this one and posts the change.
    void updateAtRelativePointWithRadius(OVPoint point, double relativeBrushRadius, double opacity);
    // Main thread: shows a linear gradient centred at a relative point (y upwards), tilt in radians, length
    // relative to the height, until applyGradient or discardGradient.
    void generateGradientAtRelativePoint(OVPoint point, double tilt, double length, double opacity);

    // ---- Snapshot and copies ----
    // A grey picture of the mask fitted into size, turned by rotation degrees (quarter turns).
    OVMaskSnapshot snapshotScaledToSize(OVSize size, double rotation);
    // Same size, planes and first-layer mode; default brush settings; no source image, no undo provider.
    OVMaskRef copy();
    // Archive decoding: copies width x height bytes into the committed and blend planes. False on a size mismatch.
    bool setArchivedData(std::span<const uint8_t> bytes);

private:
    OVMask() = default;
    // Allocates the three planes; zeroes the committed and blend planes only when `zeroPlanes` (the session plane
    // always).
    bool allocate(int64_t width, int64_t height, bool zeroPlanes = true);

    // Bodies that run on the image-processing queue.
    void beginGroupingOnQueue();
    void endGroupingOnQueue();
    void fillMaskOnQueue();
    std::vector<uint8_t> undoDataOnQueue() const;
    void findMinMaxRectOnQueue();
    void stampAt(double qx, double qy, double ro, float scale, int32_t a, const int32_t* lookUp,
                 const uint8_t* footprint, int32_t d);

    void registerUndo(std::function<void(OVMask&)> action);
    void postChange(OVUserInfo userInfo = {});

    int64_t width_ = 0, height_ = 0;
    OVAlignedPtr<uint8_t> data_;  // committed
    OVAlignedPtr<uint8_t> sessionData_;  // current stroke, or the mask with a pending gradient
    OVAlignedPtr<uint8_t> blendData_;  // committed combined with the current stroke

    // Image-processing queue state.
    OVPoint lastPoint_;
    OVMaskBox box_;
    std::atomic<bool> isGrouping_{false};
    std::atomic<bool> gradientMode_{false};
    std::atomic<bool> prepareUndo_{true};
    std::atomic<bool> firstLayerMode_{false};

    std::atomic<double> brushRadius_{125.0};
    std::atomic<double> opacity_{1.0};
    std::atomic<double> softness_{0.5};
    std::atomic<bool> penAdjustOpacity_{false};
    std::atomic<bool> penAdjustRadius_{false};
    std::atomic<bool> eraseMode_{false};
    std::atomic<bool> smartMode_{false};

    mutable std::mutex refsMutex_;  // guards the source image and the undo provider
    OVImageRef originalImage_;
    std::function<OVUndoManager*()> undoManagerProvider_;
};

}  // namespace ov
