// Views placed by frames with y up and turned about their centres.
#include "panels/canvas/OVRotatedView.h"

#include <cmath>

#include "panels/OVOrientation.h"
#include "panels/canvas/OVCanvasGeometry.h"

namespace ov {

// Keeps an unturned frame, a rotation and a mirror flag, and derives the widget's real geometry
// from them. Each setter stores its value and repaints; those that affect placement also recompute
// the geometry. Painting and pointer conversion share paintTransform, so what is drawn and what is
// hit agree at each turn. The free functions at the end convert between frames with y up and Qt's
// geometry with y down, which depends on the parent's height.
OVRotatedView::OVRotatedView(QWidget* parent) : QWidget(parent) {
    frame_ = OVRect(0, 0, std::max(1, width()), std::max(1, height()));
}

void OVRotatedView::setFrame(const OVRect& frame) {
    const OVRect oldBounds = bounds();
    frame_ = frame;
    applyWidgetGeometry();
    const OVRect newBounds = bounds();
    // Bounds start at the origin, so a mere move does not notify. The hook runs after frame and
    // geometry are both updated.
    if (!(oldBounds == newBounds)) boundsDidChange(oldBounds, newBounds);
    update();
}

void OVRotatedView::setFrameCenterRotation(double degrees) {
    rotation_ = degrees;
    applyWidgetGeometry();
    update();
}

void OVRotatedView::setFrameMirrored(bool mirrored) {
    mirrored_ = mirrored;
    update();
}

void OVRotatedView::setFrameOrientation(int64_t orientation) {
    setFrameMirrored(OVOrientationTransformForEXIF(orientation).mirrored);
    setFrameCenterRotation(OVCounterClockwiseTurnForOrientation(orientation));
}

void OVRotatedView::applyWidgetGeometry() {
    OVRect onScreen = frame_;
    // Brings the angle into 0..359, so -90 becomes 270. Only quarter turns swap the widget's
    // sides; frame_ itself stays unturned.
    const int r = std::isfinite(rotation_) ? ((int(rotation_) % 360) + 360) % 360 : 0;
    if (r == 90 || r == 270) onScreen = OVRectTurnedQuarter(frame_);
    OVSetWidgetFrame(this, onScreen);
}

QTransform OVRotatedView::paintTransform() const {
    QTransform t;
    // Qt applies these steps to a point from last to first: centre on the frame, mirror, turn,
    // move to the widget's centre. The angle is negated because QTransform turns clockwise with y
    // down.
    t.translate(width() / 2.0, height() / 2.0);
    t.rotate(-rotation_);
    if (mirrored_) t.scale(-1, 1);
    t.translate(-frame_.width() / 2.0, -frame_.height() / 2.0);
    return t;
}

OVPoint OVRotatedView::boundsPointFromWidget(QPointF widgetPoint) const {
    const QPointF p = paintTransform().inverted().map(widgetPoint);
    return OVPoint{p.x(), frame_.height() - p.y()};
}

QPointF OVRotatedView::widgetPointFromBounds(OVPoint point) const {
    return paintTransform().map(QPointF(point.x, frame_.height() - point.y));
}

void OVSetWidgetFrame(QWidget* widget, const OVRect& f) {
    const QWidget* parent = widget->parentWidget();
    // In a parent 206 high, a frame reaching up to y 180 gets its top at 26. Without a parent the
    // top becomes 0.
    const double parentHeight = parent ? parent->height() : f.maxY();
    widget->setGeometry(QRect(int(std::lround(f.minX())), int(std::lround(parentHeight - f.maxY())),
                              int(std::lround(f.width())), int(std::lround(f.height()))));
}

OVRect OVWidgetFrame(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    // QRect::bottom() is one less than y plus height, hence the 1.
    return OVWidgetFrame(widget, parent ? parent->height() : widget->geometry().bottom() + 1);
}

OVRect OVWidgetFrame(const QWidget* widget, double parentHeight) {
    const QRect g = widget->geometry();
    return OVRect(g.x(), parentHeight - (g.y() + g.height()), g.width(), g.height());
}

}  // namespace ov
