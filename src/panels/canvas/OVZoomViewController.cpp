// The zoom navigator: its geometry, thumbnail view and panel.
#include "panels/canvas/OVZoomViewController.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "foundation/OVLocalization.h"
#include "foundation/OVQueue.h"
#include "panels/OVOrientation.h"
#include "panels/canvas/OVCanvasGeometry.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"

namespace ov {

// ---------------------------------------------------------------------------------------------------------------
// Geometry

OVRect OVNavigatorGeometry::imageRect(OVSize b, OVSize t) {
    // A null image has zero sides; returning early avoids dividing by them.
    if (!(t.width > 0) || !(t.height > 0)) return OVRect();
    // The smaller ratio fits the whole picture: a 400 x 200 thumbnail in 200 x 150 gets k = 0.5
    // and lands at (0, 25) with size 200 x 100.
    const double k = std::min(b.width / t.width, b.height / t.height);
    const double w = std::floor(t.width * k), h = std::floor(t.height * k);
    return OVRect(std::floor((b.width - w) / 2), std::floor((b.height - h) / 2), w, h);
}

// Gives view points per original pixel, for example 0.05 for 4000 x 3000 in 200 x 150. Zero means
// that the size is not known, and callers must test for it before dividing.
double OVNavigatorGeometry::regionScale(OVSize b, OVSize original) {
    if (!(original.width > 0) || !(original.height > 0)) return 0;
    return std::min(b.width / original.width, b.height / original.height);
}

OVRect OVNavigatorGeometry::frameRect(const OVRect& ir, const OVRect& region, double s, OVSize b) {
    // At scale 0.05, region (1000, 600, 2000, 1500) becomes a 100 x 75 frame, 50 and 30 points
    // from the picture's corner. A frame showing everything is held one point short of the bounds.
    return OVRect(std::floor(ir.minX() + region.minX() * s), std::floor(ir.minY() + region.minY() * s),
                  std::min(std::floor(region.width() * s), b.width - 1),
                  std::min(std::floor(region.height() * s), b.height - 1));
}

// Takes a wanted origin in scaled points relative to the picture's corner and returns a region in
// original pixels. The scale must be above zero.
OVRect OVNavigatorGeometry::draggedRegion(OVPoint origin, const OVRect& region, double s, const OVRect& ir, OVSize b) {
    const double w = std::min(region.width() * s, b.width), h = std::min(region.height() * s, b.height);
    // The frame stays on the centred picture: from the bounds' origin to the picture's far edge.
    const double x = std::max(0.0, std::min(origin.x, b.width - 2 * ir.minX() - w));
    // With bounds 150 high and the picture starting at 25, the picture is 100 high, so a frame of
    // 40 can go up to 60. The outer max yields 0 when the frame is larger than the picture.
    const double y = std::max(0.0, std::min(origin.y, b.height - 2 * ir.minY() - h));
    return OVRect(x / s, y / s, w / s, h / s);
}

// ---------------------------------------------------------------------------------------------------------------
// Thumbnail view

OVZoomView::OVZoomView(QWidget* parent) : OVRotatedView(parent) {}

void OVZoomView::setImage(const QImage& image, OVSize size) {
    // An unusable size keeps the previous one, while the image is replaced regardless. The first
    // usable size makes the region the whole picture; a later one leaves the region alone.
    if (size.width > 0 && size.height > 0) {
        originalSize_ = size;
        if (realRegion_ == OVRect()) realRegion_ = OVRect(0, 0, size.width, size.height);
    }
    image_ = image;
    update();
}

void OVZoomView::setRealRegion(const OVRect& region) {
    // During a drag the pointer owns the region, so values from outside are ignored and cannot
    // pull the frame away from it. The drag itself goes through updateRealRegion.
    if (mouseDragInProgress_ || region == realRegion_) return;
    updateRealRegion(region);
}

void OVZoomView::updateRealRegion(const OVRect& region) {
    realRegion_ = region;
    update();
}

void OVZoomView::clear() {
    if (image_.isNull()) return;
    // Size and region are kept; without an image the view paints nothing and starts no drag.
    image_ = QImage();
    update();
}

OVRect OVZoomView::imageRect() const {
    // Fits the thumbnail's own pixel size, whereas regionScale fits the original size. Frame and
    // picture line up only if both have the same proportions.
    return OVNavigatorGeometry::imageRect(bounds().size, OVSize{double(image_.width()), double(image_.height())});
}

double OVZoomView::regionScale() const { return OVNavigatorGeometry::regionScale(bounds().size, originalSize_); }

void OVZoomView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    // From here on drawing uses unturned bounds coordinates, whatever the orientation.
    p.setTransform(paintTransform());
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const OVRect ir = imageRect();
    p.drawImage(paintRect(ir), image_);
    const double s = regionScale();
    // Without a known original size the picture is still shown, only without its frame.
    if (!(s > 0)) return;
    const OVRect f = OVNavigatorGeometry::frameRect(ir, realRegion_, s, bounds().size);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    // A one-point white frame with a dark grey one inside it, crisp on whole pixels.
    const QRectF outer = paintRect(f);
    p.setPen(QPen(Qt::white, 1.0));
    // Half a point puts a one-point pen on pixel centres: an edge at 50 is drawn at 50.5 and
    // covers 50 to 51. The inner line at 1.5 covers the next pixel.
    p.drawRect(outer.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(QPen(OVInterfaceColor(OVColorRole::ZoomFrameInner), 1.0));
    p.drawRect(outer.adjusted(1.5, 1.5, -1.5, -1.5));
}

void OVZoomView::mouseDown(OVPoint pointer) {
    if (image_.isNull()) return;
    const double s = regionScale();
    const OVRect ir = imageRect();
    // This rectangle is relative to the picture's corner; the picture's offset is added below only
    // for the hit test.
    const OVRect scaled(realRegion_.minX() * s, realRegion_.minY() * s, realRegion_.width() * s,
                        realRegion_.height() * s);
    const OVRect frame(ir.minX() + scaled.minX(), ir.minY() + scaled.minY(), scaled.width(), scaled.height());
    if (pointer.x < frame.minX() || pointer.x > frame.maxX() || pointer.y < frame.minY() || pointer.y > frame.maxY())
        return;
    mouseDragInProgress_ = true;
    // Remembers where the frame was grabbed, so it does not jump to the pointer. With the scaled
    // origin at (50, 30) and a press at (80, 60), the offset is (-30, -30).
    dragOffset_ = OVPoint{scaled.minX() - pointer.x, scaled.minY() - pointer.y};
}

void OVZoomView::mouseDragged(OVPoint pointer) {
    if (!mouseDragInProgress_) return;
    const double s = regionScale();
    if (!(s > 0)) return;
    // Continuing that press at scale 0.05, a move to (90, 60) asks for origin (60, 30), which is
    // region x 1200 instead of 1000.
    const OVRect r = OVNavigatorGeometry::draggedRegion(OVPoint{pointer.x + dragOffset_.x, pointer.y + dragOffset_.y},
                                                        realRegion_, s, imageRect(), bounds().size);
    // Old minus new, in original pixels: moving the frame right by 200 pixels reports -200.
    const OVPoint delta{realRegion_.minX() - r.minX(), realRegion_.minY() - r.minY()};
    // The listener runs while the old region is still stored. Should it call setRealRegion, the
    // drag flag makes that call a no-op, and the dragged region is set afterwards.
    if (callback) callback(delta);
    updateRealRegion(r);
}

// From here setRealRegion is obeyed again.
void OVZoomView::mouseUp() { mouseDragInProgress_ = false; }

void OVZoomView::mousePressEvent(QMouseEvent* event) {
    // The conversion undoes turn and mirror, so the drag code works in the unturned picture's
    // coordinates.
    if (event->button() == Qt::LeftButton) mouseDown(boundsPointFromWidget(event->position()));
}

void OVZoomView::mouseMoveEvent(QMouseEvent* event) {
    // Qt keeps sending moves to the pressed widget even when the pointer leaves it, so the
    // position may lie outside the bounds; draggedRegion limits the result.
    if (event->buttons() & Qt::LeftButton) mouseDragged(boundsPointFromWidget(event->position()));
}

void OVZoomView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) mouseUp();
}

// ---------------------------------------------------------------------------------------------------------------
// Panel

namespace {

// The navigator's panel: a dark, slightly translucent card. Sizes in points.
constexpr int kPanelWidth = 220, kPanelHeight = 206;
// Tops are measured down from the panel's upper edge, as Qt does; loadView converts this one for
// the picture's y-up frame.
constexpr int kPictureX = 10, kPictureTop = 26, kPictureWidth = 200, kPictureHeight = 150;
constexpr int kSliderTop = 180;

// Draws only the card, its title and the well behind the picture. The controls are child widgets
// that loadView adds on top.
class OVNavigatorPanel : public QWidget {
public:
    explicit OVNavigatorPanel(QWidget* parent) : QWidget(parent) {
        resize(kPanelWidth, kPanelHeight);
        setAttribute(Qt::WA_Hover, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(OVInterfaceColor(OVColorRole::HairlineDark, 0.9), 1.0));
        p.setBrush(OVInterfaceColor(OVColorRole::PanelBackground, 0.94));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(OVInterfaceColor(OVColorRole::HintText));
        p.setFont(OVInterfaceFont(11, QFont::Medium));
        p.drawText(QRectF(kPictureX, 4, 150, 20), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromStdString(OVSLocalization::localizedStringForKey("Navigator", "Navigator")));
        p.fillRect(QRectF(kPictureX, kPictureTop, kPictureWidth, kPictureHeight),
                   OVInterfaceColor(OVColorRole::NavigatorWell));
    }
};

// The name has to match the one loadView asks the factory for.
const OVViewRegistration kRegistration("OVZoomViewController", [](QObject*, QWidget* parent) -> QWidget* {
    return new OVNavigatorPanel(parent);
});

}  // namespace

OVZoomViewController::OVZoomViewController(QObject* parent) : QObject(parent) {}

OVZoomViewController::~OVZoomViewController() {
    // A view placed in a parent is deleted by that parent; only one that was never adopted, or has
    // been detached, is deleted here.
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* OVZoomViewController::view() {
    if (!view_) loadView();
    return view_;
}

void OVZoomViewController::loadView() {
    // Repeated calls must not build a second set of controls.
    if (view_) return;
    QWidget* panel = OVViewFactory::loadView("OVZoomViewController", this, nullptr);
    view_ = panel;
    zoomView_ = new OVZoomView(panel);
    // The y-up origin is 206 - 26 - 150 = 30.
    zoomView_->setFrame(OVRect(kPictureX, kPanelHeight - kPictureTop - kPictureHeight, kPictureWidth, kPictureHeight));
    // delegate_ is read when the drag happens, so it may be set or changed after the view was
    // built.
    zoomView_->callback = [this](OVPoint delta) {
        if (delegate_) delegate_->zoomViewControllerDidMoveRegionBy(this, delta);
    };
    closeButton_ = new QPushButton(panel);
    closeButton_->setFlat(true);
    closeButton_->setFocusPolicy(Qt::NoFocus);
    closeButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
    closeButton_->setGeometry(kPanelWidth - 24, 5, 18, 18);
    closeButton_->setIconSize(QSize(18, 18));
    // Has to follow the button's creation, because setCloseMode does nothing without a button.
    setCloseMode(false);
    connect(closeButton_, &QPushButton::clicked, this, [this] { close(); });
    // The button is watched for its hover icon, the panel for its cursor; eventFilter tells them
    // apart.
    closeButton_->installEventFilter(this);
    panel->installEventFilter(this);
    scaleSlider_ = new OVSlider(panel);
    scaleSlider_->setGeometry(kPictureX, kSliderTop, kPictureWidth, scaleSlider_->height());
    // Uses the limits and value held so far, so setMinScale and setScale also take effect when
    // called before the view exists.
    scaleSlider_->setMaxValue(max_);
    scaleSlider_->setMinValue(min_);
    scaleSlider_->setValue(scale_);
    scaleSlider_->setLabel(QString::fromStdString(OVSLocalization::localizedStringForKey("Zoom", "Zoom")));
    scaleSlider_->setShowsPlusSign(false);
    scaleSlider_->setShowsNotch(false);
    scaleSlider_->setTarget(this, [](QObject* target, OVSlider*) {
        // The cast holds because the target registered here is this controller.
        static_cast<OVZoomViewController*>(target)->scaleSliderValueDidChange();
    });
    scaleSlider_->maximizeSliderRange();
}

void OVZoomViewController::setPreviewImage(const QImage& image, OVSize originalSize) {
    // A picture forces the view to be built, whereas setVisibleRegion and clear are dropped while
    // there is none.
    if (!zoomView_) loadView();
    zoomView_->setImage(image, originalSize);
}

void OVZoomViewController::setMinScale(double minScale, double maxScale, double currentScale) {
    // Scales arrive as factors and are kept as percentages for the slider: 0.1, 4 and 1 become 10,
    // 400 and 100.
    min_ = minScale * 100;
    max_ = maxScale * 100;
    scale_ = currentScale * 100;
    if (scaleSlider_) {
        scaleSlider_->setMaxValue(max_);
        scaleSlider_->setMinValue(min_);
        scaleSlider_->setValue(scale_);
    }
}

void OVZoomViewController::setScale(double scale) {
    // Skips an unchanged value, so repeated reports do not set the slider again.
    if (scale * 100 == scale_) return;
    scale_ = scale * 100;
    if (scaleSlider_) scaleSlider_->setValue(scale_);
}

void OVZoomViewController::setVisibleRegion(const OVRect& region) {
    if (zoomView_) zoomView_->setRealRegion(region);
}

void OVZoomViewController::setOrientation(int32_t o) {
    if (!zoomView_) loadView();
    // The frame is kept in the picture's stored shape: a quarter turn swaps its sides on the way in and out.
    const auto quarter = [](int64_t orientation) {
        return OVOrientationTransformForEXIF(orientation).clockwiseDegrees % 180 != 0;
    };
    // The old turn is removed before the frame changes, so the steps below place an unturned view.
    zoomView_->setFrameCenterRotation(0);
    // Undoes the swap of the previous orientation, so setting the same quarter turn twice does not
    // swap the sides back. It must read orientation_ before that is overwritten.
    if (quarter(orientation_)) zoomView_->setFrame(OVRectTurnedQuarter(zoomView_->frame()));
    orientation_ = o;
    // For orientation 6 the 200 x 150 frame at (10, 30) becomes 150 x 200 at (35, 5). The turn
    // then makes the widget cover the original 200 x 150 place again.
    if (quarter(o)) zoomView_->setFrame(OVRectTurnedQuarter(zoomView_->frame()));
    zoomView_->setFrameOrientation(o);
}

void OVZoomViewController::clear() {
    if (zoomView_) zoomView_->clear();
}

void OVZoomViewController::close() {
    if (!closeCallback_) return;
    // The callback is run from the main queue rather than inside the button's clicked signal. The
    // controller may be gone by then, hence the QPointer, and the callback may have been cleared,
    // hence the second test.
    OVMainQueue::async([self = QPointer<OVZoomViewController>(this)] {
        if (!self || !self->closeCallback_) return;
        self->closeCallback_();
        // The callback may itself destroy the controller, so self is tested again. If the panel is
        // now hidden, the plain icon is restored for its next showing.
        if (self && self->view_ && !self->view_->isVisible()) self->setCloseMode(false);
    });
}

void OVZoomViewController::scaleSliderValueDidChange() {
    scale_ = scaleSlider_->value();
    // The slider works in percent and the delegate gets a factor, so 150 is reported as 1.5.
    if (delegate_) delegate_->zoomViewControllerDidChangeScale(this, scale_ / 100.0);
}

void OVZoomViewController::setCloseMode(bool over) {
    // Without a view there is no button and nothing to update.
    if (!closeButton_) return;
    const QPixmap pm = OVImageNamed(over ? "zoom_view_close_over" : "zoom_view_close");
    closeButton_->setIcon(QIcon(pm));
}

bool OVZoomViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == closeButton_) {
        if (event->type() == QEvent::Enter) setCloseMode(true);
        if (event->type() == QEvent::Leave) setCloseMode(false);
    } else if (watched == view_.data()) {
        // The canvas's tool cursor does not show over the navigator.
        if (event->type() == QEvent::Enter) view_->setCursor(Qt::ArrowCursor);
    }
    // The filter only observes; the base class returns false, so button and panel still handle
    // their events.
    return QObject::eventFilter(watched, event);
}

}  // namespace ov
