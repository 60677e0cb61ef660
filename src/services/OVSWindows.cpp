// Window bases of the services framework.
#include "services/OVSWindows.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "services/OVInterfaceStyle.h"

namespace ov {

// Tiles a pixmap behind the window's content and, while dimmed, covers that content with a child
// widget, the veil. The veil is created on dimming, follows the window's size and is deleted on
// undimming.
OVAbstractDimmWindow::OVAbstractDimmWindow(QWidget* parent) : QWidget(parent) {}

void OVAbstractDimmWindow::setPatternImage(const QPixmap& image) {
    pattern_ = image;
    update();
}

void OVAbstractDimmWindow::setDimmed(bool dimmed) {
    // Dimming twice must not create a second veil, since veil_ would lose track of the first.
    if (dimmed == dimmed_) return;
    dimmed_ = dimmed;
    if (dimmed) {
        veil_ = new QWidget(this);
        veil_->setAttribute(Qt::WA_NoSystemBackground);
        veil_->setAutoFillBackground(true);
        QPalette pal = veil_->palette();
        pal.setColor(QPalette::Window, OVInterfaceColor(OVColorRole::SheetVeil));
        veil_->setPalette(pal);
        veil_->setGeometry(rect());
        veil_->show();
        veil_->raise();
    } else if (veil_) {
        // The QPointer becomes null with the deletion, so resizeEvent() then skips the veil.
        delete veil_.data();
    }
}

void OVAbstractDimmWindow::paintEvent(QPaintEvent*) {
    if (pattern_.isNull()) return;
    QPainter p(this);
    p.drawTiledPixmap(rect(), pattern_);
}

void OVAbstractDimmWindow::resizeEvent(QResizeEvent* event) {
    if (veil_) veil_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

}  // namespace ov
