// OVImageView: the editing canvas. It composites three kinds of content itself: the zoom layer (the unprocessed
// image in 256-pixel tiles at a level of detail that matches the zoom, drawn on a worker pool that asks the
// delegate), the preview layer (the visible region rendered at screen resolution, requested 0.2 s after the last
// change) and the original layer (the before-image of the quick compare). Zoom and pan are a transform, anchor
// point and position of the zoom layer, animated over 0.2 s where asked; two canvases can be linked as peers that
// follow each other. Canvas coordinates are points with the origin at the bottom left and y up.
#pragma once
#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "foundation/OVGeometry.h"
#include "foundation/OVObservationSet.h"
#include "panels/canvas/OVCanvasAnimation.h"
#include "panels/canvas/OVCanvasGeometry.h"
#include "panels/canvas/OVCanvasInput.h"
#include "panels/canvas/OVCanvasTiles.h"
#include "panels/canvas/OVRotatedView.h"

namespace ov {

class OVImage;
class OVImageView;
class OVTileRequester;
using OVImageRef = std::shared_ptr<OVImage>;
// The context object of an action click: anything the arming caller passes, handed back on the click.
using OVContextInfo = std::shared_ptr<void>;
using OVPreviewCompletion = std::function<void(OVImageRef image)>;

// What the canvas hands its delegate of a pointer event.
struct OVCanvasEvent {
    OVPoint location;  // canvas points, origin bottom left
    QPoint globalPosition;  // screen pixels, for pop-up menus
    OVPoint delta;  // movement since the previous event in screen points (y grows downwards)
    int clickCount = 1;
    double pressure = 1.0;
    bool controlDown = false;
    bool optionDown = false;
};

// Interaction modes of the canvas.
enum OVImageViewMode : int8_t { OVImageViewModeNavigate = 0, OVImageViewModeHand = 1, OVImageViewModeDraw = 2 };

// The canvas's delegate (all required). `imageViewTileForRect` is called on tile-drawing threads, several
// at a time; everything else on the main thread.
class OVImageViewDelegate {
public:
    virtual ~OVImageViewDelegate() = default;
    // The image of a tile (a rectangle of the picture) rendered at the given size.
    virtual OVImageRef imageViewTileForRect(OVImageView* view, OVRect rect, OVSize size) = 0;
    // A new preview of the visible region: the completion takes the rendered image (or none) on the main thread.
    virtual void imageViewGenerateNewPreview(OVImageView* view, OVPreviewCompletion completion) = 0;
    // The visible region or the scale changed.
    virtual void imageViewDidUpdateRegion(OVImageView* view, OVRect region, double scale) = 0;
    virtual OVImageRef originalPreviewImageForImageView(OVImageView* view) = 0;
    virtual void imageViewDidReceiveRightClick(OVImageView* view, const OVCanvasEvent& event, bool insidePreview) = 0;
    virtual void imageViewDidBeginDrawing(OVImageView* view) = 0;
    // A brush stroke's point, relative to the picture, with the pen's pressure.
    virtual void imageViewDidDrawAtRelatedPoint(OVImageView* view, OVPoint point, double pressure) = 0;
    virtual void imageViewDidEndDrawing(OVImageView* view) = 0;
    virtual void imageViewDidActionClickAtPoint(OVImageView* view, OVPoint point, const OVContextInfo& contextInfo) = 0;
    virtual QCursor cursorForDrawingInImageView(OVImageView* view) = 0;
    virtual double brushRadiusForDrawingInImageView(OVImageView* view) = 0;
};

class OVImageView : public OVRotatedView {
    Q_OBJECT
public:
    explicit OVImageView(QWidget* parent = nullptr);
    ~OVImageView() override;

    // --- Set-up ------------------------------------------------------------------------------------------------
    OVImageViewDelegate* delegate() const { return delegate_.load(); }
    // Not owned. Returns once no tile-drawing thread calls the previous delegate any more.
    void setDelegate(OVImageViewDelegate* delegate);
    void configureForImage(const OVImageRef& image, bool display);
    // Lets go of the image and its tiles (the document closed); the canvas shows nothing until configured again.
    void releaseImage();
    void setSyncView(OVImageView* view);
    OVImageView* syncView() const { return syncView_.data(); }
    void synchronizeWithImageView(OVImageView* view);
    void becomeSendingSyncView();
    bool sendingSyncEvents() const { return sendingSyncEvents_; }
    void sendSyncEvent();

    // --- The view hierarchy ----------------------------------------------------------------------------------------
    // Whether the canvas stands in its container's view (a canvas taken out keeps its parent but is hidden).
    bool hasSuperview() const { return inSuperview_; }
    void setInSuperview(bool inSuperview);
    // The whole canvas fades in from transparent (the compare-mode transition).
    void fadeIn(double seconds);

    // --- Content -------------------------------------------------------------------------------------------------
    void setPreviewImage(const OVImageRef& image) { setPreviewImage(image, OVRect()); }
    void setPreviewImage(const OVImageRef& image, const OVRect& changedRect);
    void setPreviewVisible(bool visible);
    bool hasPreviewLayer() const { return previewInTree_; }
    double previewOpacity() const { return previewOpacity_; }
    OVRect previewLayerFrame() const { return previewFrame_; }
    void removePreviewLayer();
    void setCompareVisible(bool visible);
    bool isCompareVisible() const { return originalInTree_; }
    void regionDidChange();
    void schedulePreviewRequest();
    int64_t reloadLayerCount() const { return reloadLayerCount_.load(); }
    void setReloadLayerCount(int64_t count) { reloadLayerCount_.store(count); }
    // The image last accepted for the preview layer (none while the layer is absent).
    OVImageRef previewImage() const { return previewImage_; }

    // --- Geometry ------------------------------------------------------------------------------------------------
    OVRect visibleRegion() const;
    OVSize visibleSize() const { return frameForOverlayer().size; }
    OVRect frameForOverlayer() const;
    double currentScale() const { return zoom_.scale; }
    double minScale() const { return minScale_; }
    double maxScale() const { return kOVCanvasMaxScale; }
    OVSize imageSize() const { return imageSize_; }
    bool isFit() const { return isFit_; }
    void setIsFit(bool fit) { isFit_ = fit; }
    const OVZoomLayerState& zoomLayer() const { return zoom_; }
    int levelsOfDetail() const { return levelsOfDetail_; }
    // What is on screen now (an animation may be running).
    double presentationScale() const;
    OVPoint presentationPosition() const;

    // --- Zoom and pan ----------------------------------------------------------------------------------------------
    void setScale(double scale) { setScale(scale, false); }
    void setScale(double scale, bool animaged);
    void zoomIn();
    void zoomOut();
    void actualSize();
    void fitToScreenAnimated(bool animated);
    void fitToContainerAnimated(bool animated);
    void scale(double factor, bool animated);
    void moveRegionBy(OVPoint offset);
    void setTransform(double scale, int8_t animation, double startTransform);
    void setPosition(OVPoint position, int8_t animation, OVPoint startPosition);
    OVPoint validatedPosition() const;
    OVPoint validatedPositionForFrame(const OVRect& frame, OVPoint oldPosition, OVPoint newPosition) const;
    bool canMoveInOffsetDirection(OVSize offset) const;
    OVPoint anchorPointForVisibleCenter() const;
    void updateAnchorPointForZooming();
    void updateShadow() { update(); }
    // The bounds changed from `oldBounds` to `newBounds` (setFrame calls it).
    void boundsDidChange(const OVRect& oldBounds, const OVRect& newBounds) override;
    // Where the canvas reads the pointer outside the event stream (screen pixels); the real cursor by default.
    void setPointerSource(std::function<QPoint()> source) { pointerSource_ = std::move(source); }

    // --- Modes and input ---------------------------------------------------------------------------------------
    int8_t mode() const { return mode_; }
    void setMode(int8_t mode);
    int8_t lastMode() const { return lastMode_; }
    bool navigationEnabled() const { return navigationEnabled_; }
    void setNavigationEnabled(bool enabled) { navigationEnabled_ = enabled; }
    bool dragging() const { return dragging_; }
    bool moveEnabledBySpacebar() const { return moveEnabledBySpacebar_; }
    int8_t movingState() const { return movingState_; }
    void prepareForActionClickWithCursor(const QCursor& cursor, const OVContextInfo& contextInfo);
    bool actionClickArmed() const { return actionContextInfo_ != nullptr; }
    OVPoint relativePointForEvent(const OVCanvasEvent& event) const;
    OVPoint adjustedDeltaForDeltaPoint(OVPoint delta) const;
    OVRect currentActionRect() const;
    QCursor cursorForCurrentState() const;
    void invalidateCursorRects();

    // The event handlers, on canvas events (the Qt events are turned into these).
    void mouseDown(const OVCanvasEvent& event);
    void mouseDragged(const OVCanvasEvent& event);
    void mouseUp(const OVCanvasEvent& event);
    void rightMouseDown(const OVCanvasEvent& event);
    void scrollWheel(const OVScrollInput& input, double scrollingDeltaX);
    void magnify(double magnification);
    void touchesEnded();
    void touchesCancelled();
    // Space bar handling; false when the key goes on to the parent.
    bool spaceKeyDown(bool pointerInside);
    bool spaceKeyUp();

    // Conversions between widget pixels (y down, turned) and canvas points (y up).
    OVPoint canvasPointFromWidget(QPointF widgetPoint) const { return boundsPointFromWidget(widgetPoint); }
    QPointF widgetPointFromCanvas(OVPoint canvasPoint) const { return widgetPointFromBounds(canvasPoint); }

    // Brush cursors larger than this many device pixels are drawn by the canvas over the image instead of being
    // handed to the windowing system, which cannot show cursors that large.
    static int cursorSizeLimit();
    // The main screen's pixels per point as last seen by a canvas (nothing reads it but the canvases keep it).
    static double screenBackingScale();
    bool drawsCursorOverlay() const { return appliedCursor_ == 2; }

signals:
    // After every paint of the canvas (end-to-end tests and benchmarks wait for it).
    void didPaint();
    // A region rendering was accepted for the preview layer.
    void previewAccepted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    double now() const;
    OVRect presentationFrame() const;
    // Moves the anchor point without moving the picture; sets the position without animation.
    void applyAnchorPoint(OVPoint anchor);
    void setModelPosition(OVPoint position);
    bool peerInView() const;
    void setDraggingOnBoth(bool dragging);
    void scheduleFullRedraw(int milliseconds);
    void fullRedraw();
    void drawTiles(QPainter& painter, const OVRect& visibleInImage, double scale, const OVRect& zoomFrame);
    void requestTiles(int level, const OVRect& visibleImageRect);
    OVCanvasEvent canvasEvent(const QPointF& widgetPos, const QPointF& globalPos, Qt::KeyboardModifiers modifiers,
                              int clickCount, double pressure);
    void ensureAnimationTimer();
    // Shows the cursor of the last invalidation for the pointer at a canvas location.
    void trackPointer(OVPoint location, bool inside);
    QRect bigCursorArea() const;

    // Content.
    OVZoomLayerState zoom_;
    OVAnimatedValue<double> animScale_, animX_, animY_;
    OVImageRef image_;
    uint64_t tileSource_ = 0;
    std::shared_ptr<OVTileRequester> requester_;
    bool tileRequestsSuspended_ = false;
    // Tiles scaled to their size on the screen at the current zoom (device pixels per image pixel).
    struct ScaledTile {
        QImage image;
        uint64_t lastPaint = 0;
    };
    std::map<OVTileKey, ScaledTile> scaledTiles_;
    double scaledTilesScale_ = 0;
    uint64_t paintCount_ = 0;
    QTimer redrawTimer_;
    OVImageRef previewImage_;
    QImage previewPicture_;
    bool previewInTree_ = false;
    double previewOpacity_ = 1.0;
    OVAnimatedValue<double> previewFade_;
    OVAnimatedValue<double> canvasFade_;
    OVRect previewFrame_;
    bool originalInTree_ = false;
    bool originalAbovePreview_ = false;
    QImage originalPicture_;
    double zoomShadowOpacity_ = 1.0;
    double previewShadowOpacity_ = 0.0;
    double minScale_ = 1.0;
    OVSize imageSize_;
    int levelsOfDetail_ = 1;
    std::atomic<int64_t> reloadLayerCount_{0};

    // Interaction.
    int8_t mode_ = OVImageViewModeNavigate;
    int8_t lastMode_ = OVImageViewModeNavigate;
    bool dragging_ = false;
    bool isFit_ = false;
    std::atomic<OVImageViewDelegate*> delegate_{nullptr};
    QPointer<OVImageView> syncView_;
    bool sendingSyncEvents_ = false;
    int8_t movingState_ = OVMovingStateIdle;
    uint64_t validCallbackDate_ = 0;  // the stamp of the awaited preview answer; 0 when none is awaited
    uint64_t previewStamps_ = 0;
    QTimer previewTimer_;
    bool moveEnabledBySpacebar_ = false;
    QCursor actionCursor_;
    OVContextInfo actionContextInfo_;
    bool navigationEnabled_ = true;

    // Qt plumbing.
    bool inSuperview_ = true;
    QTimer animationTimer_;
    QPointF lastGlobalPos_;
    int pendingClickCount_ = 1;
    bool mouseIsDown_ = false;
    bool tabletDown_ = false;
    double tabletPressure_ = 1.0;
    std::function<QPoint()> pointerSource_;
    OVRect cursorRect_;
    QCursor cursor_;
    QPixmap bigCursor_;
    QPointF bigCursorHotSpot_;
    int appliedCursor_ = -1;
    QPointF overlayPointer_{-1e9, -1e9};
    std::vector<QMetaObject::Connection> connections_;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
