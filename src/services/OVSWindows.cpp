// Window bases of the services framework.
#include "services/OVSWindows.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "services/OVInterfaceStyle.h"

namespace ov {

OVTopBarLessWindow::OVTopBarLessWindow(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
}

int OVTopBarLessWindow::runModal() {
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

void OVTopBarLessWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, ovColorWithRed(40, 40, 42));
    p.setPen(QPen(ovColorWithRed(70, 70, 74), 1));
    p.drawPath(path);
}

void OVTopBarLessWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void OVTopBarLessWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void OVTopBarLessWindow::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

OVAbstractDimmWindow::OVAbstractDimmWindow(QWidget* parent) : QWidget(parent) {}

void OVAbstractDimmWindow::setPatternImage(const QPixmap& image) {
    pattern_ = image;
    update();
}

void OVAbstractDimmWindow::setDimmed(bool dimmed) {
    if (dimmed == dimmed_) return;
    dimmed_ = dimmed;
    if (dimmed) {
        veil_ = new QWidget(this);
        veil_->setAttribute(Qt::WA_NoSystemBackground);
        veil_->setAutoFillBackground(true);
        QPalette pal = veil_->palette();
        pal.setColor(QPalette::Window, QColor(0, 0, 0, 110));
        veil_->setPalette(pal);
        veil_->setGeometry(rect());
        veil_->show();
        veil_->raise();
    } else if (veil_) {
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
