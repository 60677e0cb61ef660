// The navigator's stand-in slider.
#include "panels/OVZoomSliderStandIn.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {
// Draws a title, a track with a round thumb, and a rounded value, and turns the pointer's position
// into a value. Mouse events go through setFromPointer, which maps x onto trackRect, stores the
// result with setValue and then calls the action; paintEvent uses the same trackRect, so thumb and
// pointer agree. The range should be set before the value, because only setValue clamps.
constexpr double kTitleWidth = 40, kValueWidth = 40, kThumb = 10;
}

OVZoomSliderStandIn::OVZoomSliderStandIn(QWidget* parent) : QWidget(parent) { setFixedHeight(22); }

void OVZoomSliderStandIn::setValue(double v) {
    // std::clamp needs its upper bound to be no less than the lower, so a maximum below the
    // minimum is raised to it.
    value_ = std::isnan(v) ? minValue_ : std::clamp(v, minValue_, std::max(minValue_, maxValue_));
    update();
}

QRectF OVZoomSliderStandIn::trackRect() const {
    // Half a thumb is left free at both ends: a width of 200 gives a track from 45 to 155, and the
    // thumb reaches from 40 to 160, just up to the texts.
    return QRectF(kTitleWidth + kThumb / 2, height() / 2.0 - 1.5, width() - kTitleWidth - kValueWidth - kThumb, 3);
}

void OVZoomSliderStandIn::setFromPointer(double x) {
    const QRectF t = trackRect();
    // For that track and a range of -100 to 100, x = 72.5 gives p = 0.25 and the value -50. A
    // track without width gives the minimum.
    const double p = t.width() > 0 ? std::clamp((x - t.left()) / t.width(), 0.0, 1.0) : 0.0;
    setValue(minValue_ + (maxValue_ - minValue_) * p);
    if (action_) action_(this);
}

void OVZoomSliderStandIn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setFont(OVInterfaceFont(11));
    p.setPen(ovColorWithRed(175, 175, 175));
    p.drawText(QRectF(0, 0, kTitleWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
    const double range = maxValue_ - minValue_;
    const double n = std::round(value_);
    // The sign follows the rounded number: 0.4 shows "0", 0.6 shows "+ 1".
    const QString text = (showsPlusSign_ && n >= 1 ? QStringLiteral("+ ") : QString()) + QString::number(int(n));
    p.drawText(QRectF(width() - kValueWidth, 0, kValueWidth, height()), Qt::AlignVCenter | Qt::AlignRight, text);
    const QRectF t = trackRect();
    p.setPen(Qt::NoPen);
    p.setBrush(ovColorWithRed(20, 20, 21));
    p.drawRoundedRect(t, 1.5, 1.5);
    const double f = range > 0 ? (value_ - minValue_) / range : 0.0;
    p.setBrush(ovColorWithRed(86, 130, 190));
    p.drawRoundedRect(QRectF(t.left(), t.top(), t.width() * f, t.height()), 1.5, 1.5);
    p.setBrush(ovColorWithRed(200, 200, 204));
    p.drawEllipse(QPointF(t.left() + t.width() * f, t.center().y()), kThumb / 2, kThumb / 2);
}

void OVZoomSliderStandIn::mousePressEvent(QMouseEvent* event) {
    // The action can read state(): 2 during the press, 3 while dragging, 4 at release, and 0 at
    // rest.
    state_ = 2;
    setFromPointer(event->position().x());
    state_ = 3;
}

void OVZoomSliderStandIn::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) setFromPointer(event->position().x());
}

void OVZoomSliderStandIn::mouseReleaseEvent(QMouseEvent*) {
    state_ = 4;
    if (action_) action_(this);
    state_ = 0;
}

}  // namespace ov
