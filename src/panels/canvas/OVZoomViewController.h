// The zoom navigator: a small floating panel over the image area with a thumbnail of the whole picture, a frame
// around the part the main canvas shows, a "Zoom" slider in percent and a close button. OVZoomView is the
// thumbnail with its frame (dragging the frame pans the canvas); OVZoomViewController builds the panel, keeps the
// slider and the frame in step with the canvas and reports to its delegate. The geometry is OVNavigatorGeometry.
#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <functional>

#include "controls/OVSlider.h"
#include "foundation/OVGeometry.h"
#include "panels/canvas/OVRotatedView.h"

namespace ov {

// The navigator's geometry in the thumbnail view's coordinates (points, y up).
struct OVNavigatorGeometry {
    // The thumbnail fitted into the bounds keeping its aspect, centred, with whole-point size and origin.
    static OVRect imageRect(OVSize bounds, OVSize thumbnailPixels);
    // Points per picture pixel of the region frame.
    static double regionScale(OVSize bounds, OVSize originalSize);
    // The frame drawn around the visible region.
    static OVRect frameRect(const OVRect& imageRect, const OVRect& realRegion, double s, OVSize bounds);
    // The region (picture pixels) for a frame dragged to `origin` (scaled-region coordinates), kept on the picture.
    static OVRect draggedRegion(OVPoint origin, const OVRect& realRegion, double s, const OVRect& imageRect,
                                OVSize bounds);
};

class OVZoomView : public OVRotatedView {
    Q_OBJECT
public:
    explicit OVZoomView(QWidget* parent = nullptr);
    // A zero size keeps the previous size and region.
    void setImage(const QImage& image, OVSize originalSize);
    const QImage& image() const { return image_; }
    OVSize originalSize() const { return originalSize_; }
    void setRealRegion(const OVRect& region);
    void updateRealRegion(const OVRect& region);
    OVRect realRegion() const { return realRegion_; }
    void clear();
    bool mouseDragInProgress() const { return mouseDragInProgress_; }
    // Reports frame moves: the old region origin minus the new one, in picture pixels.
    std::function<void(OVPoint delta)> callback;

    // The handlers in view points (y up).
    void mouseDown(OVPoint p);
    void mouseDragged(OVPoint p);
    void mouseUp();
    OVRect imageRect() const;
    double regionScale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage image_;
    OVSize originalSize_;
    OVRect realRegion_;
    OVPoint dragOffset_;
    bool mouseDragInProgress_ = false;
};

class OVZoomViewController;

class OVZoomViewControllerDelegate {
public:
    virtual ~OVZoomViewControllerDelegate() = default;
    // didChangeScale: 1.0 is 100 %.
    virtual void zoomViewControllerDidChangeScale(OVZoomViewController* controller, double didChangeScale) = 0;
    // didMoveRegionBy: picture pixels, old origin minus new origin.
    virtual void zoomViewControllerDidMoveRegionBy(OVZoomViewController* controller, OVPoint didMoveRegionBy) = 0;
};

class OVZoomViewController : public QObject {
    Q_OBJECT
public:
    explicit OVZoomViewController(QObject* parent = nullptr);
    ~OVZoomViewController() override;

    // The panel, built on first use ("OVZoomViewController").
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadView();
    OVZoomView* zoomView() const { return zoomView_.data(); }
    OVSlider* scaleSlider() const { return scaleSlider_.data(); }
    QPushButton* closeButton() const { return closeButton_.data(); }

    void setPreviewImage(const QImage& image, OVSize originalSize);
    void setMinScale(double minScale, double maxScale, double currentScale);
    void setScale(double scale);
    void setVisibleRegion(const OVRect& region);
    void setOrientation(int32_t orientation);
    int32_t orientation() const { return orientation_; }
    void clear();
    double min() const { return min_; }
    double max() const { return max_; }
    double scale() const { return scale_; }
    const std::function<void()>& closeCallback() const { return closeCallback_; }
    void setCloseCallback(std::function<void()> callback) { closeCallback_ = std::move(callback); }
    OVZoomViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(OVZoomViewControllerDelegate* delegate) { delegate_ = delegate; }

    void close();
    void scaleSliderValueDidChange();
    void setCloseMode(bool over);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> view_;
    QPointer<OVZoomView> zoomView_;
    QPointer<OVSlider> scaleSlider_;
    QPointer<QPushButton> closeButton_;
    OVZoomViewControllerDelegate* delegate_ = nullptr;
    double min_ = 0, max_ = 0, scale_ = 0;
    int32_t orientation_ = 1;
    std::function<void()> closeCallback_;
};

}  // namespace ov
