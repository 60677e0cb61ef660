// The gradient handle: its geometry rules and its view.
#include "panels/canvas/OVGradientControlView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/OVQueue.h"
#include "services/OVExtensionBuild.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {
// Shows and drags a gradient handle made of a centre line and two parallel edge lines, held as a
// tilt plus an origin and a half height relative to the view. The view converts Qt events into its
// own y-up bounds coordinates and passes them to the model, which does all the geometry. Hovering
// picks the part under the pointer and stores it as the model's state; press and drag act on that
// state without testing again, so it must not change while the button is down. A drag that changes
// the model repaints the view and queues the callback.
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kGrab = 15.0;  // points either side of a line that take the pointer
}  // namespace

void OVGradientHandleModel::reset() {
    // Goes through setTilt because the cached sines and cosines have to match the angle.
    setTilt(0);
    relativeOrigin_ = OVPoint{0.5, 0.5};
    relativeHeight_ = 0.1;
}

void OVGradientHandleModel::setTilt(double tilt) {
    // fmod keeps the sign, so the tilt lies between -2 pi and 2 pi, both excluded.
    tilt_ = std::fmod(tilt, kTwoPi);
    sinT_ = std::sin(tilt_);
    cosT_ = std::cos(tilt_);
    sinBack_ = std::sin(kTwoPi - tilt_);
    cosBack_ = std::cos(kTwoPi - tilt_);
}

OVPoint OVGradientHandleModel::tiltedPoint(OVPoint p, bool backwards) const {
    const OVPoint o = center();
    const double s = backwards ? sinBack_ : sinT_, c = backwards ? cosBack_ : cosT_;
    const double dx = p.x - o.x, dy = p.y - o.y;
    // Turns clockwise about the centre with y up: at a tilt of pi / 2 a point 10 to the right of
    // the centre lands 10 below it. Backwards undoes this and brings the lines back to horizontal.
    return OVPoint{o.x + c * dx + s * dy, o.y - s * dx + c * dy};
}

double OVGradientHandleModel::angleAt(OVPoint p) const {
    const OVPoint o = center();
    // The swapped arguments measure clockwise from straight up (up is 0, right is pi / 2), the
    // same sense in which tiltedPoint turns, so an angle difference can be added to the tilt
    // directly.
    return std::atan2(p.x - o.x, p.y - o.y);
}

int OVGradientHandleModel::hoverState(OVPoint p) const {
    if (p.x < 0 || p.y < 0 || p.x > size_.width || p.y > size_.height) return OVGradientNone;
    const OVPoint o = center();
    const OVPoint q = tiltedPoint(p, true);
    const double dy = q.y - o.y, h = halfHeight();
    // The order settles overlaps in favour of the centre. With a half height of 10, a pointer
    // right on the upper edge still rotates; the edge is taken only from 15 up to 25 points above
    // the centre line.
    if (std::fabs(dy) < kGrab && std::fabs(q.x - o.x) < kGrab) return OVGradientMove;
    if (std::fabs(dy) < kGrab) return OVGradientRotate;
    if (std::fabs(dy - h) < kGrab) return OVGradientUpperEdge;
    if (std::fabs(dy + h) < kGrab) return OVGradientLowerEdge;
    return OVGradientNone;
}

void OVGradientHandleModel::mouseDown(OVPoint p) {
    // Rotation works from angle differences and the other parts from locations, so each remembers
    // its own starting value.
    if (state_ == OVGradientRotate) lastAngle_ = angleAt(p);
    else if (state_ != OVGradientNone) lastDragLocation_ = p;
}

bool OVGradientHandleModel::mouseDragged(OVPoint p) {
    const double W = size_.width, H = size_.height;
    bool changed = false;
    switch (state_) {
        case OVGradientRotate: {
            const double a = angleAt(p);
            // Adding the difference keeps the handle from jumping to the pointer at the start.
            // Where atan2 wraps from pi to -pi the step is off by a full turn, which leaves the
            // direction unchanged.
            setTilt(tilt_ + (a - lastAngle_));
            lastAngle_ = a;
            changed = true;
            break;
        }
        case OVGradientMove: {
            if (!(W > 0) || !(H > 0)) break;
            // In a view 200 wide, an origin at 0.9 dragged right by 50 would reach 1.15 and stops
            // at 1. The remaining 0.15 takes 30 points off the remembered pointer location.
            const OVPoint unclamped{relativeOrigin_.x + (p.x - lastDragLocation_.x) / W,
                                    relativeOrigin_.y + (p.y - lastDragLocation_.y) / H};
            const OVPoint clamped{std::clamp(unclamped.x, 0.0, 1.0), std::clamp(unclamped.y, 0.0, 1.0)};
            // The pointer has to come back past the edge before the handle follows it again.
            p = OVPoint{p.x - (unclamped.x - clamped.x) * W, p.y - (unclamped.y - clamped.y) * H};
            relativeOrigin_ = clamped;
            changed = true;
            break;
        }
        case OVGradientUpperEdge:
        case OVGradientLowerEdge: {
            if (!(W > 0) || !(H > 0)) break;
            const OVPoint o = center();
            const OVPoint q = tiltedPoint(p, true);
            const bool upper = state_ == OVGradientUpperEdge;
            // d: how far the pointer has passed the edge outwards; the centre moves half of it.
            const double d = upper ? q.y - (relativeOrigin_.y + relativeHeight_) * H
                                   : (relativeOrigin_.y - relativeHeight_) * H - q.y;
            // The opposite edge stays put. With H = 200, origin 0.5, half height 0.1 and no tilt,
            // pulling the upper edge from 120 to 140 gives d = 20: the centre moves to 110, the
            // half height becomes 0.15 and the lower edge remains at 80.
            const double m = upper ? o.y + d / 2 : o.y - d / 2;
            const OVPoint c = tiltedPoint(OVPoint{o.x, m}, false);
            // The centre may not leave the view, just as when the handle is moved.
            const OVPoint cc{double(std::clamp(float(c.x), 0.0f, float(W))),
                             double(std::clamp(float(c.y), 0.0f, float(H)))};
            const OVPoint t = tiltedPoint(cc, true);
            const double delta = t.y - m;
            relativeHeight_ += (d - 2 * delta) / (2 * H);
            // The edge was pulled past the opposite one. Half a turn with a positive height
            // describes the same lines and keeps the dragged edge on the pointer's side, so the
            // drag goes on in the same state.
            if (relativeHeight_ < 0) {
                relativeHeight_ = -relativeHeight_;
                setTilt(tilt_ + std::numbers::pi);
            }
            // Written only now, because d and the conversions above are measured from the old
            // origin.
            relativeOrigin_ = OVPoint{cc.x / W, cc.y / H};
            changed = true;
            break;
        }
        default:
            break;
    }
    lastDragLocation_ = p;
    return changed;
}

// ---------------------------------------------------------------------------------------------------------------
// View

OVGradientControlView::OVGradientControlView(QWidget* parent) : OVRotatedView(parent) {
    // Without tracking, Qt sends moves only while a button is held, and hovering would not pick a
    // part.
    setMouseTracking(true);
    model_.setViewSize(bounds().size);
    reset();
    // Inside a host's window the handle also follows the pointer over the rest of that window. Only moves within
    // our own process are seen: a filter on the application, limited to the window this view is in.
    if (OVIsExtensionBuild()) qApp->installEventFilter(this);
}

OVGradientControlView::~OVGradientControlView() {
    // The application object may already be gone at shutdown. Removing a filter that was not
    // installed does nothing.
    if (qApp) qApp->removeEventFilter(this);
}

bool OVGradientControlView::eventFilter(QObject* watched, QEvent* event) {
    // Skipped during a drag, since a hover test would replace the state the drag depends on.
    if (event->type() == QEvent::MouseMove && !pressed_ && isVisible()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Moves over this view arrive through mouseMoveEvent, so the view and its children are
        // left out here.
        if (widget && widget != this && !isAncestorOf(widget) && widget->window() == window()) {
            const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
            hoverTest(boundsPointFromWidget(mapFromGlobal(global)));
        }
    }
    return OVRotatedView::eventFilter(watched, event);
}

void OVGradientControlView::boundsDidChange(const OVRect&, const OVRect& newBounds) {
    // Origin and height are relative, so the handle keeps its proportions when the view is
    // resized.
    model_.setViewSize(newBounds.size);
}

void OVGradientControlView::reset() {
    model_.reset();
    update();
}

void OVGradientControlView::setTilt(double tilt) {
    model_.setTilt(tilt);
    update();
}

void OVGradientControlView::setRelativeOrigin(OVPoint origin) {
    model_.setRelativeOrigin(origin);
    update();
}

void OVGradientControlView::setRelativeHeight(double height) {
    model_.setRelativeHeight(height);
    update();
}

void OVGradientControlView::sendCallback() {
    if (callback_)
        callback_(model_.tilt(), model_.relativeHeight(), model_.relativeOrigin().x, model_.relativeOrigin().y);
}

void OVGradientControlView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setTransform(paintTransform());
    p.setRenderHint(QPainter::Antialiasing, true);
    const double W = bounds().width(), H = bounds().height();
    const OVPoint o = model_.center();
    const double h = model_.halfHeight();
    // Each line is white with a faint dark line on either side, long enough to cross the view at any tilt.
    const auto line = [&](double y, const QColor& colour) {
        const OVPoint a = model_.tiltedPoint(OVPoint{-2 * W, y}, false);
        const OVPoint b = model_.tiltedPoint(OVPoint{3 * W, y}, false);
        p.setPen(QPen(colour, 1.0));
        // The model's y points up and the painter's points down, hence H - y.
        p.drawLine(QPointF(a.x, H - a.y), QPointF(b.x, H - b.y));
    };
    for (const double y : {o.y, o.y + h, o.y - h}) {
        line(y, Qt::white);
        line(y - 1, OVInterfaceColor(OVColorRole::GuideShadow));
        line(y + 1, OVInterfaceColor(OVColorRole::GuideShadow));
    }
    const QPixmap thumb = OVImageNamed("move_thumb", devicePixelRatioF());
    if (!thumb.isNull()) {
        const QSizeF s = QSizeF(thumb.size()) / thumb.devicePixelRatio();
        const float x = std::floor(float(o.x - s.width() / 2)), y = std::floor(float(o.y - s.height() / 2));
        // y is the thumb's lower side in the y-up system, while drawPixmap wants the top: with H =
        // 200, y = 90 and a height of 20, that is 90.
        p.drawPixmap(QPointF(x, H - y - s.height()), thumb);
    }
}

QCursor OVGradientControlView::tiltCursorAt(OVPoint pointer) const {
    const QPixmap icon = OVImageNamed("gr_rotate_icon", devicePixelRatioF());
    if (icon.isNull()) return QCursor(Qt::SizeAllCursor);
    // The handle's angle as shown: a mirrored view turns it from a to pi - a before the view's turn.
    const double a = frameMirrored() ? std::numbers::pi - model_.angleAt(pointer) : model_.angleAt(pointer);
    // The angle runs clockwise and r counter-clockwise, hence the minus sign; the view's own
    // rotation is in degrees and is converted first.
    const double r = 2 * std::numbers::pi - (a - frameCenterRotation() * std::numbers::pi / 180) + std::numbers::pi / 4;
    const qreal dpr = icon.devicePixelRatio();
    const QSizeF size = QSizeF(icon.size()) / dpr;
    // The extra 10 points make room for the turned corners. The pixmap is sized in device pixels,
    // and the ratio set next lets the painter work in points.
    QPixmap turned(((size + QSizeF(10, 10)) * dpr).toSize());
    turned.setDevicePixelRatio(dpr);
    turned.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is made into a cursor.
        QPainter p(&turned);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.translate(std::round((size.width() + 10) / 2), std::round((size.height() + 10) / 2));
        // Counter-clockwise by r in the image's upward y axis.
        p.rotate(-r * 180 / std::numbers::pi);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawPixmap(QPointF(-std::round(size.width() / 2), -std::round(size.height() / 2)), icon);
    }
    return QCursor(turned, int(std::round(size.width() / 2)), int(std::round(size.height() / 2)));
}

void OVGradientControlView::hoverTest(OVPoint p) {
    const int state = model_.hoverState(p);
    // Set before the bounds check so that a pointer outside the view clears the state even though
    // the cursor is kept.
    model_.setState(state);
    if (p.x < 0 || p.y < 0 || p.x > bounds().width() || p.y > bounds().height()) return;  // cursor unchanged
    switch (state) {
        case OVGradientMove:
        case OVGradientUpperEdge:
        case OVGradientLowerEdge:
            setCursor(Qt::OpenHandCursor);
            break;
        case OVGradientRotate:
            setCursor(tiltCursorAt(p));
            break;
        default:
            setCursor(Qt::ArrowCursor);
            break;
    }
}

void OVGradientControlView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const OVPoint p = boundsPointFromWidget(event->position());
    // From here until release the state chosen by the last hover stays fixed.
    pressed_ = true;
    model_.mouseDown(p);
    const int s = model_.state();
    if (s == OVGradientMove || s == OVGradientUpperEdge || s == OVGradientLowerEdge) setCursor(Qt::ClosedHandCursor);
}

void OVGradientControlView::mouseMoveEvent(QMouseEvent* event) {
    const OVPoint p = boundsPointFromWidget(event->position());
    if (!pressed_) {
        hoverTest(p);
        return;
    }
    if (model_.mouseDragged(p)) {
        if (model_.state() == OVGradientRotate) setCursor(tiltCursorAt(p));
        update();
        // The callback runs later from the main queue and reads the model then, so it reports the
        // values of that moment. The guarded pointer covers a view deleted in the meantime.
        OVMainQueue::async([self = QPointer<OVGradientControlView>(this)] {
            if (self) self->sendCallback();
        });
    }
}

void OVGradientControlView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = false;
    const int s = model_.state();
    if (s == OVGradientMove || s == OVGradientUpperEdge || s == OVGradientLowerEdge) setCursor(Qt::OpenHandCursor);
}

void OVGradientControlView::leaveEvent(QEvent*) {
    // A drag may carry the pointer out of the view, and clearing the state then would cut it
    // short.
    if (!pressed_) model_.setState(OVGradientNone);
}

void OVGradientControlView::wheelEvent(QWheelEvent* event) {
    // Scrolling over the handle goes nowhere, so the canvas under it does not move.
    event->accept();
}

bool OVGradientControlView::event(QEvent* event) {
    // Native trackpad gestures are reported as handled and do not reach the base class.
    if (event->type() == QEvent::NativeGesture) return true;
    return OVRotatedView::event(event);
}

}  // namespace ov
