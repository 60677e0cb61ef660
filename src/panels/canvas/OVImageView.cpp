// The editing canvas: its content, preview cycle, zoom and pan, peer link, input and compositing.
#include "panels/canvas/OVImageView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabletEvent>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "engine/OVImage.h"
#include "foundation/OVLog.h"
#include "foundation/OVNotificationCenter.h"
#include "panels/OVPanelNotifications.h"
#include "panels/canvas/OVCanvasTiles.h"
#include "panels/canvas/OVImageConversion.h"
#include "services/OVTrace.h"

namespace ov {

namespace {

// The wait starts again at each region change, so one preview is requested once the view has
// rested this long. Changes at 0, 50 and 120 ms lead to a single request at 320 ms.
constexpr int kPreviewDelayMs = 200;  // the single-precision 0.2 s, to the millisecond
// setTransform adds 10 ms to this before tiles may be requested again. It has to last at least as
// long as the zoom animation, or tiles would be asked for at a zoom that is still changing.
constexpr int kAnimationMs = 200;
constexpr double kPreviewFadeSeconds = 0.1;
constexpr double kShadowRadius = 4.0;  // points on screen at every zoom, offset right and down
// Shared by all canvases, the last writer wins. It is atomic so that screenBackingScale() can be
// read without a view and from another thread.
std::atomic<double> gScreenBackingScale{1.0};  // device pixels per point of the screen a canvas last showed on

// A soft shadow as nine slices: corners of kShadowSlice points and edges stretched between them.
const QImage& shadowImage(qreal dpr) {
    // One picture is kept, for the last pixel ratio asked for. The returned reference points at
    // this static, so a call with another ratio replaces the picture behind it; use it at once and
    // do not store it.
    static QImage cached;
    static qreal cachedDpr = 0;
    if (cachedDpr == dpr && !cached.isNull()) return cached;
    // Twice the radius gives the blur room on both sides of the edge. At a ratio of 1 the slice is
    // 8 pixels and the picture 17 wide: two corners and one middle pixel that is stretched into
    // the edges.
    const int slice = int(std::ceil(2 * kShadowRadius * dpr));
    const int size = 2 * slice + 1;
    cached = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
    const double r = kShadowRadius * dpr;
    // The shadow of a rectangle blurred by about r: each axis falls off smoothly across 2r around the edge.
    const auto falloff = [&](double distanceInside) {
        // Maps the distance from -r to r onto 0 to 1 and smooths it. At -r the result is 0, on the
        // edge itself 0.5, and from r inwards 1.
        const double t = std::clamp((distanceInside + r) / (2 * r), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Distance of the pixel's centre from the nearer side, less the slice, which makes the
            // picture symmetric. At a ratio of 1, column 0 gives 0.5 - 8 = -7.5, far enough
            // outside to be fully clear.
            const double dx = std::min(x + 0.5, size - x - 0.5) - slice;
            const double dy = std::min(y + 0.5, size - y - 0.5) - slice;
            const int a = int(std::lround(255.0 * falloff(dx) * falloff(dy)));
            cached.setPixel(x, y, qRgba(0, 0, 0, a));
        }
    cachedDpr = dpr;
    return cached;
}

// Draws the four corners and four edges of the shadow and leaves the centre out, because the
// picture painted afterwards covers it. The painter's state is saved and restored, so the caller's
// opacity and render hints survive.
void drawShadow(QPainter& p, const QRectF& rect, double opacity) {
    if (opacity <= 0 || rect.isEmpty()) return;
    const qreal dpr = p.device()->devicePixelRatioF();
    const QImage& img = shadowImage(dpr);
    const int slice = (img.width() - 1) / 2;
    const double s = slice / dpr;  // slice in points
    const QRectF r = rect.translated(kShadowRadius, kShadowRadius);
    p.save();
    p.setOpacity(opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const double x0 = r.left() - s, x1 = r.left() + s, x2 = r.right() - s, x3 = r.right() + s;
    const double y0 = r.top() - s, y1 = r.top() + s, y2 = r.bottom() - s, y3 = r.bottom() + s;
    const int a = 0, b = slice, c = slice + 1, d = img.width();
    const auto piece = [&](double dx0, double dy0, double dx1, double dy1, int sx0, int sy0, int sx1, int sy1) {
        // An edge piece shrinks to nothing when the rectangle is exactly two slices wide or high,
        // and is then skipped.
        if (dx1 <= dx0 || dy1 <= dy0) return;
        p.drawImage(QRectF(dx0, dy0, dx1 - dx0, dy1 - dy0), img, QRectF(sx0, sy0, sx1 - sx0, sy1 - sy0));
    };
    // The corners would overlap on a rectangle smaller than two slices, about 16 points, in either
    // direction. Such a rectangle gets no shadow.
    if (x2 >= x1 && y2 >= y1) {
        piece(x0, y0, x1, y1, a, a, b, b);
        piece(x2, y0, x3, y1, c, a, d, b);
        piece(x0, y2, x1, y3, a, c, b, d);
        piece(x2, y2, x3, y3, c, c, d, d);
        piece(x1, y0, x2, y1, b, a, c, b);
        piece(x1, y2, x2, y3, b, c, c, d);
        piece(x0, y1, x1, y2, a, b, b, c);
        piece(x2, y1, x3, y2, c, b, d, c);
    }
    p.restore();
}

// A null focus widget gives false, since qobject_cast passes null through. enterEvent uses this so
// that moving the pointer over the canvas does not take the keyboard away from someone typing.
bool isEditingText(QWidget* focus) {
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
           qobject_cast<QAbstractSpinBox*>(focus);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Life

OVImageView::OVImageView(QWidget* parent) : OVRotatedView(parent) {
    navigationEnabled_ = true;
    setAttribute(Qt::WA_AcceptTouchEvents, true);
    setAttribute(Qt::WA_TabletTracking, true);
    // Without tracking, Qt sends move events only while a button is held, and trackPointer could
    // not change the cursor on hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    zoomShadowOpacity_ = 1.0;
    zoom_.setUnscaledFrame(bounds());
    gScreenBackingScale.store(devicePixelRatioF());
    canvasFade_.set(1.0);
    previewFade_.set(1.0);
    previewTimer_.setSingleShot(true);
    previewTimer_.setTimerType(Qt::PreciseTimer);
    connect(&previewTimer_, &QTimer::timeout, this, [this] { schedulePreviewRequest(); });
    redrawTimer_.setSingleShot(true);
    redrawTimer_.setTimerType(Qt::PreciseTimer);
    connect(&redrawTimer_, &QTimer::timeout, this, [this] { fullRedraw(); });
    animationTimer_.setInterval(15);
    connect(&animationTimer_, &QTimer::timeout, this, [this] {
        const double t = now();
        // Sampled before the repaint on purpose: the tick that finds everything finished still
        // paints once, with the end values, and then stops the timer. Testing after the paint
        // could leave the last intermediate frame on screen.
        const bool running = animScale_.runningAt(t) || animX_.runningAt(t) || animY_.runningAt(t) ||
                             previewFade_.runningAt(t) || canvasFade_.runningAt(t);
        // Frames of an animation are painted on time, not after the events waiting in the queue.
        if (isVisible()) repaint();
        if (!running) animationTimer_.stop();
    });
    // An empty requester stands in until a delegate is set, so setDelegate and the destructor can
    // call detach() without testing for null.
    requester_ = std::make_shared<OVTileRequester>(nullptr);
    // The loader is shared by all canvases, so its signal reaches each of them. The source id
    // picks out the tiles of the image shown here.
    connections_.push_back(connect(&OVTileLoader::shared(), &OVTileLoader::tileReady, this, [this](quint64 source) {
        if (source == tileSource_) update();
    }));
    observations_.observe(OVCursorDidChangeNotification, nullptr, this, &OVImageView::invalidateCursorRects);
}

// Detaching comes first because the requester's function holds a bare pointer to this view and to
// the delegate. The loader's queue and source are given up after that, and the peer's back link is
// cleared if it still points here.
OVImageView::~OVImageView() {
    previewTimer_.stop();
    redrawTimer_.stop();
    requester_->detach();
    OVTileLoader::shared().cancelWanted(this);
    for (const auto& c : connections_) disconnect(c);
    if (tileSource_) OVTileLoader::shared().releaseSource(tileSource_);
    if (syncView_ && syncView_->syncView_ == this) syncView_->syncView_ = nullptr;
}

void OVImageView::setDelegate(OVImageViewDelegate* delegate) {
    // The old path is closed (waiting for a tile being drawn) before a new one opens.
    requester_->detach();
    OVTileLoader::shared().cancelWanted(this);
    delegate_.store(delegate);
    if (!delegate) {
        requester_ = std::make_shared<OVTileRequester>(nullptr);
        return;
    }
    // The function captures the view and the delegate as bare pointers, which stay valid only
    // until detach(). That is why each change of delegate builds a new requester instead of
    // altering the old one.
    requester_ = std::make_shared<OVTileRequester>([this, delegate](OVRect rect, OVSize size) -> OVImageRef {
        // Counts the tiles being drawn at this moment. fetch_sub answers the value before the
        // subtraction, so 1 means that this call was the last one running.
        reloadLayerCount_.fetch_add(1);
        OVImageRef tile = delegate->imageViewTileForRect(this, rect, size);
        // The last tile of a round brings the shadow back from the preview to the zoom layer.
        if (reloadLayerCount_.fetch_sub(1) == 1)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Tested again here because this runs later, from the event queue on the
                    // widget's own thread, and an earlier call may already have moved the shadow.
                    // With the view as context object, Qt drops the call if the view is gone.
                    if (zoomShadowOpacity_ == 0) {
                        zoomShadowOpacity_ = 1;
                        previewShadowOpacity_ = 0;
                        update();
                    }
                },
                Qt::QueuedConnection);
        return tile;
    });
}

// The steady clock is unaffected by changes to the system time, so a running animation neither
// jumps nor hangs. The values make sense only when compared with each other.
double OVImageView::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Replaces the image and resets everything derived from the old one: preview, scaled copies,
// wanted tiles, scale limits and geometry. A null image is ignored and leaves the old one in
// place; releaseImage is the way to empty the canvas.
void OVImageView::configureForImage(const OVImageRef& image, bool display) {
    if (!image) return;
    OVTileLoader& loader = OVTileLoader::shared();
    previewImage_.reset();
    previewPicture_ = QImage();
    scaledTiles_.clear();
    loader.cancelWanted(this);
    const uint64_t oldSource = tileSource_;
    image_ = image;
    // The new source is stored before the old one is released, so tileSource_ does not hold a
    // released id in between.
    tileSource_ = loader.acquireSource(image);
    if (oldSource) loader.releaseSource(oldSource);
    reloadLayerCount_.store(0);
    const double w = double(image->imageWidth()), h = double(image->imageHeight());
    minScale_ = OVCanvasMinScale(OVSize{w, h});
    levelsOfDetail_ = OVCanvasLevelsOfDetail(image->imageWidth(), image->imageHeight());
    imageSize_ = OVSize{w, h};
    const OVRect B = bounds();
    animScale_.set(1.0);
    // Starts from the image at scale 1, centred in the canvas, before the fit below reduces it. In
    // a canvas of 1000 x 800, an image of 4000 x 3000 gets the origin (-1500, -1100).
    zoom_.setUnscaledFrame(OVRect((B.width() - w) / 2, (B.height() - h) / 2, w, h));
    setModelPosition(zoom_.position);
    // Calls the container variant because fitToScreenAnimated returns at once when isFit_ is still
    // set from the previous image.
    fitToContainerAnimated(false);
    if (display) {
        // Restarts the same timer that the fit has just set to 10 ms, so tile requests are held
        // back for 100 ms while the first picture below is made.
        scheduleFullRedraw(100);
        if (OVImageViewDelegate* d = delegate()) {
            const OVSize fitted = zoom_.frame().size;
            // A first picture is drawn here on the calling thread, the whole image at its fitted
            // size, so the canvas has something to show before the delayed preview arrives.
            setPreviewImage(d->imageViewTileForRect(this, OVRect(0, 0, w, h), fitted));
        }
    }
    // The shadow belongs to one layer at a time. The preview carries it until the last tile of the
    // round is drawn, when the requester's function hands it back to the zoom layer.
    if (previewInTree_) previewShadowOpacity_ = 1;
    zoomShadowOpacity_ = 0;
    update();
}

void OVImageView::releaseImage() {
    OVTileLoader& loader = OVTileLoader::shared();
    loader.cancelWanted(this);
    if (tileSource_) loader.releaseSource(tileSource_);
    // Zero means that there is no source: requestTiles then asks for nothing and the destructor
    // has nothing to release.
    tileSource_ = 0;
    scaledTiles_.clear();
    image_.reset();
    removePreviewLayer();
    setCompareVisible(false);
    imageSize_ = OVSize();
    update();
}

// The link runs both ways, so both ends are set here. An old peer is unlinked only if it still
// points back at this view, as it may have been paired anew. Passing null separates the pair.
void OVImageView::setSyncView(OVImageView* view) {
    if (syncView_ && syncView_ != view && syncView_->syncView_ == this) syncView_->syncView_ = nullptr;
    syncView_ = view;
    if (view) view->syncView_ = this;
}

// Copies the peer's geometry straight into the model, without setTransform or setPosition. So the
// receiver starts no preview cycle and sends nothing back. Running animations end, since both the
// scale and the position are set as resting values.
void OVImageView::synchronizeWithImageView(OVImageView* view) {
    if (!view || view == this) return;
    zoom_.scale = view->zoom_.scale;
    zoom_.anchorPoint = view->zoom_.anchorPoint;
    animScale_.set(zoom_.scale);
    setModelPosition(view->zoom_.position);
    isFit_ = view->isFit_;
    update();
}

// Makes this view the sender and its peer the receiver. Each action of the user calls it before
// changing the geometry, so the canvas last worked on leads the other.
void OVImageView::becomeSendingSyncView() {
    sendingSyncEvents_ = true;
    if (syncView_) syncView_->sendingSyncEvents_ = false;
}

// This test ends the mutual calls. The sender's setTransform calls the peer's setTransform, where
// sendingSyncEvents_ is false, so it goes no further. A peer that is not in its superview is left
// alone.
bool OVImageView::peerInView() const { return sendingSyncEvents_ && syncView_ && syncView_->hasSuperview(); }

void OVImageView::sendSyncEvent() {
    if (peerInView()) syncView_->synchronizeWithImageView(this);
}

// ---------------------------------------------------------------------------------------------------------------
// Frame and rotation

void OVImageView::setInSuperview(bool inSuperview) {
    inSuperview_ = inSuperview;
    setVisible(inSuperview);
}

void OVImageView::fadeIn(double seconds) {
    canvasFade_.animate(0.0, 1.0, OVAnimationLinear, now(), seconds);
    ensureAnimationTimer();
}

// ---------------------------------------------------------------------------------------------------------------
// Content and the preview cycle

void OVImageView::setPreviewImage(const OVImageRef& image, const OVRect& changedRect) {
    // While the picture is being panned, a preview would arrive for a place that has already moved
    // on, so the layer is dropped instead. In Draw mode dragging is a brush stroke, and its
    // previews must come through.
    if (!image || (dragging_ && mode_ != OVImageViewModeDraw)) {
        removePreviewLayer();
        return;
    }
    QImage picture = OVQImageFromImage(*image);
    if (picture.isNull()) {
        removePreviewLayer();
        return;
    }
    previewImage_ = image;
    previewPicture_ = std::move(picture);
    const bool wasInTree = previewInTree_;
    previewFrame_ = frameForOverlayer();
    // In Hand mode the picture is stored but hidden; setMode makes it visible when the mode is
    // left.
    previewOpacity_ = mode_ == OVImageViewModeHand ? 0.0 : 1.0;
    // Only a layer that has just appeared fades in. Replacing the picture of a layer already shown
    // happens without a fade, otherwise each update of a brush stroke would flicker.
    if (mode_ != OVImageViewModeHand && !wasInTree) {
        previewFade_.animate(0.0, 1.0, OVAnimationLinear, now(), kPreviewFadeSeconds);
        ensureAnimationTimer();
    }
    previewInTree_ = true;
    originalAbovePreview_ = false;
    emit previewAccepted();
    // A new picture is painted at once rather than after the events waiting in the queue.
    if (changedRect.isEmpty()) {
        if (isVisible()) repaint();
        else update();
    } else {
        // Only the changed part is repainted here. The rectangle is first worked out within the
        // preview, then moved by the preview's origin into canvas coordinates, then turned into
        // widget pixels.
        const OVRect r =
            OVCanvasChangedRectInPreview(changedRect, imageSize_.height, visibleRegion(), previewFrame_.size);
        OVLog("%f %f, %f, %f", r.minX(), r.minY(), r.width(), r.height());
        const OVRect inCanvas(previewFrame_.minX() + r.minX(), previewFrame_.minY() + r.minY(), r.width(), r.height());
        // One more pixel on each side covers rounding and smoothing, which can spread a change
        // slightly past its computed edge.
        update(paintTransform().mapRect(paintRect(inCanvas)).toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

// Hides or shows the layer without giving up its picture, and ends a running fade. paintEvent only
// tests this opacity for being above zero; the strength comes from the fade.
void OVImageView::setPreviewVisible(bool visible) {
    previewOpacity_ = visible ? 1.0 : 0.0;
    previewFade_.set(1.0);
    update();
}

void OVImageView::removePreviewLayer() {
    if (!previewInTree_) return;
    previewInTree_ = false;
    previewImage_.reset();
    previewPicture_ = QImage();
    previewFade_.set(1.0);
    update();
}

// Asking again while the comparison is already visible fetches the before-image anew but leaves
// the stacking order alone. That order changes when setPreviewImage puts a newer picture on top.
void OVImageView::setCompareVisible(bool visible) {
    if (visible) {
        if (!originalInTree_) {
            originalInTree_ = true;
            originalAbovePreview_ = true;
        }
        // The before-image is drawn into the preview layer's frame: without a preview layer there is none.
        originalPicture_ = QImage();
        if (OVImageViewDelegate* d = delegate(); d && previewInTree_)
            if (OVImageRef original = d->originalPreviewImageForImageView(this))
                originalPicture_ = OVQImageFromImage(*original);
    } else {
        originalInTree_ = false;
        originalPicture_ = QImage();
    }
    update();
}

// The single place that makes the current preview outdated. The peer goes first, then the old
// preview is removed, the delegate learns the new region and the delay starts again. Call it after
// the geometry has been changed, because the region is read from the model.
void OVImageView::regionDidChange() {
    if (peerInView()) syncView_->regionDidChange();
    invalidateCursorRects();
    previewTimer_.stop();
    // Zero matches no request, as schedulePreviewRequest increments the counter before using it.
    // An answer still on its way is therefore dropped.
    validCallbackDate_ = 0;
    removePreviewLayer();
    if (OVImageViewDelegate* d = delegate()) d->imageViewDidUpdateRegion(this, visibleRegion(), currentScale());
    previewTimer_.start(kPreviewDelayMs);
}

void OVImageView::schedulePreviewRequest() {
    const uint64_t stamp = ++previewStamps_;
    validCallbackDate_ = stamp;
    OVImageViewDelegate* d = delegate();
    if (!d) return;
    // The completion may run long after this call. The QPointer turns null if the view is deleted
    // meanwhile, and the stamp is compared only after that test.
    d->imageViewGenerateNewPreview(this,
                                   OVPreviewCompletion([self = QPointer<OVImageView>(this), stamp](OVImageRef image) {
                                       // An answer to a request that a newer request or a region change has replaced is dropped unseen.
                                       if (self && self->validCallbackDate_ == stamp) self->setPreviewImage(image);
                                   }));
}

// ---------------------------------------------------------------------------------------------------------------
// Geometry

OVRect OVImageView::visibleRegion() const {
    // Uses the model values, not those on screen. During an animation this is already the region
    // the view will end at, so previews are requested for the final place.
    return OVCanvasVisibleRegion(bounds(), zoom_.frame(), zoom_.scale, imageSize_);
}

OVRect OVImageView::frameForOverlayer() const { return OVCanvasFrameForOverlayer(bounds(), zoom_.frame()); }

// The scale visible at this moment. Besides painting, it serves as the starting value of the next
// animation, so a zoom that interrupts another continues from what is on screen.
double OVImageView::presentationScale() const {
    return animScale_.runningAt(now()) ? animScale_.valueAt(now()) : zoom_.scale;
}

OVPoint OVImageView::presentationPosition() const {
    const double t = now();
    return OVPoint{animX_.runningAt(t) ? animX_.valueAt(t) : zoom_.position.x,
                   animY_.runningAt(t) ? animY_.valueAt(t) : zoom_.position.y};
}

OVRect OVImageView::presentationFrame() const {
    // Works on a copy, so the animated values do not leak into the model.
    OVZoomLayerState p = zoom_;
    p.scale = presentationScale();
    p.position = presentationPosition();
    return p.frame();
}

OVPoint OVImageView::validatedPosition() const {
    return OVCanvasValidatedPosition(bounds(), zoom_.frame(), zoom_.position);
}

OVPoint OVImageView::validatedPositionForFrame(const OVRect& f, OVPoint o, OVPoint n) const {
    return OVCanvasValidatedPositionForFrame(bounds(), f, o, n);
}

bool OVImageView::canMoveInOffsetDirection(OVSize offset) const {
    return OVCanvasCanMoveInOffsetDirection(bounds(), zoom_.frame(), offset);
}

OVPoint OVImageView::anchorPointForVisibleCenter() const {
    return OVCanvasAnchorPointForVisibleCenter(bounds(), zoom_.frame());
}

// ---------------------------------------------------------------------------------------------------------------
// Zoom and pan

void OVImageView::applyAnchorPoint(OVPoint anchor) {
    // Moving the anchor also moves the position, so that the picture stays where it is. The same
    // shift is added to both ends of a running animation, which was set up for the old anchor.
    const OVPoint before = zoom_.position;
    SetAnchorPointAdjustingPosition(zoom_, anchor);
    // A running position animation moves along, so the picture does not jump.
    for (auto [a, by] :
         {std::pair{&animX_, zoom_.position.x - before.x}, std::pair{&animY_, zoom_.position.y - before.y}}) {
        a->from += by;
        a->to += by;
    }
}

// Setting the position also ends a running position animation. Code that wants to animate must
// therefore call animate() afterwards, as setPosition does.
void OVImageView::setModelPosition(OVPoint p) {
    zoom_.position = p;
    animX_.set(p.x);
    animY_.set(p.y);
}

void OVImageView::updateAnchorPointForZooming() {
    // pointerSource_, when set, takes the place of the system's pointer position.
    const QPoint global = pointerSource_ ? pointerSource_() : QCursor::pos();
    const OVPoint p = canvasPointFromWidget(QPointF(mapFromGlobal(global)));
    const OVRect B = bounds();
    OVPoint anchor;
    if (p.x >= B.minX() && p.x <= B.maxX() && p.y >= B.minY() && p.y <= B.maxY() && zoom_.bounds.width > 0 &&
        zoom_.bounds.height > 0) {
        const OVRect Z = zoom_.frame();
        // The pointer's place as a fraction of the image on screen, so the point under it stays
        // put during the zoom. With the frame starting at -500 and 2000 wide, a pointer at 1000
        // gives (1000 + 500) / 2000 = 0.75.
        anchor = OVPoint{(p.x - Z.minX()) / Z.width(), (p.y - Z.minY()) / Z.height()};
    } else {
        anchor = anchorPointForVisibleCenter();
    }
    if (!(anchor == zoom_.anchorPoint)) applyAnchorPoint(anchor);
    sendSyncEvent();
}

// Zooms around the pointer, or around the visible centre when the pointer is outside the canvas.
// The anchor has to be set before the scale changes, because it is worked out from the frame at
// the old scale.
void OVImageView::scale(double factor, bool animated) {
    updateAnchorPointForZooming();
    double T = zoom_.scale * factor;
    if (T < minScale_) T = minScale_;
    if (T > kOVCanvasMaxScale) T = kOVCanvasMaxScale;
    // At a limit nothing more happens: the fit flag stays and no new preview cycle starts.
    if (T == zoom_.scale) return;
    isFit_ = false;
    if (sendingSyncEvents_ && syncView_) syncView_->isFit_ = false;
    const int8_t kind = animated ? OVAnimationDefault : OVAnimationNone;
    setTransform(T, kind, presentationScale());
    // Evaluated after setTransform because the permitted positions depend on the size of the
    // picture at the new scale.
    setPosition(validatedPosition(), kind, zoom_.position);
}

void OVImageView::zoomIn() {
    becomeSendingSyncView();
    scale(kOVCanvasZoomInFactor, false);
}

// The test comes first so that zooming out at the smallest scale does not even make this view the
// sender.
void OVImageView::zoomOut() {
    if (!(currentScale() > minScale_)) return;
    becomeSendingSyncView();
    scale(kOVCanvasZoomOutFactor, false);
}

void OVImageView::actualSize() {
    becomeSendingSyncView();
    updateAnchorPointForZooming();
    isFit_ = false;
    if (sendingSyncEvents_ && syncView_) syncView_->isFit_ = false;
    // One image pixel per point. The value is set directly, without the limits that scale()
    // applies.
    setTransform(1.0, OVAnimationDefault, presentationScale());
    setPosition(validatedPosition(), OVAnimationDefault, zoom_.position);
}

void OVImageView::fitToScreenAnimated(bool animated) {
    if (isFit_) return;
    becomeSendingSyncView();
    fitToContainerAnimated(animated);
}

void OVImageView::fitToContainerAnimated(bool animated) {
    // The flag is set even when there is no image yet. Without a size the fit scale cannot be
    // computed, so the rest is skipped.
    isFit_ = true;
    if (!(imageSize_.width > 0) || !(imageSize_.height > 0)) return;
    // With the anchor in the middle, the position is the centre of the picture, and centring it
    // means setting the position to the centre of the bounds.
    applyAnchorPoint(OVPoint{0.5, 0.5});
    sendSyncEvent();
    const OVRect B = bounds();
    const double s = OVCanvasFitScale(B, imageSize_);
    const int8_t kind = animated ? OVAnimationLinear : OVAnimationNone;
    setTransform(s, kind, zoom_.scale);
    setPosition(OVPoint{B.minX() + B.width() / 2, B.minY() + B.height() / 2}, kind, zoom_.position);
}

// Unlike scale(), this takes the scale as given, without limits, and keeps the visible centre in
// place instead of the point under the pointer.
void OVImageView::setScale(double s, bool animaged) {
    becomeSendingSyncView();
    isFit_ = false;
    const OVPoint anchor = anchorPointForVisibleCenter();
    if (!(anchor == zoom_.anchorPoint)) {
        applyAnchorPoint(anchor);
        sendSyncEvent();
    }
    const int8_t kind = animaged ? OVAnimationLinear : OVAnimationNone;
    setTransform(s, kind, presentationScale());
    setPosition(validatedPosition(), kind, presentationPosition());
    sendSyncEvent();
}

void OVImageView::setTransform(double s, int8_t animation, double startTransform) {
    if (peerInView()) syncView_->setTransform(s, animation, startTransform);
    zoom_.scale = s;
    // The resting value is set first and the animation started after regionDidChange, so an
    // earlier animation no longer runs while the delegate is told of the final scale.
    animScale_.set(s);
    regionDidChange();
    if (animation != OVAnimationNone) {
        animScale_.animate(startTransform, s, animation, now(), kOVCanvasAnimationDuration);
        ensureAnimationTimer();
    }
    updateShadow();
    // Tiles are not drawn at intermediate zooms: new ones are asked for once the animation is over.
    tileRequestsSuspended_ = true;
    // Restarting the timer on each call means that a continuous zoom holds requests back until 10
    // ms after its last step. An animated zoom waits 210 ms.
    scheduleFullRedraw(animation != OVAnimationNone ? kAnimationMs + 10 : 10);
    invalidateCursorRects();
}

void OVImageView::setPosition(OVPoint p, int8_t animation, OVPoint startPosition) {
    // The peer is told before the equality test below, because it may stand elsewhere even if this
    // view is already in place. mouseDragged relies on this to make the peer follow a pan.
    if (peerInView()) syncView_->setPosition(p, animation, startPosition);
    if (zoom_.position == p) return;
    setModelPosition(p);
    regionDidChange();
    if (animation != OVAnimationNone) {
        animX_.animate(startPosition.x, p.x, animation, now(), kOVCanvasAnimationDuration);
        animY_.animate(startPosition.y, p.y, animation, now(), kOVCanvasAnimationDuration);
        ensureAnimationTimer();
    }
    invalidateCursorRects();
}

void OVImageView::moveRegionBy(OVPoint d) {
    becomeSendingSyncView();
    // The distance is given in image pixels and turned into points by the scale: 100 pixels at a
    // scale of 0.5 move the picture by 50 points.
    const OVPoint n{zoom_.position.x + d.x * zoom_.scale, zoom_.position.y + d.y * zoom_.scale};
    if (zoom_.position == n) return;
    const OVPoint old = zoom_.position;
    setModelPosition(validatedPositionForFrame(zoom_.frame(), old, n));
    const OVPoint v = validatedPosition();
    if (!(v == n)) setPosition(v, OVAnimationNone, zoom_.position);
    regionDidChange();
    sendSyncEvent();
}

void OVImageView::boundsDidChange(const OVRect& oldBounds, const OVRect& newBounds) {
    OVRect O = oldBounds;
    const OVRect N = newBounds;
    // At the first layout there is no usable old size. Taking the new one makes the ratios below
    // 1, which avoids a division by zero and leaves the position unscaled.
    if (O == OVRect() || !(O.width() > 0) || !(O.height() > 0)) O = N;
    const auto keep = [&] {
        // The position moves in proportion to the canvas: when the width grows from 1000 to 1200,
        // a position of 500 becomes 600. Both validation steps then bring it back within the
        // permitted range.
        const OVPoint scaled{zoom_.position.x * (O.width() > 0 ? N.width() / O.width() : 1.0),
                             zoom_.position.y * (O.height() > 0 ? N.height() / O.height() : 1.0)};
        const OVPoint old = zoom_.position;
        setModelPosition(validatedPositionForFrame(zoom_.frame(), old, scaled));
        setPosition(validatedPosition(), OVAnimationNone, zoom_.position);
    };
    const OVRect Z = zoom_.frame();
    if (isFit_) {
        // The picture is fitted again only if it really lay within the old bounds; otherwise it is
        // handled like a free zoom.
        if (OVRectContainsRect(O, Z)) fitToContainerAnimated(OVCanvasResizeAnimatesFit(O.width(), N.width()));
        else keep();
    } else {
        keep();
        // A picture that lies wholly inside both the old and the new bounds shows the same region
        // as before. Its preview remains valid and only has to move along.
        if (OVRectContainsRect(N, zoom_.frame()) && OVRectContainsRect(O, zoom_.frame())) {
            if (previewInTree_) previewFrame_ = frameForOverlayer();
        } else {
            regionDidChange();
        }
    }
    QMetaObject::invokeMethod(
        this, [this] { updateShadow(); }, Qt::QueuedConnection);
}

void OVImageView::scheduleFullRedraw(int milliseconds) { redrawTimer_.start(milliseconds); }

void OVImageView::fullRedraw() {
    // Tiles depend only on the source, so a full redraw keeps what is drawn and asks again for what came back
    // empty; requests held back during an animation start now.
    tileRequestsSuspended_ = false;
    if (tileSource_) OVTileLoader::shared().retryFailed(tileSource_);
    update();
}

void OVImageView::ensureAnimationTimer() {
    // One timer drives the zoom, both position axes and both fades. It stops itself when none of
    // them is running.
    if (!animationTimer_.isActive()) animationTimer_.start();
}

// ---------------------------------------------------------------------------------------------------------------
// Modes and input

void OVImageView::setMode(int8_t m) {
    if (m == mode_) return;
    dragging_ = false;
    // Remembers where to return to. mouseUp and spaceKeyUp read it to leave Hand mode, so it must
    // be stored before mode_ changes.
    lastMode_ = mode_;
    setPreviewVisible(m != OVImageViewModeHand);
    if (mode_ == OVImageViewModeHand && m == OVImageViewModeNavigate) {
        regionDidChange();
        if (syncView_ && syncView_->hasSuperview()) syncView_->regionDidChange();
    }
    // The peer's mode is written directly. Its own lastMode_ and preview visibility therefore stay
    // as they were.
    if (syncView_) syncView_->mode_ = m;
    mode_ = m;
    invalidateCursorRects();
    if (syncView_) syncView_->invalidateCursorRects();
}

// A context that tests true makes the next click an action: mouseDown does nothing while it is
// pending, and mouseUp reports the point to the delegate. An empty context cancels this and clears
// the cursor.
void OVImageView::prepareForActionClickWithCursor(const QCursor& cursor, const OVContextInfo& contextInfo) {
    actionContextInfo_ = contextInfo;
    actionCursor_ = contextInfo ? cursor : QCursor();
    invalidateCursorRects();
}

OVPoint OVImageView::relativePointForEvent(const OVCanvasEvent& e) const {
    return OVCanvasRelativePoint(e.location, visibleRegion(), visibleSize(), frameForOverlayer().origin, imageSize_);
}

// The drag arrives in screen directions while the canvas may be turned or mirrored. The rotation
// is undone first, then x changes sign if mirrored: a turned delta of (5, 2) becomes (-5, 2).
OVPoint OVImageView::adjustedDeltaForDeltaPoint(OVPoint delta) const {
    const OVPoint turned = OVCanvasAdjustedDelta(delta, frameCenterRotation());
    return frameMirrored() ? OVPoint{-turned.x, turned.y} : turned;
}

// The rectangle in which the state's cursor applies and a stroke may begin. In Draw mode the brush
// radius enters into it; a negative, infinite or NaN radius counts as 0, so a bad value from the
// delegate cannot spoil the geometry.
OVRect OVImageView::currentActionRect() const {
    const OVRect O = frameForOverlayer();
    if (actionContextInfo_ || mode_ != OVImageViewModeDraw) return O;
    OVImageViewDelegate* d = delegate();
    const double r = d ? d->brushRadiusForDrawingInImageView(const_cast<OVImageView*>(this)) : 0.0;
    return OVCanvasDrawActionRect(O, std::isfinite(r) && r > 0 ? r : 0.0, bounds(), zoom_.frame());
}

QCursor OVImageView::cursorForCurrentState() const {
    if (actionContextInfo_) return actionCursor_;
    if (mode_ == OVImageViewModeDraw) {
        OVImageViewDelegate* d = delegate();
        return d ? d->cursorForDrawingInImageView(const_cast<OVImageView*>(this)) : QCursor(Qt::ArrowCursor);
    }
    if (mode_ == OVImageViewModeNavigate || mode_ == OVImageViewModeHand)
        return QCursor(dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    return QCursor(Qt::OpenHandCursor);
}

int OVImageView::cursorSizeLimit() { return 64; }

double OVImageView::screenBackingScale() { return gScreenBackingScale.load(); }

void OVImageView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ScreenChangeInternal) {
        // The pixel ratio can differ on the new screen. The scaled copies were made for the old
        // device pixels and are dropped.
        gScreenBackingScale.store(devicePixelRatioF());
        scaledTiles_.clear();
        update();
    }
    OVRotatedView::changeEvent(event);
}

void OVImageView::invalidateCursorRects() {
    // The action rectangle and its cursor are worked out here, once per change, not on every pointer movement.
    cursorRect_ = currentActionRect();
    cursor_ = cursorForCurrentState();
    const QPixmap pm = cursor_.shape() == Qt::BitmapCursor ? cursor_.pixmap() : QPixmap();
    if (!pm.isNull() && std::max(pm.width(), pm.height()) > cursorSizeLimit()) {
        bigCursor_ = pm;
        bigCursorHotSpot_ = QPointF(cursor_.hotSpot()) / std::max<qreal>(1.0, pm.devicePixelRatio());
    } else {
        bigCursor_ = QPixmap();
    }
    // -1 matches none of the three states, so trackPointer applies the cursor again even if the
    // state number is unchanged. Without it a new brush cursor would not replace the old one.
    appliedCursor_ = -1;
    const QPoint global = pointerSource_ ? pointerSource_() : QCursor::pos();
    const QPointF local = QPointF(mapFromGlobal(global));
    trackPointer(canvasPointFromWidget(local), rect().contains(local.toPoint()));
}

QRect OVImageView::bigCursorArea() const {
    // The pixmap's size is in device pixels and is divided by its ratio to give widget points. The
    // margin of 2 covers fractional pointer positions and smoothing.
    const QSizeF size = QSizeF(bigCursor_.size()) / bigCursor_.devicePixelRatio();
    return QRectF(overlayPointer_ - bigCursorHotSpot_, size).toAlignedRect().adjusted(-2, -2, 2, 2);
}

void OVImageView::trackPointer(OVPoint p, bool inside) {
    const OVRect& a = cursorRect_;
    const bool inRect = inside && p.x >= a.minX() && p.x < a.maxX() && p.y >= a.minY() && p.y < a.maxY();
    // 0: the window's cursor, 1: the state's cursor, 2: the state's cursor drawn over the image.
    const int wanted = !inRect ? 0 : bigCursor_.isNull() ? 1 : 2;
    if (appliedCursor_ == 2 && (wanted != 2 || !inRect)) update(bigCursorArea());
    if (wanted != appliedCursor_) {
        if (wanted == 0) unsetCursor();
        if (wanted == 1) setCursor(cursor_);
        // Too large for the windowing system: the pointer is hidden and the canvas draws the cursor.
        if (wanted == 2) setCursor(Qt::BlankCursor);
        appliedCursor_ = wanted;
    }
    if (wanted == 2) {
        const QPointF w = widgetPointFromCanvas(p);
        if (w != overlayPointer_) {
            // Both areas are repainted, the one the cursor leaves and the one it enters; otherwise
            // a trail of old cursors would remain.
            update(bigCursorArea());
            overlayPointer_ = w;
            update(bigCursorArea());
        }
    }
}

// Both canvases show the closed hand during a pan. The flag on the peer also makes its
// setPreviewImage refuse pictures until the pan ends.
void OVImageView::setDraggingOnBoth(bool dragging) {
    dragging_ = dragging;
    if (syncView_) syncView_->dragging_ = dragging;
    invalidateCursorRects();
    if (syncView_) syncView_->invalidateCursorRects();
}

void OVImageView::mouseDown(const OVCanvasEvent& e) {
    if (e.controlDown) {
        rightMouseDown(e);
        return;
    }
    // While an action click is pending the press does nothing; the release decides in mouseUp.
    if (!navigationEnabled_ || actionContextInfo_) return;
    if ((mode_ == OVImageViewModeNavigate || mode_ == OVImageViewModeHand) && !dragging_) {
        setDraggingOnBoth(true);
        if (mode_ == OVImageViewModeNavigate) setPreviewVisible(false);
    } else if (mode_ == OVImageViewModeDraw) {
        const OVRect a = currentActionRect();
        if (e.location.x >= a.minX() && e.location.x < a.maxX() && e.location.y >= a.minY() &&
            e.location.y < a.maxY()) {
            dragging_ = true;
            // The stroke is announced before its first point. The press itself is then passed on
            // as a drag, so a click without movement still leaves a dab.
            if (OVImageViewDelegate* d = delegate()) d->imageViewDidBeginDrawing(this);
            invalidateCursorRects();
            mouseDragged(e);
        }
    }
}

// Hand mode pans without testing dragging_. Pressing the space bar while the button is already
// down goes through setMode, which clears that flag, and the pan still continues with the same
// button.
void OVImageView::mouseDragged(const OVCanvasEvent& e) {
    if (!navigationEnabled_) return;
    if (mode_ == OVImageViewModeDraw && dragging_) {
        if (OVImageViewDelegate* d = delegate())
            d->imageViewDidDrawAtRelatedPoint(this, relativePointForEvent(e), double(float(e.pressure)));
    } else if (mode_ == OVImageViewModeHand || (mode_ == OVImageViewModeNavigate && dragging_)) {
        becomeSendingSyncView();
        const OVPoint d = adjustedDeltaForDeltaPoint(e.delta);
        const OVPoint old = zoom_.position;
        // Screen movement counts y downwards and the canvas upwards, hence the minus. With no
        // rotation, dragging 10 points down lowers the position's y by 10.
        const OVPoint target{old.x + d.x, old.y - d.y};
        setModelPosition(validatedPositionForFrame(zoom_.frame(), old, target));
        // Usually the position is already valid, so this returns early here and serves only to
        // move the peer. The region is therefore reported separately below, and the preview delay
        // for this view starts in mouseUp.
        setPosition(validatedPosition(), OVAnimationNone, zoom_.position);
        if (OVImageViewDelegate* del = delegate()) del->imageViewDidUpdateRegion(this, visibleRegion(), currentScale());
        update();
    }
    invalidateCursorRects();
}

void OVImageView::mouseUp(const OVCanvasEvent& e) {
    if (!navigationEnabled_) return;
    if (actionContextInfo_) {
        const OVPoint p = relativePointForEvent(e);
        // A click outside the picture leaves the action pending, so the user can try again.
        if (p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1) {
            // The context is copied and the pending action cleared before the delegate is called,
            // so the delegate can prepare the next action from within the callback.
            const OVContextInfo context = actionContextInfo_;
            actionContextInfo_.reset();
            actionCursor_ = QCursor();
            if (OVImageViewDelegate* d = delegate()) d->imageViewDidActionClickAtPoint(this, p, context);
            invalidateCursorRects();
        }
        return;
    }
    if (mode_ == OVImageViewModeDraw) {
        if (OVImageViewDelegate* d = delegate()) d->imageViewDidEndDrawing(this);
        dragging_ = false;
        invalidateCursorRects();
    } else if ((mode_ == OVImageViewModeNavigate || mode_ == OVImageViewModeHand) && dragging_) {
        setDraggingOnBoth(false);
        if (mode_ == OVImageViewModeNavigate) {
            setPreviewVisible(true);
            regionDidChange();
        } else if (!moveEnabledBySpacebar_) {
            setMode(lastMode_);
            regionDidChange();
        }
    }
    // Click counts of 2 come from mouseDoubleClickEvent. The pair of calls toggles between the
    // fitted view and actual size.
    if (e.clickCount == 2 && mode_ == OVImageViewModeNavigate) {
        if (isFit_) actualSize();
        else fitToScreenAnimated(true);
    }
}

void OVImageView::rightMouseDown(const OVCanvasEvent& e) {
    const OVRect Z = zoom_.frame();
    // Tested against the whole frame of the picture, with the right and top edges excluded. The
    // delegate is called either way and gets the result as an argument.
    const bool inside =
        e.location.x >= Z.minX() && e.location.x < Z.maxX() && e.location.y >= Z.minY() && e.location.y < Z.maxY();
    if (OVImageViewDelegate* d = delegate()) d->imageViewDidReceiveRightClick(this, e, inside);
}

void OVImageView::scrollWheel(const OVScrollInput& in, double scrollingDeltaX) {
    if (!navigationEnabled_) return;
    becomeSendingSyncView();
    const OVScrollDecision decision = OVCanvasScrollDecision(movingState_, in);
    // Kept between events because one gesture arrives as many of them, and each decision builds on
    // the state the last one left.
    movingState_ = decision.movingState;
    if (decision.action == OVScrollAction::Zoom) {
        scale(double(decision.zoomFactor), false);
    } else if (decision.action == OVScrollAction::Pan) {
        const OVPoint d = adjustedDeltaForDeltaPoint(OVPoint{scrollingDeltaX, in.scrollingDeltaY});
        if (canMoveInOffsetDirection(OVSize{d.x, d.y})) regionDidChange();
        const OVPoint old = zoom_.position;
        setModelPosition(validatedPositionForFrame(zoom_.frame(), old, OVPoint{old.x + d.x, old.y - d.y}));
        if (!(zoom_.position == old)) {
            sendSyncEvent();
            regionDidChange();
        }
        update();
    }
    invalidateCursorRects();
}

void OVImageView::magnify(double magnification) {
    if (!navigationEnabled_) return;
    becomeSendingSyncView();
    movingState_ = OVMovingStateZooming;
    const float m = float(magnification);
    // Changes of one percent or less are ignored. A magnification of 0.05 becomes a factor of
    // 1.05. The state above is set even for an ignored step, so the gesture counts as a zoom until
    // touchesEnded.
    if (std::fabs(m) > 0.01f) scale(double(m + 1.0f), false);
}

void OVImageView::touchesEnded() {
    if (movingState_ == OVMovingStateZooming) movingState_ = OVMovingStateIdle;
}

void OVImageView::touchesCancelled() {
    if (navigationEnabled_) touchesEnded();
}

// True means that the key is used up. In Hand mode already, nothing is recorded, so releasing the
// space bar does not end a Hand mode that was entered in another way.
bool OVImageView::spaceKeyDown(bool pointerInside) {
    if (!pointerInside || !navigationEnabled_) return false;
    if (mode_ == OVImageViewModeHand) return true;
    moveEnabledBySpacebar_ = true;
    if (syncView_) syncView_->moveEnabledBySpacebar_ = true;
    setMode(OVImageViewModeHand);
    return true;
}

bool OVImageView::spaceKeyUp() {
    if (!moveEnabledBySpacebar_) return false;
    // If the space bar is released in the middle of a drag, the mode stays until the button goes
    // up. With the flag cleared, mouseUp then returns to the previous mode.
    if (dragging_) {
        moveEnabledBySpacebar_ = false;
        if (syncView_) syncView_->moveEnabledBySpacebar_ = false;
        return true;
    }
    if (!navigationEnabled_) return false;
    moveEnabledBySpacebar_ = false;
    if (syncView_) syncView_->moveEnabledBySpacebar_ = false;
    setMode(lastMode_);
    regionDidChange();
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Qt events

OVCanvasEvent OVImageView::canvasEvent(const QPointF& widgetPos, const QPointF& globalPos,
                                       Qt::KeyboardModifiers modifiers, int clickCount, double pressure) {
    OVCanvasEvent e;
    e.location = canvasPointFromWidget(widgetPos);
    e.globalPosition = globalPos.toPoint();
    // The delta is the distance from the previous converted event, 7 for a move from 100 to 107.
    // Convert each Qt event exactly once: a second call would find the position already stored and
    // give zero.
    e.delta = OVPoint{globalPos.x() - lastGlobalPos_.x(), globalPos.y() - lastGlobalPos_.y()};
    lastGlobalPos_ = globalPos;
    e.clickCount = clickCount;
    e.pressure = pressure;
    e.controlDown = modifiers & Qt::ControlModifier;
    e.optionDown = modifiers & Qt::AltModifier;
    return e;
}

void OVImageView::mousePressEvent(QMouseEvent* event) {
    // Set before the conversion so that the press has a delta of zero instead of the distance from
    // wherever the pointer was last seen.
    lastGlobalPos_ = event->globalPosition();
    if (event->button() == Qt::RightButton) {
        rightMouseDown(canvasEvent(event->position(), event->globalPosition(), event->modifiers(), 1, 1.0));
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    mouseIsDown_ = true;
    pendingClickCount_ = 1;
    mouseDown(canvasEvent(event->position(), event->globalPosition(), event->modifiers(), 1,
                          tabletDown_ ? tabletPressure_ : 1.0));
}

// Qt sends this event in place of the second press, so it has to start the press itself. The count
// is kept for the release, where mouseUp looks for 2.
void OVImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    lastGlobalPos_ = event->globalPosition();
    mouseIsDown_ = true;
    pendingClickCount_ = 2;
    mouseDown(canvasEvent(event->position(), event->globalPosition(), event->modifiers(), 2,
                          tabletDown_ ? tabletPressure_ : 1.0));
}

void OVImageView::mouseMoveEvent(QMouseEvent* event) {
    // Converted even when no button is down, which keeps the last position current for the next
    // delta.
    const OVCanvasEvent e = canvasEvent(event->position(), event->globalPosition(), event->modifiers(),
                                        pendingClickCount_, tabletDown_ ? tabletPressure_ : 1.0);
    if (mouseIsDown_ && (event->buttons() & Qt::LeftButton)) {
        mouseDragged(e);
    } else {
        trackPointer(e.location, rect().contains(event->position().toPoint()));
    }
}

void OVImageView::mouseReleaseEvent(QMouseEvent* event) {
    // A release without a press on this canvas is ignored.
    if (event->button() != Qt::LeftButton || !mouseIsDown_) return;
    mouseIsDown_ = false;
    mouseUp(canvasEvent(event->position(), event->globalPosition(), event->modifiers(), pendingClickCount_,
                        tabletDown_ ? tabletPressure_ : 0.0));
}

void OVImageView::tabletEvent(QTabletEvent* event) {
    // The pen's pressure travels with the mouse events Qt makes from the tablet's.
    tabletPressure_ = event->pressure();
    if (event->type() == QEvent::TabletPress) tabletDown_ = true;
    if (event->type() == QEvent::TabletRelease) tabletDown_ = false;
    // Qt makes mouse events from a tablet event only if it is not accepted. Accepting it here
    // would leave the pen without any effect.
    event->ignore();
}

void OVImageView::wheelEvent(QWheelEvent* event) {
    OVScrollInput in;
    const QPoint pixels = event->pixelDelta();
    in.hasPreciseDeltas = !pixels.isNull();
    in.deltaY = event->angleDelta().y();
    // Qt counts wheel angles in eighths of a degree, so a usual notch of 120 becomes 15. Devices
    // that report pixels are used as they are.
    in.scrollingDeltaY = in.hasPreciseDeltas ? pixels.y() : event->angleDelta().y() / 8.0;
    const double scrollingDeltaX = in.hasPreciseDeltas ? pixels.x() : event->angleDelta().x() / 8.0;
    switch (event->phase()) {
        case Qt::ScrollBegin:
            in.phase = OVScrollPhaseBegan;
            break;
        case Qt::ScrollUpdate:
            in.phase = OVScrollPhaseChanged;
            break;
        case Qt::ScrollEnd:
            in.phase = OVScrollPhaseEnded;
            break;
        // Movement that continues after the fingers have left goes into its own field, so it can
        // be told apart from the active gesture.
        case Qt::ScrollMomentum:
            in.momentumPhase = OVScrollPhaseChanged;
            break;
        default:
            break;
    }
    in.optionDown = event->modifiers() & Qt::AltModifier;
    OVScrollSource source = OVScrollSource::Unknown;
    if (const QPointingDevice* device = event->pointingDevice()) {
        if (device->type() == QInputDevice::DeviceType::TouchPad) source = OVScrollSource::Touchpad;
        else if (device->type() == QInputDevice::DeviceType::Mouse && pixels.isNull()) source = OVScrollSource::Mouse;
    }
    OVApplyScrollSource(in, source);
    scrollWheel(in, scrollingDeltaX);
    event->accept();
}

void OVImageView::keyPressEvent(QKeyEvent* event) {
    if (dragging_ && actionContextInfo_) return;  // swallowed
    if (event->text() == " ") {
        if (event->isAutoRepeat() && mode_ == OVImageViewModeHand) return;
        // Keys go to the focused widget wherever the pointer is, so its place is checked here.
        // Outside the canvas the key passes on to the parent class.
        const QPointF local = QPointF(mapFromGlobal(pointerSource_ ? pointerSource_() : QCursor::pos()));
        if (spaceKeyDown(rect().contains(local.toPoint()))) return;
    }
    QWidget::keyPressEvent(event);
}

void OVImageView::keyReleaseEvent(QKeyEvent* event) {
    // A held key produces repeated releases as well. They are passed over here and swallowed on
    // the next line; otherwise the hand would let go while the space bar is still down.
    if (event->text() == " " && !event->isAutoRepeat() && spaceKeyUp()) return;
    if (event->text() == " " && event->isAutoRepeat()) return;
    QWidget::keyReleaseEvent(event);
}

void OVImageView::enterEvent(QEnterEvent* event) {
    // The space bar reaches the canvas without a click, unless a text field is being edited.
    if (QWidget* w = window(); w && !isEditingText(QApplication::focusWidget())) setFocus(Qt::MouseFocusReason);
    invalidateCursorRects();
    QWidget::enterEvent(event);
}

void OVImageView::leaveEvent(QEvent* event) {
    // With inside false the state becomes 0, which restores the window's cursor and removes a
    // cursor drawn by the canvas. The far-off point merely stands for no position.
    trackPointer(OVPoint{-1e9, -1e9}, false);
    QWidget::leaveEvent(event);
}

bool OVImageView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::NativeGesture: {
            auto* g = static_cast<QNativeGestureEvent*>(event);
            if (g->gestureType() == Qt::ZoomNativeGesture) magnify(g->value());
            if (g->gestureType() == Qt::EndNativeGesture) touchesEnded();
            return true;
        }
        case QEvent::TouchEnd:
            touchesEnded();
            return true;
        case QEvent::TouchCancel:
            touchesCancelled();
            return true;
        default:
            return QWidget::event(event);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Painting

void OVImageView::requestTiles(int level, const OVRect& visible) {
    if (!tileSource_ || tileRequestsSuspended_) return;
    // The side of a tile in image pixels, which doubles with each level: at level 2 it is four
    // times the base size.
    const double T = std::ldexp(double(kOVCanvasTileSize), level);
    const OVTileRange inner = OVTileRangeForRect(level, visible, imageSize_);
    // A ring of one tile around the visible ones is drawn ahead, so a pan finds its tiles ready.
    const OVTileRange outer = OVTileRangeForRect(
        level, OVRect(visible.minX() - T, visible.minY() - T, visible.width() + 2 * T, visible.height() + 2 * T),
        imageSize_);
    std::vector<OVTileLoader::Request> requests;
    OVTileLoader& loader = OVTileLoader::shared();
    for (int ty = outer.ty0; ty < outer.ty1; ++ty)
        for (int tx = outer.tx0; tx < outer.tx1; ++tx) {
            const OVTileKey key{tileSource_, level, tx, ty};
            // Failed tiles are left out until fullRedraw clears the failures. Without this, each
            // paint would ask for them again.
            if (loader.tile(key) || loader.hasFailed(key)) continue;
            const bool visibleTile = tx >= inner.tx0 && tx < inner.tx1 && ty >= inner.ty0 && ty < inner.ty1;
            const OVRect r = OVTileImageRect(level, tx, ty, imageSize_);
            // Visible tiles get priority 0 and those of the surrounding ring 1.
            requests.push_back(OVTileLoader::Request{key, r, OVTilePixelSize(level, r), visibleTile ? 0 : 1});
        }
    loader.setWanted(this, requester_, requests);
}

void OVImageView::drawTiles(QPainter& p, const OVRect& visible, double s, const OVRect& Z) {
    OVTileLoader& loader = OVTileLoader::shared();
    const qreal dpr = devicePixelRatioF();
    const int maxLevel = std::max(0, levelsOfDetail_ - kOVCanvasLevelOfDetailBias - 1);
    const int level = OVTileLevelForScale(s * dpr, levelsOfDetail_, kOVCanvasLevelOfDetailBias);
    // Tiles are placed on whole device pixels: the frame's origin is snapped to the pixel grid and each tile edge
    // is its image edge scaled and rounded from there, so neighbours share their edges and a tile's size in device
    // pixels stays the same while the picture is panned.
    const double sd = s * dpr;
    const double zx = std::round(Z.minX() * dpr), zy = std::round(Z.minY() * dpr);
    const double H = std::round(frame().height() * dpr);
    const auto deviceRect = [&](const OVRect& r) {
        const double x0 = zx + std::round(r.minX() * sd), x1 = zx + std::round(r.maxX() * sd);
        // Image coordinates count y upwards and the painter downwards, so a tile's upper edge
        // comes from its largest y. With H = 800, zy = 100 and sd = 0.5, a tile from y 0 to 256
        // lies between 572 and 700.
        const double top = H - (zy + std::round(r.maxY() * sd)), bottom = H - (zy + std::round(r.minY() * sd));
        return QRect(int(x0), int(top), int(x1 - x0), int(bottom - top));
    };
    const auto logical = [&](const QRect& d) {
        return QRectF(d.x() / dpr, d.y() / dpr, d.width() / dpr, d.height() / dpr);
    };
    // While the zoom stands still, tiles are kept scaled to their size on the screen, so a paint only copies
    // pixels; during a zoom animation they are scaled as they are drawn.
    const bool steady = !animScale_.runningAt(now());
    if (!steady || scaledTilesScale_ != sd) {
        scaledTiles_.clear();
        // Zero while the zoom is moving. It equals no real scale, so the first steady paint begins
        // with an empty cache.
        scaledTilesScale_ = steady ? sd : 0;
    }
    ++paintCount_;
    // The number of device pixels one tile pixel covers. At sd = 3 and level 0 it is 3, so pixels
    // are enlarged without smoothing; at sd = 0.3 and level 1 it is 0.6 and the tile is reduced
    // smoothly.
    const bool magnified = sd * std::ldexp(1.0, level) > 1.0;
    const OVTileRange range = OVTileRangeForRect(level, visible, imageSize_);
    for (int ty = range.ty0; ty < range.ty1; ++ty)
        for (int tx = range.tx0; tx < range.tx1; ++tx) {
            const OVRect r = OVTileImageRect(level, tx, ty, imageSize_);
            const QRect d = deviceRect(r);
            const OVTileKey key{tileSource_, level, tx, ty};
            if (const QImage* tile = loader.tile(key)) {
                if (d.size() == tile->size()) {
                    p.drawImage(logical(d), *tile);
                } else if (steady && !d.isEmpty()) {
                    ScaledTile& scaled = scaledTiles_[key];
                    // A new entry holds an empty image, so its size differs and the copy is made
                    // here. Later paints reuse it.
                    if (scaled.image.size() != d.size())
                        scaled.image = tile->scaled(d.size(), Qt::IgnoreAspectRatio,
                                                    magnified ? Qt::FastTransformation : Qt::SmoothTransformation);
                    // Marks the copy as in use. Once the cache has grown too large, a copy last
                    // used in paint 7 survives paint 9 and is removed in paint 10.
                    scaled.lastPaint = paintCount_;
                    p.drawImage(logical(d), scaled.image);
                } else {
                    p.drawImage(logical(d), *tile);
                }
                continue;
            }
            // Until the tile arrives, a coarser level that has it stands in, else the finer level below.
            bool drawn = false;
            for (int k = level + 1; k <= maxLevel && !drawn; ++k) {
                const int shift = k - level;
                // Each level halves the tile indices. Tile (5, 3) of level 1 lies, two levels up,
                // in tile (1, 0) of level 3.
                const OVRect pr = OVTileImageRect(k, tx >> shift, ty >> shift, imageSize_);
                const QImage* parent = loader.tile(OVTileKey{tileSource_, k, tx >> shift, ty >> shift});
                if (!parent) continue;
                const double f = std::ldexp(1.0, -k);
                // Cuts out the part of the coarser tile that this one covers, in that tile's own
                // pixels. The vertical offset is measured from its largest y because its first row
                // is the top of the picture.
                const QRectF src((r.minX() - pr.minX()) * f, (pr.maxY() - r.maxY()) * f, r.width() * f, r.height() * f);
                p.drawImage(logical(d), *parent, src);
                drawn = true;
            }
            if (drawn || level == 0) continue;
            // Tile (5, 3) is made up of the finer tiles 10 and 11 across and 6 and 7 down. Those
            // not loaded leave a gap until the tile arrives.
            for (int cy = 2 * ty; cy < 2 * ty + 2; ++cy)
                for (int cx = 2 * tx; cx < 2 * tx + 2; ++cx)
                    if (const QImage* child = loader.tile(OVTileKey{tileSource_, level - 1, cx, cy}))
                        p.drawImage(logical(deviceRect(OVTileImageRect(level - 1, cx, cy, imageSize_))), *child);
        }
    // Scaled tiles the last paints did not use go, so the copies stay about as many as the tiles on the screen.
    if (scaledTiles_.size() > size_t(2 * (range.tx1 - range.tx0 + 2) * (range.ty1 - range.ty0 + 2)))
        for (auto it = scaledTiles_.begin(); it != scaledTiles_.end();)
            it = it->second.lastPaint + 2 < paintCount_ ? scaledTiles_.erase(it) : std::next(it);
    requestTiles(level, visible);
}

// Paints from the bottom up: shadows, tiles, the preview and before-image in their current order,
// and last a cursor too large for the system. The zoom layer follows the animation, while the
// preview stays in the frame computed when it was accepted.
void OVImageView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // Set before the transform because the event's region is in widget coordinates. The canvas
    // bounds are added after it, in their own turned coordinates.
    p.setClipRegion(event->region());
    p.setTransform(paintTransform());
    p.setOpacity(canvasFade_.valueAt(now()));
    const QRectF boundsRect(0, 0, frame().width(), frame().height());
    p.setClipRect(boundsRect, Qt::IntersectClip);
    if (image_ && imageSize_.width > 0) {
        const double s = presentationScale();
        const OVRect Z = presentationFrame();
        const bool previewShown = previewInTree_ && previewOpacity_ > 0 && !previewPicture_.isNull();
        const double fade = previewFade_.valueAt(now());
        const QRectF previewRect = paintRect(previewFrame_);
        drawShadow(p, paintRect(Z), zoomShadowOpacity_);
        if (previewShown) drawShadow(p, previewRect, previewShadowOpacity_);
        // Magnified pixels stay sharp; reduced pictures are smoothed.
        p.setRenderHint(QPainter::SmoothPixmapTransform, s < 1.0);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The visible part of the image in image pixels: the tiles under an opaque preview are not needed.
        const OVRect B = bounds();
        const OVRect shown = OVRectIntersection(B, Z);
        // During the fade the tiles still show through, so the preview must have reached full
        // strength and contain everything visible.
        const bool covered = previewShown && fade >= 1.0 && OVRectContainsRect(previewFrame_, shown);
        if (!shown.isEmpty() && s > 0) {
            // From canvas points back to image pixels: with the frame starting at -200, a visible
            // edge at 0 and a scale of 0.5, the first visible pixel is 200 / 0.5 = 400.
            const OVRect visibleInImage((shown.minX() - Z.minX()) / s, (shown.minY() - Z.minY()) / s, shown.width() / s,
                                        shown.height() / s);
            // Under a covering preview nothing is drawn, but tiles are still requested, so they
            // are ready when the next region change removes the preview.
            if (!covered) drawTiles(p, visibleInImage, s, Z);
            else
                requestTiles(OVTileLevelForScale(s * devicePixelRatioF(), levelsOfDetail_, kOVCanvasLevelOfDetailBias),
                             visibleInImage);
        }
        const auto drawPicture = [&](const QImage& picture, double opacity) {
            if (picture.isNull() || opacity <= 0) return;
            p.save();
            p.setOpacity(opacity);
            const qreal dpr = devicePixelRatioF();
            // The frame's size in device pixels, which is what the picture's own size must be
            // compared with. A frame 500 points wide at a ratio of 2 gives 1000, and a picture of
            // 1001 is drawn unscaled and stays sharp.
            const QSizeF target = previewRect.size() * dpr;
            // A picture within a pixel of its frame's size is put down pixel for pixel.
            if (std::fabs(picture.width() - target.width()) <= 1.0 &&
                std::fabs(picture.height() - target.height()) <= 1.0) {
                // A copy shares its pixels until it is changed, and setting the ratio on it leaves
                // the stored picture as it was.
                QImage unscaled = picture;
                unscaled.setDevicePixelRatio(dpr);
                p.drawImage(previewRect.topLeft(), unscaled);
            } else {
                p.drawImage(previewRect, picture);
            }
            p.restore();
        };
        const auto drawOriginal = [&] {
            if (originalInTree_ && previewInTree_) drawPicture(originalPicture_, 1.0);
        };
        if (originalAbovePreview_) {
            if (previewShown) drawPicture(previewPicture_, fade);
            drawOriginal();
        } else {
            drawOriginal();
            if (previewShown) drawPicture(previewPicture_, fade);
        }
        // Milestone for start-up figures and end-to-end tests: the first processed picture fully on screen.
        static bool tracedFirstPicture = false;
        if (previewShown && fade >= 1.0 && !tracedFirstPicture) {
            tracedFirstPicture = true;
            OVTrace("first-picture");
        }
    }
    if (appliedCursor_ == 2) {
        // The cursor is placed in widget coordinates. With the canvas transform still set it would
        // be turned and mirrored, and the canvas clip could cut it off.
        p.setTransform(QTransform());
        p.setOpacity(1.0);
        p.setClipping(false);
        p.drawPixmap(overlayPointer_ - bigCursorHotSpot_, bigCursor_);
    }
    // The painter is closed before the signal, so a slot does not run while painting on this
    // widget is still active.
    p.end();
    emit didPaint();
}

}  // namespace ov
