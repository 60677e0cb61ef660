// The layers separator, the rounded rectangle and the click catcher.
#include "panels/OVPanelViews.h"

#include <QMouseEvent>
#include <QPainter>

#include "services/OVInterfaceStyle.h"

namespace ov {

OVLayersSeparatorView::OVLayersSeparatorView(QWidget* parent) : QWidget(parent) {}

void OVLayersSeparatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int w = width(), h = height();
    p.fillRect(QRect(0, 0, 1, h), Qt::black);
    if (w <= 1 || h <= 0) return;
    p.fillRect(QRect(1, h - 1, w - 1, 1), ovColorWithRed(97, 97, 97));
    if (h > 1) p.fillRect(QRect(1, h - 2, w - 1, 1), ovColorWithRed(29, 29, 29));
}

OVRoundRectView::OVRoundRectView(QWidget* parent) : QWidget(parent) {}

void OVRoundRectView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(rect()), 2, 2);
}

OVMouseCatchView::OVMouseCatchView(QWidget* parent) : QWidget(parent) {}

void OVMouseCatchView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void OVMouseCatchView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void OVMouseCatchView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void OVMouseCatchView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace ov
