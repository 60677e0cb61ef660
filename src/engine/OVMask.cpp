// OVMask: planes, strokes, whole-mask commands, undo of the touched rectangle, snapshots and copies.
#include "engine/OVMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/OVImage.h"
#include "engine/OVMaskBrush.h"
#include "filters/smartbrush.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"

namespace ov {

namespace {

// The grey of a first-layer mask's thumbnail tile (device grey 0.41960784792900085).
constexpr uint8_t kFirstLayerTileGrey = 107;

// The fall-off table the stamps read, refreshed on every stroke update (image-processing queue only).
int32_t sLookUp[256];
// Shared by all masks in the process and kept without a lock. stampAt clears it at the first smart
// stamp.
bool smartBrushNotInited = true;

// The box's max edges are exclusive, so width is max minus min: columns 3 to 7 are stored as 3 and
// 8 and give width 5. The subtraction is done in double, which cannot overflow as int32_t could.
OVRect rectOfBox(const OVMaskBox& box) {
    if (box.isEmpty()) return OVRect();
    return OVRect(box.minX, box.minY, double(box.maxX) - box.minX, double(box.maxY) - box.minY);
}

// The comparisons also refuse NaN.
bool usableMaskSize(OVSize size) {
    // The lower bound keeps the truncated size at one pixel or more. The upper bound is 2^31, so a
    // truncated side still fits the int32_t fields of OVMaskBox.
    return size.width >= 1.0 && size.height >= 1.0 && size.width < 2147483648.0 && size.height < 2147483648.0;
}

}  // namespace

// Strokes post the box touched since their grouping began. Whole-mask commands post no "rect", and
// the caller then gets a default rectangle.
OVRect OVMaskChangedRect(const OVNotification& notification) {
    if (const OVRect* r = OVUserInfoGet<OVRect>(notification.userInfo, "rect")) return *r;
    return OVRect();
}

// ---------------------------------------------------------------------------------------------------------------
// Creation and settings

OVMaskRef OVMask::initWithSize(OVSize size) {
    if (!usableMaskSize(size)) return nullptr;
    OVMaskRef mask(new OVMask());
    // Fractions are cut off: 100.9 becomes 100 pixels. A failed allocation drops the half-built
    // mask and returns null.
    if (!mask->allocate(int64_t(size.width), int64_t(size.height))) return nullptr;
    return mask;
}

// Expects one byte per pixel in row order without padding, so a 4 x 3 mask needs exactly 12 bytes;
// any other count returns null. The bytes go to both the committed and the blended plane, which
// agree whenever no stroke is open.
OVMaskRef OVMask::initWithArchivedData(OVSize size, std::span<const uint8_t> bytes) {
    if (!usableMaskSize(size)) return nullptr;
    const int64_t w = int64_t(size.width), h = int64_t(size.height);
    size_t count;
    if (!OVCheckedMul(size_t(w), size_t(h), &count) || bytes.size() != count) return nullptr;
    OVMaskRef mask(new OVMask());
    // Zeroing is skipped for the two planes that are overwritten just below. allocate still clears
    // the stroke plane, which nothing else would fill here.
    if (!mask->allocate(w, h, false)) return nullptr;
    // Not shared with anyone yet: no queue to enter.
    std::memcpy(mask->data_.get(), bytes.data(), count);
    std::memcpy(mask->blendData_.get(), bytes.data(), count);
    return mask;
}

OVMask::~OVMask() = default;

// Creates three planes of one byte per pixel: data_ is the committed mask, sessionData_ the stroke
// or gradient in progress, blendData_ the result shown. With zeroPlanes false, the caller must
// fill data_ and blendData_ before the mask is used.
bool OVMask::allocate(int64_t width, int64_t height, bool zeroPlanes) {
    size_t bytes;
    // Masks have the size of a picture, which the pixel limit bounds.
    if (!OVCheckedMul(size_t(width), size_t(height), &bytes) || !OVImageSizeWithinLimit(width, height)) {
        OVLog("A mask of %lld x %lld pixels is too large", (long long)width, (long long)height);
        return false;
    }
    data_ = OVAlignedAlloc<uint8_t>(bytes);
    sessionData_ = OVAlignedAlloc<uint8_t>(bytes);
    blendData_ = OVAlignedAlloc<uint8_t>(bytes);
    if (!data_ || !sessionData_ || !blendData_) {
        OVLog("Could not allocate the planes of a %lld x %lld mask", (long long)width, (long long)height);
        return false;
    }
    // Every byte of a plane is written now and kept as long as the mask: huge pages fault in a picture's planes
    // hundreds of times less often than small ones.
    OVAdviseHugePages(data_.get(), bytes);
    OVAdviseHugePages(sessionData_.get(), bytes);
    OVAdviseHugePages(blendData_.get(), bytes);
    if (zeroPlanes) {
        OVFillBytes(data_.get(), 0, bytes);
        OVFillBytes(blendData_.get(), 0, bytes);
    }
    OVFillBytes(sessionData_.get(), 0, bytes);
    // The size is set last, after every allocation has succeeded; a false return leaves it
    // untouched.
    width_ = width;
    height_ = height;
    return true;
}

OVImageRef OVMask::originalImage() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return originalImage_;
}

void OVMask::setOriginalImage(OVImageRef image) {
    std::lock_guard<std::mutex> lock(refsMutex_);
    originalImage_ = std::move(image);
}

void OVMask::setUndoManagerProvider(std::function<OVUndoManager*()> provider) {
    std::lock_guard<std::mutex> lock(refsMutex_);
    undoManagerProvider_ = std::move(provider);
}

OVUndoManager* OVMask::undoManager() const {
    // The provider is copied under the lock and called outside it, so it may call back into
    // methods that take refsMutex_ without a deadlock.
    std::function<OVUndoManager*()> provider;
    {
        std::lock_guard<std::mutex> lock(refsMutex_);
        provider = undoManagerProvider_;
    }
    return provider ? provider() : nullptr;
}

// Turning the mode on fills the committed and blended planes and posts a change, without
// registering undo. Turning it off drops the flag and leaves the pixels as they are.
void OVMask::setFirstLayerMode(bool on) {
    if (on == firstLayerMode_.load()) return;
    if (on) {
        runSynchronouslyOnImageProcessingQueue([&] {
            const size_t bytes = size_t(width_) * size_t(height_);
            OVFillBytes(data_.get(), 255, bytes);
            OVFillBytes(blendData_.get(), 255, bytes);
            firstLayerMode_.store(true);
        });
        postChange();
    } else {
        firstLayerMode_.store(false);
    }
}

// While a gradient is pending, the preview lies in the stroke plane; otherwise the blended plane
// is current, including a stroke that has not been committed yet.
const uint8_t* OVMask::data() const { return gradientMode_.load() ? sessionData_.get() : blendData_.get(); }

// ---------------------------------------------------------------------------------------------------------------
// Undo and notifications

void OVMask::registerUndo(std::function<void(OVMask&)> action) {
    OVUndoManager* manager = undoManager();
    if (!manager) return;
    // The undo stack holds the mask weakly, so a registered step does not keep a removed mask in
    // memory. An action that calls another undoable command registers the redo step through that
    // command.
    std::weak_ptr<OVObject> weak = weak_from_this();
    manager->registerUndo(this, [weak, action = std::move(action)] {
        if (auto self = weak.lock()) action(static_cast<OVMask&>(*self));
    });
}

void OVMask::postChange(OVUserInfo userInfo) {
    // The notification carries a shared pointer to the mask, which keeps it alive until the main
    // queue delivers it. This requires the mask to be owned by a shared pointer.
    OVNotificationCenter::defaultCenter().postOnMainQueue(
        OVNotification{OVMaskDidChangeNotification, shared_from_this(), std::move(userInfo)});
}

// Puts back the former value instead of simply true, so blocks can be nested. The flag covers what
// runs during the block: work queued asynchronously inside it reads whatever value is set when it
// runs.
void OVMask::runNoUndoBlock(const std::function<void()>& block) {
    const bool previous = prepareUndo_.exchange(false);
    if (block) block();
    prepareUndo_.store(previous);
}

// ---------------------------------------------------------------------------------------------------------------
// Strokes

void OVMask::beginGrouping() {
    runSynchronouslyOnImageProcessingQueue([&] { beginGroupingOnQueue(); });
}
void OVMask::endGrouping() {
    runSynchronouslyOnImageProcessingQueue([&] { endGroupingOnQueue(); });
}

void OVMask::beginGroupingOnQueue() {
    // A second begin inside an open grouping changes nothing, so the box and the blended plane
    // collected so far survive.
    if (isGrouping_.load()) return;
    const size_t bytes = size_t(width_) * size_t(height_);
    // A first-layer mask counts as unpainted: painting starts from empty, erasing from the full mask.
    if (firstLayerMode_.load() && !eraseMode_.load()) std::memset(data_.get(), 0, bytes);
    // The box starts empty and grows with each stamp. Callers that need a particular box must set
    // it after this call, as setUndoData does.
    box_ = OVMaskBox();
    isGrouping_.store(true);
    lastPoint_ = OVPoint();
    // The blended plane starts from the committed mask, so pixels no stamp reaches keep their
    // value when the whole plane is committed.
    std::memcpy(blendData_.get(), data_.get(), bytes);
}

// Commits the blended plane and clears the stroke plane. The undo step stores the old bytes of the
// dirty box and not the whole mask, so box_ must cover every pixel that changed. Without an open
// grouping the call does nothing.
void OVMask::endGroupingOnQueue() {
    if (!isGrouping_.load()) return;
    isGrouping_.store(false);
    const size_t bytes = size_t(width_) * size_t(height_);
    const bool undo = prepareUndo_.load();
    if (!firstLayerMode_.load()) {
        std::vector<uint8_t> before;
        const OVMaskBox rect = box_;
        // Must run before the commit below: data_ holds the last copy of the pixels from before
        // the stroke.
        if (undo) before = undoDataOnQueue();
        std::memcpy(data_.get(), blendData_.get(), bytes);
        std::memset(sessionData_.get(), 0, bytes);
        // The rectangle is captured with the bytes, because box_ is reset when the next grouping
        // begins.
        if (undo) registerUndo([before = std::move(before), rect](OVMask& m) { m.setUndoData(before, rect); });
    } else {
        // The mask was full before its first stroke: undoing that stroke fills it again.
        firstLayerMode_.store(false);
        if (undo) registerUndo([](OVMask& m) { m.fillMask(); });
        std::memcpy(data_.get(), blendData_.get(), bytes);
        std::memset(sessionData_.get(), 0, bytes);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Whole-mask commands

void OVMask::fillMask() {
    runSynchronouslyOnImageProcessingQueue([&] { fillMaskOnQueue(); });
    postChange();
}

void OVMask::fillMaskOnQueue() {
    // The whole mask is about to change, so the box spans it and undoDataOnQueue saves the full
    // plane before it is overwritten.
    box_ = OVMaskBox{0, 0, int32_t(width_), int32_t(height_)};
    const bool undo = prepareUndo_.load();
    std::vector<uint8_t> before;
    if (undo) before = undoDataOnQueue();
    const size_t bytes = size_t(width_) * size_t(height_);
    std::memset(blendData_.get(), 255, bytes);
    std::memset(data_.get(), 255, bytes);
    // A filled mask counts as unpainted again: the next painting stroke starts from empty, while
    // erasing works on the full mask.
    firstLayerMode_.store(true);
    if (undo) registerUndo([before = std::move(before), rect = box_](OVMask& m) { m.setUndoData(before, rect); });
}

void OVMask::invert() {
    // The flag is taken down before beginGrouping, which would otherwise empty a first-layer mask
    // and make its inversion come out full instead of empty.
    const bool wasFirst = firstLayerMode_.exchange(false);
    beginGrouping();
    runSynchronouslyOnImageProcessingQueue([&] {
        const uint8_t* c = data_.get();
        uint8_t* b = blendData_.get();
        // Every output byte depends on one input byte, so the ranges need no locking. A value of
        // 200 becomes 55. The grain of 65536 bytes keeps tasks from becoming too small.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(width_) * size_t(height_), size_t(1) << 16),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t i = r.begin(); i != r.end(); ++i) b[i] = uint8_t(255 - c[i]);
                          });
    });
    // The box is still empty after beginGrouping, so the undo step made by endGrouping would
    // restore nothing. It is suppressed here and a suitable one is registered below.
    runNoUndoBlock([&] { endGrouping(); });
    postChange();
    if (prepareUndo_.load()) {
        // Inversion is its own inverse; a first-layer mask was full, so its inversion is undone by filling.
        if (wasFirst) registerUndo([](OVMask& m) { m.fillMask(); });
        else registerUndo([](OVMask& m) { m.invert(); });
    }
}

void OVMask::clear() {
    beginGrouping();
    runSynchronouslyOnImageProcessingQueue([&] {
        std::memset(blendData_.get(), 0, size_t(width_) * size_t(height_));
        // This scans data_, which still holds the old mask because only the blended plane was
        // zeroed. The box thus frames the pixels that are about to vanish, and undo stores just
        // that part.
        findMinMaxRectOnQueue();
    });
    endGrouping();
    postChange();
}

void OVMask::findMinMaxRect() {
    runSynchronouslyOnImageProcessingQueue([&] { findMinMaxRectOnQueue(); });
}

void OVMask::findMinMaxRectOnQueue() {
    // Each row reports its own first and last non-zero column; the rows are combined afterwards.
    std::vector<int32_t> first(static_cast<size_t>(height_), -1), last(static_cast<size_t>(height_), -1);
    const uint8_t* plane = data_.get();
    const int64_t w = width_;
    tbb::parallel_for(tbb::blocked_range<int64_t>(0, height_), [&](const tbb::blocked_range<int64_t>& rows) {
        for (int64_t y = rows.begin(); y != rows.end(); ++y) {
            const uint8_t* row = plane + y * w;
            int64_t x = 0;
            while (x < w && row[x] == 0) ++x;
            // Leaving here for an all-zero row also protects the backward scan below, which has no
            // bound of its own and relies on a non-zero pixel being present.
            if (x == w) continue;
            int64_t e = w - 1;
            while (row[e] == 0) --e;
            first[size_t(y)] = int32_t(x);
            last[size_t(y)] = int32_t(e);
        }
    });
    OVMaskBox box;
    for (int64_t y = 0; y < height_; ++y) {
        if (first[size_t(y)] < 0) continue;
        box.minX = std::min(box.minX, first[size_t(y)]);
        // The last column is inclusive and the box edge is not: non-zero pixels in columns 3 to 7
        // give minX 3 and maxX 8.
        box.maxX = std::max(box.maxX, last[size_t(y)] + 1);
        box.minY = std::min(box.minY, int32_t(y));
        // Rows are visited in ascending order, so the latest non-empty row is the largest and no
        // comparison is needed.
        box.maxY = int32_t(y) + 1;
    }
    box_ = box;
}

std::vector<uint8_t> OVMask::getUndoData() {
    std::vector<uint8_t> out;
    runSynchronouslyOnImageProcessingQueue([&] { out = undoDataOnQueue(); });
    return out;
}

// Packs the committed pixels of the dirty box row by row without gaps: a box from (10, 20) to (14,
// 22) gives 4 x 2 = 8 bytes. An empty box or one reaching outside the mask gives an empty vector.
std::vector<uint8_t> OVMask::undoDataOnQueue() const {
    const OVMaskBox& b = box_;
    if (b.isEmpty() || b.minX < 0 || b.minY < 0 || b.maxX > width_ || b.maxY > height_) return {};
    const size_t bw = size_t(b.maxX - b.minX), bh = size_t(b.maxY - b.minY);
    std::vector<uint8_t> out(bw * bh);
    for (size_t r = 0; r < bh; ++r)
        std::memcpy(out.data() + r * bw, data_.get() + (size_t(b.minY) + r) * size_t(width_) + size_t(b.minX), bw);
    return out;
}

// Restores a saved rectangle as if it were a stroke. endGroupingOnQueue saves the present pixels
// of the same rectangle before committing, and this becomes the redo step. An empty rectangle is
// accepted and writes no pixels.
void OVMask::setUndoData(std::vector<uint8_t> bytes, OVMaskBox rect) {
    const bool inside = rect.minX >= 0 && rect.minY >= 0 && rect.maxX <= width_ && rect.maxY <= height_;
    const size_t area = rect.isEmpty() ? 0 : size_t(rect.maxX - rect.minX) * size_t(rect.maxY - rect.minY);
    // The byte count must match the rectangle exactly, since the row copies below trust both; a
    // mismatch would read or write outside the buffers.
    if (!rect.isEmpty() && (!inside || bytes.size() != area)) {
        OVParameterAssert(rect.isEmpty() || (inside && bytes.size() == area));
        return;
    }
    // Begin, copy and end share one entry into the queue, so no queued stroke can slip in between
    // them.
    runSynchronouslyOnImageProcessingQueue([&] {
        beginGroupingOnQueue();
        // Set after beginGroupingOnQueue, which empties the box, and before endGroupingOnQueue,
        // which reads it for the redo data.
        box_ = rect;
        if (area > 0) {
            const size_t bw = size_t(rect.maxX - rect.minX);
            for (int32_t y = rect.minY; y < rect.maxY; ++y)
                std::memcpy(blendData_.get() + size_t(y) * size_t(width_) + size_t(rect.minX),
                            bytes.data() + size_t(y - rect.minY) * bw, bw);
        }
        endGroupingOnQueue();
    });
    postChange();
}

// ---------------------------------------------------------------------------------------------------------------
// Gradient

void OVMask::generateGradientAtRelativePoint(OVPoint point, double tilt, double length, double opacity) {
    // The length is relative to the mask's height: 0.2 on a 1000-pixel-high mask gives l = 200,
    // and k below becomes 1 / 400 = 0.0025.
    const double l = length * double(height_);
    const double theta = 6.2831853071795862 - tilt;
    beginGrouping();
    runSynchronouslyOnImageProcessingQueue([&] {
        // From here data() returns the stroke plane, so snapshots show the preview.
        gradientMode_.store(true);
        const float cx = float(std::floor(point.x * double(width_)));
        const float cy = float(std::floor(point.y * double(height_)));
        const float sn = std::sin(float(theta)), cs = std::cos(float(theta));
        const float lf = float(l);
        const float k = 1.0f / (lf + lf);
        const float amount = float(opacity * 255.0);
        OVMaskGradient(blendData_.get(), sessionData_.get(), width_, height_, cx, cy, sn, cs, lf, k, amount);
    });
    postChange();
}

void OVMask::applyGradient() {
    runSynchronouslyOnImageProcessingQueue([&] {
        // Without a pending gradient the stroke plane holds nothing to commit: committing it would wipe the mask.
        if (!gradientMode_.load()) return;
        const size_t bytes = size_t(width_) * size_t(height_);
        // The gradient's stamps do not grow the box, so it is set to the whole mask; undo then
        // saves the full committed plane.
        box_ = OVMaskBox{0, 0, int32_t(width_), int32_t(height_)};
        // endGroupingOnQueue commits the blended plane, so the preview has to be moved there
        // first. That call also clears the stroke plane.
        std::memcpy(blendData_.get(), sessionData_.get(), bytes);
        endGroupingOnQueue();
        gradientMode_.store(false);
        std::memset(sessionData_.get(), 0, bytes);
    });
}

void OVMask::discardGradient() {
    bool wasPending = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        if (!gradientMode_.load()) return;
        wasPending = true;
        gradientMode_.store(false);
        // The grouping is closed by hand: endGroupingOnQueue would commit the blended plane and
        // register undo for a gradient that was dropped.
        isGrouping_.store(false);
        std::memset(sessionData_.get(), 0, size_t(width_) * size_t(height_));
    });
    if (!wasPending) return;
    // Refilling also posts the change, which is why the other branch posts its own. Undo is off
    // because the mask merely returns to its earlier state.
    if (firstLayerMode_.load())
        runNoUndoBlock([&] { fillMask(); });  // the gradient's first grouping had emptied the committed plane
    else postChange();
}

// ---------------------------------------------------------------------------------------------------------------
// Brush

void OVMask::updateAtRelativePoint(OVPoint point, double brushScale, double pressure) {
    // The radius is made relative to the shorter side and divided by the scale: a brush of 50 on a
    // 1000-pixel side at scale 2 gives 0.025, which is 25 mask pixels later. Pen pressure can
    // reduce the radius, the opacity or both.
    const float m = std::min(float(width_), float(height_));
    double r = brushRadius() / m;
    double op = opacity();
    if (penAdjustOpacity()) op *= pressure;
    r = r / brushScale;
    if (penAdjustRadius()) r *= pressure;
    // A zero scale gives an infinite or NaN radius, and zero pressure can give a zero one; such
    // updates are dropped before they reach the queue.
    if (r == 0.0 || !std::isfinite(r) || r < 0.0) return;
    // The stroke runs later on the queue. The weak pointer lets a mask that was released in the
    // meantime go, and the update is then skipped.
    std::weak_ptr<OVObject> weak = weak_from_this();
    imageProcessingQueue().async([weak, point, r, op] {
        if (auto self = weak.lock()) static_cast<OVMask&>(*self).updateAtRelativePointWithRadius(point, r, op);
    });
}

// Draws the stretch from the last stamped point to this one as a row of stamps. It uses the shared
// sLookUp table and the planes, so it has to run on the image-processing queue.
void OVMask::updateAtRelativePointWithRadius(OVPoint point, double relativeBrushRadius, double opacity) {
    const double w = double(width_), h = double(height_);
    const double px = std::floor(point.x * w), py = std::floor(point.y * h);
    // At least one pixel, so a very thin brush on a small mask still leaves a mark.
    const double radius = std::max(std::floor(std::min(w, h) * relativeBrushRadius), 1.0);
    const double softness = std::clamp(this->softness(), 0.0, 1.0);
    // The inner and outer radius lie equally far from the nominal one. With radius 40 and softness
    // 0.25, ri is 30, ro is 50 and scale is 255 / 50 = 5.1. Softness 0 makes both 40; softness 1
    // gives 0 and 80.
    const double ri = (1.0 - softness) * radius;
    const double ro = (radius - ri) + radius;
    const float scale = (1.0f / float(ro)) * 255.0f;
    // Opacity becomes a whole number from 0 to 255, cut and not rounded: 0.5 gives 127.
    const int32_t a = std::clamp(int32_t(std::clamp(opacity, 0.0, 1.0) * 255.0), 0, 255);
    const uint8_t* footprint = createLookup(sLookUp, float(ri), float(ro));
    if (!footprint) {
        OVLog("No brush footprint for radius %f", radius);
        return;
    }
    const int32_t d = createLookupSide();

    // Closer than one step to the last stamped point: nothing, and the distance keeps growing from there.
    const auto centres = OVMaskSegmentStamps(lastPoint_.x, lastPoint_.y, px, py, ro);
    if (centres.empty()) return;
    for (const auto& q : centres) stampAt(q.x, q.y, ro, scale, a, sLookUp, footprint, d);
    // The rectangle is the box of the whole stroke so far, not of these stamps alone.
    postChange(OVUserInfo{{"rect", rectOfBox(box_)}});
    // Moves on after stamping; the next update starts its segment here. The point is in whole mask
    // pixels, not relative units.
    lastPoint_ = OVPoint{px, py};
}

void OVMask::stampAt(double qx, double qy, double ro, float scale, int32_t a, const int32_t* lookUp,
                     const uint8_t* footprint, int32_t d) {
    // The window is the part of the footprint that lies inside the mask. Its edges feed the dirty
    // box, which therefore stays within the planes, as undoDataOnQueue requires.
    const OVStampWindow win = OVMaskStampWindow(qx, qy, ro, d, width_, height_);
    // A stamp wholly outside the image changes nothing, the dirty box included.
    if (win.empty()) return;
    box_.minX = std::min(box_.minX, int32_t(win.xs));
    box_.minY = std::min(box_.minY, int32_t(win.ys));
    box_.maxX = std::max(box_.maxX, int32_t(win.x1));
    box_.maxY = std::max(box_.maxY, int32_t(win.y1));

    const OVMaskPlanes planes{data_.get(), sessionData_.get(), blendData_.get(), width_, height_};
    const bool erase = eraseMode_.load();
    // Without smart mode the footprint alone shapes the stamp, and neither the source image nor
    // the weights are needed.
    if (!smartMode_.load()) {
        OVMaskFootprintStamp(planes, win, footprint, d, a, erase);
        return;
    }

    if (smartBrushNotInited) {
        initializeSmartBrush();
        smartBrushNotInited = false;
    }
    // The colours come from the layer's source image. A pasted copy has none (nor has an image of another size
    // or one whose pixels are swapped out): then the stamp paints without the colour test.
    OVImageRef image = originalImage();
    const float* pixels = nullptr;
    size_t rowFloats = 0;
    // Each pixel takes four floats, 16 bytes, and a row may be padded, hence the comparison with
    // at least width x 16. The size must match because mask coordinates are used directly to index
    // the image.
    if (image && image->data() && int64_t(image->imageWidth()) == width_ && int64_t(image->imageHeight()) == height_ &&
        image->bytesPerRow() >= uint64_t(width_) * 16) {
        pixels = image->data();
        rowFloats = size_t(image->bytesPerRow() / sizeof(float));
    }
    float weights[360] = {};
    if (pixels) {
        // Turns a coordinate into a valid index: negative values and NaN give 0, and values past
        // the end give the last index. A stamp centre may lie outside the mask while its edge
        // still reaches in.
        auto index = [](double v, int64_t limit) {
            if (!(v > 0.0)) return int64_t(0);
            return v >= double(limit - 1) ? limit - 1 : int64_t(v);
        };
        const int64_t col = index(qx, width_);
        // Image rows run opposite to mask rows: in a mask 100 pixels high, qy = 30 reads image row
        // 69.
        const int64_t row = index(double(height_) - qy - 1.0, height_);
        float h0 = NWPixelF2H(pixels + size_t(row) * rowFloats + size_t(col) * 4);
        OVLog("center h = %f", h0);
        SmartBrushRequest request{weights, &h0, 1};
        // Fills the weights from the value at the stamp's centre, so they are recomputed for each
        // stamp. Without pixels they stay zero and the null pixel pointer tells OVMaskHueStamp to
        // leave the colour test out.
        updateSmartBrush(&request);
    }
    OVMaskHueStamp(planes, win, lookUp, scale, a, erase, pixels, rowFloats, weights, footprint, d,
                   createLookupCentre());
}

// ---------------------------------------------------------------------------------------------------------------
// Snapshot, copies, archive

OVMaskSnapshot OVMask::snapshotScaledToSize(OVSize size, double rotation) {
    OVMaskSnapshot snap;
    const double k = std::min(size.width / double(width_), size.height / double(height_));
    if (!(k > 0.0) || !std::isfinite(k)) return snap;
    const double twd = double(width_) * k, thd = double(height_) * k;
    if (!(twd * thd < double(1 << 28))) return snap;  // a thumbnail, not a poster
    const int64_t tw = int64_t(twd), th = int64_t(thd);
    if (tw <= 0 || th <= 0) return snap;

    std::vector<uint8_t> px(static_cast<size_t>(tw * th));
    // During an open stroke the real pixels are shown, even though the first-layer flag stays set
    // until the stroke is committed.
    if (firstLayerMode_.load() && !isGrouping_.load()) {
        // Full and untouched: a neutral tile with a one-pixel black border.
        for (int64_t i = 0; i < th; ++i)
            for (int64_t j = 0; j < tw; ++j)
                px[size_t(i * tw + j)] = (i == 0 || j == 0 || i == th - 1 || j == tw - 1) ? 0 : kFirstLayerTileGrey;
    } else {
        runSynchronouslyOnImageProcessingQueue([&] {
            // Fetched inside the queue, so the choice between the gradient preview and the blended
            // plane matches the pixels being read.
            const uint8_t* src = data();
            const int64_t lastIndex = width_ * height_ - 1;
            for (int64_t i = 0; i < th; ++i) {
                // With k = 0.25, thumbnail row 3 reads mask row 12. Rounding in the division could
                // pass the end of the plane, so the index below is capped at the last pixel.
                const int64_t row = int64_t(double(i) / k);
                for (int64_t j = 0; j < tw; ++j) {
                    const int64_t idx = std::min(row * width_ + int64_t(double(j) / k), lastIndex);
                    px[size_t(i * tw + j)] = src[idx];
                }
            }
        });
    }

    // Counter-clockwise quarter turns; other angles are left to the interface's own image rotation.
    double turn = std::fmod(rotation, 360.0);
    // fmod keeps the sign, so -90 becomes 270 here and takes the quarter-turn branch.
    if (turn < 0) turn += 360.0;
    if (turn == 90.0 || turn == 270.0) {
        snap.width = th;
        snap.height = tw;
        snap.pixels.resize(px.size());
        for (int64_t y = 0; y < th; ++y)
            for (int64_t x = 0; x < tw; ++x) {
                // For 90 degrees the top right pixel goes to the top left: with tw = 3, the pixel
                // at x = 2, y = 0 lands at nx = 0, ny = 0. Width and height swap, so th is the
                // length of an output row.
                const int64_t nx = turn == 90.0 ? y : th - 1 - y;
                const int64_t ny = turn == 90.0 ? tw - 1 - x : x;
                snap.pixels[size_t(ny * th + nx)] = px[size_t(y * tw + x)];
            }
    } else if (turn == 180.0) {
        snap.width = tw;
        snap.height = th;
        // Reversing the whole buffer flips rows and columns together, which is a half turn.
        snap.pixels.assign(px.rbegin(), px.rend());
    } else {
        snap.width = tw;
        snap.height = th;
        snap.pixels = std::move(px);
    }
    return snap;
}

// Copies the three planes in one queue entry, so they belong to the same moment, and carries over
// the first-layer flag. The source image, undo provider, dirty box and open grouping are not
// passed on. Returns null if the planes cannot be allocated.
OVMaskRef OVMask::copy() {
    OVMaskRef c = initWithSize(size());
    if (!c) return nullptr;
    runSynchronouslyOnImageProcessingQueue([&] {
        const size_t bytes = size_t(width_) * size_t(height_);
        std::memcpy(c->data_.get(), data_.get(), bytes);
        std::memcpy(c->sessionData_.get(), sessionData_.get(), bytes);
        std::memcpy(c->blendData_.get(), blendData_.get(), bytes);
    });
    c->firstLayerMode_.store(firstLayerMode_.load());
    return c;
}

// Replaces the pixels in place when there is exactly one byte per pixel, and otherwise returns
// false with the mask unchanged. It registers no undo and posts no change, so a caller that needs
// a redraw has to see to it.
bool OVMask::setArchivedData(std::span<const uint8_t> bytes) {
    if (bytes.size() != size_t(width_) * size_t(height_)) return false;
    runSynchronouslyOnImageProcessingQueue([&] {
        std::memcpy(data_.get(), bytes.data(), bytes.size());
        std::memcpy(blendData_.get(), bytes.data(), bytes.size());
    });
    return true;
}

}  // namespace ov
