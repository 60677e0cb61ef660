// Images of the image area: the navigator's close button, the gradient handle's move thumb and rotate cursor, and
// the adjust arrows of the brush cursor.
#include <QPainterPath>
#include <cmath>

#include "OVImageRecipes.h"

using namespace ovimages;

namespace {

// A round close button: a soft disc with a thin cross.
void closeButton(QPainter& p, QSizeF s, bool over) {
    const QRectF disc = QRectF(QPointF(0, 0), s).adjusted(2, 2, -2, -2);
    p.setPen(QPen(over ? palette::edgeLight : palette::line, 1.0));
    p.setBrush(over ? palette::panelLight.lighter(125) : palette::panelLight);
    p.drawEllipse(disc);
    const double c = s.width() / 2, r = s.width() * 0.17;
    p.setPen(QPen(over ? palette::text : palette::textDim, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c - r, c - r), QPointF(c + r, c + r));
    p.drawLine(QPointF(c - r, c + r), QPointF(c + r, c - r));
}

Registration zoomViewClose("zoom_view_close", 18, 18, [](QPainter& p, QSizeF s) { closeButton(p, s, false); });
Registration zoomViewCloseOver("zoom_view_close_over", 18, 18, [](QPainter& p, QSizeF s) { closeButton(p, s, true); });

// The gradient handle's centre: a light ring with a dark rim around a small dot, legible on any photograph.
Registration moveThumb("move_thumb", 18, 18, [](QPainter& p, QSizeF s) {
    const QPointF c(s.width() / 2, s.height() / 2);
    p.setPen(QPen(QColor(0, 0, 0, 110), 1.0));
    p.setBrush(QColor(240, 240, 242, 235));
    p.drawEllipse(c, 7.5, 7.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(36, 36, 38, 230));
    p.drawEllipse(c, 4.5, 4.5);
    p.setBrush(QColor(240, 240, 242));
    p.drawEllipse(c, 1.6, 1.6);
});

// The rotate cursor: a three-quarter arc with an arrow head, white with a dark outline.
Registration rotateIcon("gr_rotate_icon", 24, 24, [](QPainter& p, QSizeF s) {
    const QPointF c(s.width() / 2, s.height() / 2);
    const double r = 6.0;
    QPainterPath arc;
    arc.arcMoveTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 100);
    arc.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 100, 250);
    const QPointF end = arc.currentPosition();
    QPainterPath head;
    const double a = (100 + 250) * M_PI / 180;  // the arc's end, counter-clockwise
    const QPointF t(-std::sin(a), -std::cos(a));  // the direction the arc travels
    const QPointF n(std::cos(a), -std::sin(a));
    head.moveTo(end + t * 3.5);
    head.lineTo(end + n * 3.2);
    head.lineTo(end - n * 3.2);
    head.closeSubpath();
    for (const auto& [colour, width] : {std::pair{QColor(0, 0, 0, 200), 3.4}, std::pair{QColor(250, 250, 250), 1.5}}) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        p.setBrush(colour);
        p.drawPath(head);
    }
});

// Left and right arrows for the brush sliders' sliding cursor.
Registration leftRightCursor("leftright_cursor", 18, 10, [](QPainter& p, QSizeF s) {
    const double y = s.height() / 2;
    QPainterPath path;
    path.moveTo(1, y);
    path.lineTo(5, y - 4);
    path.lineTo(5, y - 1.5);
    path.lineTo(s.width() - 5, y - 1.5);
    path.lineTo(s.width() - 5, y - 4);
    path.lineTo(s.width() - 1, y);
    path.lineTo(s.width() - 5, y + 4);
    path.lineTo(s.width() - 5, y + 1.5);
    path.lineTo(5, y + 1.5);
    path.lineTo(5, y + 4);
    path.closeSubpath();
    p.setPen(QPen(QColor(0, 0, 0, 190), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(250, 250, 250));
    p.drawPath(path);
});

}  // namespace
