// The services framework's plain view.
#include "services/OVSView.h"

#include <QPainter>

namespace ov {

// Paints an optional background and then an optional border over it; the setters store a value and
// schedule a repaint. During construction a subclass's commonInit() cannot run yet, so the base's
// is named here and a subclass has to call its own.
OVSView::OVSView(QWidget* parent) : QWidget(parent) { OVSView::commonInit(); }

void OVSView::commonInit() {}

void OVSView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

void OVSView::setBorderColor(const QColor& color) {
    borderColor_ = color;
    update();
}

void OVSView::setBorderWidth(qreal width) {
    borderWidth_ = width;
    update();
}

void OVSView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (backgroundColor_.isValid()) p.fillRect(rect(), backgroundColor_);
    drawBorder(p);
}

void OVSView::drawBorder(QPainter& painter) {
    if (borderWidth_ <= 0 || !borderColor_.isValid()) return;
    const qreal w = borderWidth_;
    painter.setPen(QPen(borderColor_, w));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the width: at width 4 a 100 by 50
    // view strokes a 96 by 46 rectangle from (2, 2), which keeps the border inside the bounds.
    painter.drawRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
}

}  // namespace ov
