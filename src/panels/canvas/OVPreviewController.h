// OVPreviewController: the image area of the main window. It owns the main canvas (the processed result) and the
// compare canvas (the unprocessed picture beside or above it), the separator and the "Before"/"After" plates, the
// zoom navigator and the gradient handle; it is the delegate of both canvases and of the navigator, turns their
// requests into calls on the document's layer controller, and reports input to the main window through closures.
#pragma once
#include <QCursor>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"
#include "panels/canvas/OVGradientControlView.h"
#include "panels/canvas/OVImageView.h"
#include "panels/canvas/OVPreviewEngine.h"
#include "panels/canvas/OVPreviewRules.h"
#include "panels/canvas/OVZoomViewController.h"

class QLabel;

namespace ov {

class OVLayerController;

inline constexpr const char* OVZoomPreviewPositionKey = "OVZoomPreviewPositionKey";

class OVPreviewController : public QObject, public OVImageViewDelegate, public OVZoomViewControllerDelegate {
    Q_OBJECT
public:
    using BackgroundClickCallback = std::function<void(const OVCanvasEvent& event, bool insidePreview)>;
    using ZoomCallback = std::function<void(int64_t percent)>;
    using DrawCallback = std::function<void(char phase, double x, double y, double scale, double pressure)>;
    using ActionClickCallback = std::function<void(const OVContextInfo& context, double x, double y)>;
    using CursorCallback = std::function<QCursor()>;
    using RadiusRequestCallback = std::function<double()>;

    explicit OVPreviewController(QObject* parent = nullptr);
    ~OVPreviewController() override;

    // The view, built in code on first access.
    QWidget* view();
    void loadView();
    OVImageView* mainImageView() const { return mainImageView_.data(); }
    OVImageView* compareImageView() const { return compareImageView_.data(); }
    QWidget* sepparatorView() const { return sepparatorView_.data(); }
    QWidget* beforeLabel() const { return beforeLabel_.data(); }
    QWidget* afterLabel() const { return afterLabel_.data(); }

    // The document's engine root. Tests may hand over any engine with the layer controller's request rule.
    std::shared_ptr<OVLayerController> layerController() const;
    void setLayerController(const std::shared_ptr<OVLayerController>& controller);
    void setPreviewEngine(const std::shared_ptr<OVPreviewEngine>& engine);
    std::shared_ptr<OVPreviewEngine> previewEngine() const;

    // Commands of the main window.
    OVCompareMode mode() const { return mode_; }
    void setMode(OVCompareMode mode);
    OVCompareMode lastCompareMode() const { return lastCompareMode_; }
    OVActionState actionState() const { return actionState_; }
    void setActionState(OVActionState state);
    void setZoom(int64_t percent);
    void zoomIn();
    void zoomOut();
    void actualSize();
    void fitToScreen();
    void pickCenter(const OVContextInfo& context);
    void setQuickPreviewEnabled(bool enabled);
    bool isMoveModeEnabled() const;
    bool dragging() const;
    void toggleZoomPreviewEnabled(bool visible);
    bool zoomPreviewVisible() const { return zoomPreviewVisible_; }
    OVZoomViewController* zoomViewController();
    void setGradientCallback(OVGradientControlView::Callback callback);
    OVGradientControlView::Callback gradientCallback() const;
    OVGradientControlView* gradientControlView();
    void resetGradientView();
    void sendGradientCallback();
    void setGradientTiltInRadians(double tilt);
    double gradientTiltInRadians() const;
    void setMoveModeEnabled(bool enabled);
    bool discardStatePreview() const { return requests_.discardStatePreview(); }

    // The main window's closures.
    void setBackgroundClickCallback(BackgroundClickCallback c) { backgroundClickCallback_ = std::move(c); }
    void setZoomCallback(ZoomCallback c) { zoomCallback_ = std::move(c); }
    void setDrawCallback(DrawCallback c) { drawCallback_ = std::move(c); }
    void setActionClickCallback(ActionClickCallback c) { actionClickCallback_ = std::move(c); }
    void setCursorCallback(CursorCallback c) { cursorCallback_ = std::move(c); }
    void setRadiusRequestCallback(RadiusRequestCallback c) { radiusRequestCallback_ = std::move(c); }
    const BackgroundClickCallback& backgroundClickCallback() const { return backgroundClickCallback_; }
    const ZoomCallback& zoomCallback() const { return zoomCallback_; }
    const DrawCallback& drawCallback() const { return drawCallback_; }
    const ActionClickCallback& actionClickCallback() const { return actionClickCallback_; }
    const CursorCallback& cursorCallback() const { return cursorCallback_; }
    const RadiusRequestCallback& radiusRequestCallback() const { return radiusRequestCallback_; }

    // Canvas delegate.
    OVImageRef imageViewTileForRect(OVImageView* view, OVRect rect, OVSize size) override;
    void imageViewGenerateNewPreview(OVImageView* view, OVPreviewCompletion completion) override;
    void imageViewDidUpdateRegion(OVImageView* view, OVRect region, double scale) override;
    OVImageRef originalPreviewImageForImageView(OVImageView* view) override;
    void imageViewDidReceiveRightClick(OVImageView* view, const OVCanvasEvent& event, bool insidePreview) override;
    void imageViewDidBeginDrawing(OVImageView* view) override;
    void imageViewDidDrawAtRelatedPoint(OVImageView* view, OVPoint point, double pressure) override;
    void imageViewDidEndDrawing(OVImageView* view) override;
    void imageViewDidActionClickAtPoint(OVImageView* view, OVPoint point, const OVContextInfo& contextInfo) override;
    QCursor cursorForDrawingInImageView(OVImageView* view) override;
    double brushRadiusForDrawingInImageView(OVImageView* view) override;

    // Navigator delegate.
    void zoomViewControllerDidChangeScale(OVZoomViewController* controller, double didChangeScale) override;
    void zoomViewControllerDidMoveRegionBy(OVZoomViewController* controller, OVPoint didMoveRegionBy) override;

    // Layout (also run by the view's resizing).
    void validateViews();
    void layoutViews();
    void layoutGradientView();
    void viewFrameDidChange(OVSize oldSize, OVSize newSize);

private:
    void observe(const std::shared_ptr<OVPreviewEngine>& engine);
    void configureCanvases();
    void newImage();
    void stateChanged();
    void thumbChanged(const OVNotification& notification);
    void orientationChanged();
    void placeNavigator(const OVRect& frame);
    OVRect navigatorFrame() const;

    // The views belong to the view hierarchy, which may outlive or predecease the controller.
    QPointer<QWidget> view_;
    QPointer<OVImageView> mainImageView_;
    QPointer<OVImageView> compareImageView_;
    QPointer<QWidget> sepparatorView_;
    QPointer<QWidget> beforeLabel_;
    QPointer<QWidget> afterLabel_;
    OVZoomViewController* zoomViewController_ = nullptr;
    QPointer<OVGradientControlView> gradientControlView_;

    mutable std::mutex engineMutex_;  // the engine is read on tile-drawing threads
    std::shared_ptr<OVPreviewEngine> engine_;
    OVPreviewRequestTracker requests_;

    OVCompareMode mode_ = OVCompareModeSingle;
    OVCompareMode lastCompareMode_ = OVCompareModeSideBySide;
    OVActionState actionState_ = OVActionStateMove;
    bool zoomPreviewVisible_ = false;
    OVImageView* strokeCanvas_ = nullptr;  // the canvas whose stroke began and has not ended

    BackgroundClickCallback backgroundClickCallback_;
    ZoomCallback zoomCallback_;
    DrawCallback drawCallback_;
    ActionClickCallback actionClickCallback_;
    CursorCallback cursorCallback_;
    RadiusRequestCallback radiusRequestCallback_;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
