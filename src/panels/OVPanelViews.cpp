// The layers separator, the rounded rectangle, the click catcher and the image toggle.
#include "panels/OVPanelViews.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

// Paints small panel parts from each widget's current size, with no stored geometry, and looks
// colours and images up again at each paint. Beside the painted views there is one that draws
// nothing and just stops mouse events, and a helper that makes text buttons in the panels' style.
OVLayersSeparatorView::OVLayersSeparatorView(QWidget* parent) : QWidget(parent) {}

void OVLayersSeparatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int w = width(), h = height();
    p.fillRect(QRect(0, 0, 1, h), Qt::black);
    // The black column has the full height, so a view one point wide has no room left for the
    // hairlines.
    if (w <= 1 || h <= 0) return;
    p.fillRect(QRect(1, h - 1, w - 1, 1), OVInterfaceColor(OVColorRole::PanelEdgeLight));
    // In a view 10 points high the light line is at y = 9 and the dark one at y = 8; a height of 1
    // has room for the light line alone.
    if (h > 1) p.fillRect(QRect(1, h - 2, w - 1, 1), OVInterfaceColor(OVColorRole::GrooveDark));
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

// An accepted event ends here; an ignored one would be passed on by Qt to the parent widget.
void OVMouseCatchView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void OVMouseCatchView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void OVMouseCatchView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void OVMouseCatchView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

// Only the pointers to the image names are kept, so the strings must outlive the button, as
// literals do. checkedImage may be null.
OVImageToggle::OVImageToggle(const char* image, const char* checkedImage, QWidget* parent)
    : QAbstractButton(parent), image_(image), checkedImage_(checkedImage) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void OVImageToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPixmap pm = OVImageNamed(isChecked() && checkedImage_ ? checkedImage_ : image_);
    // The size is in points, not pixels: a 40-pixel image with a device pixel ratio of 2 is
    // centred as 20 points, while the source rectangle below stays in pixels.
    const QSizeF size = pm.deviceIndependentSize();
    p.setOpacity(isDown() ? 0.7 : 1.0);
    p.drawPixmap(QRectF((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()), pm,
                 QRectF(pm.rect()));
}

OVPanelBackgroundView::OVPanelBackgroundView(QWidget* parent) : QWidget(parent) {}

void OVPanelBackgroundView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OVInterfaceColor(OVColorRole::SectionBackground));
    p.fillRect(QRect(0, 0, width(), 1), OVInterfaceColor(OVColorRole::SectionTopLine));
}

QAbstractButton* OVPanelTextButton(QWidget* parent, const QString& title, const char* objectName) {
    // The parent, when given, owns the button and deletes it.
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setText(title);
    b->setFont(OVInterfaceFont(12, QFont::Medium));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace ov
