// Images of the interface controls: the slider's track, thumb and notch, button slices, the drop-down arrow and
// the pop-up slider's panel, the spinner's frames, the scroller, the disclosure arrow and the drop view's pieces.
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "OVImageRecipes.h"

using namespace ovimages;

namespace {

// A recessed groove: dark fill, a shadowed top edge and a faint lit bottom edge.
void groove(QPainter& p, QRectF r, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, QColor(17, 17, 19));
    p.save();
    p.setClipPath(path);
    p.fillRect(QRectF(r.left(), r.top(), r.width(), 1.0), QColor(8, 8, 9));
    p.restore();
    QPainterPath lit;
    lit.addRoundedRect(r.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 0.5, radius + 0.5);
    p.setPen(QPen(QColor(255, 255, 255, 16), 0.75));
    p.drawLine(QPointF(r.left() + radius, r.bottom() + 0.4), QPointF(r.right() - radius, r.bottom() + 0.4));
}

// The track is drawn whole and cut into its three slices, so the slices meet without a seam.
void trackSlice(QPainter& p, QSizeF s, qreal offset, qreal whole) {
    p.save();
    p.translate(-offset, 0);
    groove(p, QRectF(0.5, 0.5, whole - 1.0, s.height() - 1.5), 3.0);
    p.restore();
}

Registration sliderLeft("slider_left", 4, 8, [](QPainter& p, QSizeF s) { trackSlice(p, s, 0, 12); });
Registration sliderCenter("slider_center", 4, 8, [](QPainter& p, QSizeF s) { trackSlice(p, s, 4, 12); });
Registration sliderRight("slider_right", 4, 8, [](QPainter& p, QSizeF s) { trackSlice(p, s, 8, 12); });

Registration sliderNotch("slider_notch", 2, 3, [](QPainter& p, QSizeF s) {
    p.fillRect(QRectF(0.5, 0, 1, s.height()), QColor(150, 150, 155, 200));
});

// A small soft knob, lit from above, with a hairline of shadow beneath.
Registration sliderThumb("slider_thumb", 11, 15, [](QPainter& p, QSizeF s) {
    const QRectF body(1.0, 0.5, s.width() - 2.0, s.height() - 2.0);
    QPainterPath shadow;
    shadow.addRoundedRect(body.translated(0, 1.0), 3.0, 3.0);
    p.fillPath(shadow, QColor(0, 0, 0, 110));
    QPainterPath knob;
    knob.addRoundedRect(body, 3.0, 3.0);
    QLinearGradient g(0, body.top(), 0, body.bottom());
    g.setColorAt(0.0, QColor(214, 214, 218));
    g.setColorAt(1.0, QColor(150, 150, 156));
    p.fillPath(knob, g);
    p.setPen(QPen(QColor(20, 20, 22), 0.75));
    p.drawPath(knob);
    // A faint grip line in the middle.
    p.setPen(QPen(QColor(90, 90, 96, 180), 1.0));
    p.drawLine(QPointF(s.width() / 2, body.top() + 4), QPointF(s.width() / 2, body.bottom() - 4));
});

}  // namespace
