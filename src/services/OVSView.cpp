// The plain view base.
#include "services/OVSView.h"

#include <QPainter>

namespace ov {

OVSView::OVSView(QWidget* parent) : QWidget(parent) {}

void OVSView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

QRect OVSView::rectFromBottomLeft(const QRectF& rect) const {
    return QRectF(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height()).toAlignedRect();
}

void OVSView::paintEvent(QPaintEvent*) {
    if (!backgroundColor_.isValid() || backgroundColor_.alpha() == 0) return;
    QPainter p(this);
    p.fillRect(rect(), backgroundColor_);
}

}  // namespace ov
