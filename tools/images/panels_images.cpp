// Images of the right-hand panels and the brush tools: group headers and their disclosure arrows, the preset
// rows' glow, star and switch, the layers panel's buttons, and the brush pop-up's cells and fifteen brush pictures.
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <string>

#include "OVImageRecipes.h"

using namespace ovimages;

namespace {

const QColor kArrow{150, 150, 155};
const QColor kArrowOver{225, 225, 228};

// A group header: a raised strip with a lit top edge and a dark bottom edge; stretched sideways by its view.
Registration header("header", 24, 30, [](QPainter& p, QSizeF s) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0.0, QColor(58, 58, 61));
    g.setColorAt(1.0, QColor(46, 46, 49));
    p.fillRect(QRectF(QPointF(0, 0), s), g);
    p.fillRect(QRectF(0, 0, s.width(), 1), palette::edgeLight);
    p.fillRect(QRectF(0, s.height() - 1, s.width(), 1), palette::line);
});

// The disclosure arrow points right; its view turns it a quarter clockwise (pointing down) when open.
void arrow(QPainter& p, QSizeF s, QColor colour) {
    QPainterPath path;
    const double cx = s.width() / 2, cy = s.height() / 2;
    path.moveTo(cx - 2.5, cy - 4);
    path.lineTo(cx + 3.5, cy);
    path.lineTo(cx - 2.5, cy + 4);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path);
}
Registration arrowGroup("arrow_group", 12, 12, [](QPainter& p, QSizeF s) { arrow(p, s, kArrow); });
Registration arrowGroupOver("arrow_group_over", 12, 12, [](QPainter& p, QSizeF s) { arrow(p, s, kArrowOver); });

// A soft shadow under the top edge of a preset row.
Registration cellGlowShadow("cell_glow_shadow", 16, 8, [](QPainter& p, QSizeF s) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0.0, QColor(0, 0, 0, 110));
    g.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(QPointF(0, 0), s), g);
});

// The favourite star: an outline when off, filled with the warm accent when on.
void star(QPainter& p, QSizeF s, bool on) {
    QPainterPath path;
    const double cx = s.width() / 2, cy = s.height() / 2 + 0.5, outer = 6.5, inner = 2.8;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(cx + r * std::cos(a), cy + r * std::sin(a));
        i == 0 ? path.moveTo(pt) : path.lineTo(pt);
    }
    path.closeSubpath();
    p.setPen(QPen(on ? QColor(214, 178, 96) : QColor(120, 120, 125), 1.0));
    p.setBrush(on ? QColor(201, 174, 110) : Qt::transparent);
    p.drawPath(path);
}
Registration starOff("preset_star", 16, 16, [](QPainter& p, QSizeF s) { star(p, s, false); });
Registration starOn("preset_star_on", 16, 16, [](QPainter& p, QSizeF s) { star(p, s, true); });

// The adjust switch of the active preset row: three small slider marks.
Registration adjustSwitch("preset_adjust", 18, 16, [](QPainter& p, QSizeF s) {
    p.setPen(QPen(QColor(200, 200, 204), 1.2));
    const double x0 = 3, x1 = s.width() - 3;
    const double knobs[3] = {0.35, 0.7, 0.5};
    for (int i = 0; i < 3; ++i) {
        const double y = 4 + i * 4;
        p.drawLine(QPointF(x0, y), QPointF(x1, y));
        p.setBrush(QColor(201, 174, 110));
        p.drawEllipse(QPointF(x0 + (x1 - x0) * knobs[i], y), 1.8, 1.8);
    }
});

// The group header's reset button: an open circle with an arrow head.
Registration resetGroup("group_reset", 16, 16, [](QPainter& p, QSizeF s) {
    const QRectF r(3.5, 3.5, s.width() - 7, s.height() - 7);
    p.setPen(QPen(QColor(170, 170, 175), 1.3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(r, 100 * 16, 290 * 16);
    QPainterPath head;
    head.moveTo(r.center().x() - 1, r.top() - 2.2);
    head.lineTo(r.center().x() + 2.6, r.top());
    head.lineTo(r.center().x() - 1, r.top() + 2.2);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 170, 175));
    p.drawPath(head);
});

// The enable checkbox of headers and layer rows.
void checkbox(QPainter& p, QSizeF s, bool on) {
    const QRectF box(2.5, 2.5, s.width() - 5, s.height() - 5);
    p.setPen(QPen(QColor(20, 20, 21), 1));
    p.setBrush(on ? QColor(64, 64, 68) : QColor(44, 44, 47));
    p.drawRoundedRect(box, 2.5, 2.5);
    if (!on) return;
    QPainterPath tick;
    tick.moveTo(box.left() + 2.5, box.center().y());
    tick.lineTo(box.center().x() - 0.5, box.bottom() - 3);
    tick.lineTo(box.right() - 2.5, box.top() + 2.5);
    p.setPen(QPen(QColor(201, 174, 110), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}
Registration checkOff("panel_check", 16, 16, [](QPainter& p, QSizeF s) { checkbox(p, s, false); });
Registration checkOn("panel_check_on", 16, 16, [](QPainter& p, QSizeF s) { checkbox(p, s, true); });

// The layers panel's add and remove buttons.
void plusMinus(QPainter& p, QSizeF s, bool plus) {
    p.setPen(QPen(QColor(200, 200, 204), 1.6, Qt::SolidLine, Qt::RoundCap));
    const double cx = s.width() / 2, cy = s.height() / 2;
    p.drawLine(QPointF(cx - 4.5, cy), QPointF(cx + 4.5, cy));
    if (plus) p.drawLine(QPointF(cx, cy - 4.5), QPointF(cx, cy + 4.5));
}
Registration layerAdd("layer_add", 18, 18, [](QPainter& p, QSizeF s) { plusMinus(p, s, true); });
Registration layerRemove("layer_remove", 18, 18, [](QPainter& p, QSizeF s) { plusMinus(p, s, false); });

// The histogram's clipping buttons: a small triangle in the dark or the light corner.
void clipping(QPainter& p, QSizeF s, bool highlights) {
    const QRectF r(2.5, 2.5, s.width() - 5, s.height() - 5);
    p.setPen(QPen(QColor(20, 20, 21), 1));
    p.setBrush(QColor(44, 44, 47));
    p.drawRoundedRect(r, 2, 2);
    QPainterPath t;
    if (highlights) {
        t.moveTo(r.right() - 1.5, r.top() + 1.5);
        t.lineTo(r.right() - 1.5, r.bottom() - 4);
        t.lineTo(r.left() + 4, r.top() + 1.5);
    } else {
        t.moveTo(r.left() + 1.5, r.bottom() - 1.5);
        t.lineTo(r.left() + 1.5, r.top() + 4);
        t.lineTo(r.right() - 4, r.bottom() - 1.5);
    }
    t.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(highlights ? QColor(225, 225, 228) : QColor(110, 140, 200));
    p.drawPath(t);
}
Registration clipShadows("clip_shadows", 18, 18, [](QPainter& p, QSizeF s) { clipping(p, s, false); });
Registration clipHighlights("clip_highlights", 18, 18, [](QPainter& p, QSizeF s) { clipping(p, s, true); });

// The brush pop-up's preset cells: a dark well, lit with the accent when chosen.
void brushCell(QPainter& p, QSizeF s, bool on) {
    const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
    p.setPen(QPen(palette::line, 1));
    p.setBrush(on ? QColor(58, 58, 62) : QColor(40, 40, 43));
    p.drawRect(r);
    if (on) {
        p.setPen(QPen(QColor(201, 174, 110), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(1, 1, -1, -1));
    }
}
Registration brCell("br_cell", 44, 44, [](QPainter& p, QSizeF s) { brushCell(p, s, false); });
Registration brCellOn("br_cell_on", 44, 44, [](QPainter& p, QSizeF s) { brushCell(p, s, true); });

// The fifteen brush pictures: the dab's size by row (small, medium, large), its edge by column (hard, soft,
// softer, hard, soft) and its strength (the last two columns half).
void brushPreset(QPainter& p, QSizeF s, int number) {
    const int row = (number - 1) / 5, column = (number - 1) % 5;
    const double radii[3] = {5.5, 9.5, 14.5};
    const double softness[5] = {0.0, 0.25, 0.75, 0.0, 0.25};
    const double alpha = column < 3 ? 1.0 : 0.5;
    const double r = radii[row];
    const QPointF c(s.width() / 2, s.height() / 2);
    QRadialGradient g(c, r);
    const QColor full(228, 228, 230, int(255 * alpha));
    QColor clear = full;
    clear.setAlpha(0);
    const double hard = 1.0 - softness[column];
    g.setColorAt(0.0, full);
    g.setColorAt(std::max(0.0, hard - 0.06), full);
    g.setColorAt(1.0, clear);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}
struct BrushPresetRegistrations {
    BrushPresetRegistrations() {
        for (int k = 1; k <= 15; ++k)
            registerRecipe({"br_preset_" + std::to_string(k), QSizeF(40, 40),
                            [k](QPainter& p, QSizeF s) { brushPreset(p, s, k); }});
    }
} brushPresets;

// The brush bar's mask commands, drawn on a small square of mask: show (an eye), fill (solid), clear (empty) and
// invert (half and half).
const QColor kMaskInk{200, 200, 204};
QRectF maskSquare(QSizeF s) { return QRectF(4.5, 4.5, s.width() - 9, s.height() - 9); }
Registration maskShow("mask_show", 20, 20, [](QPainter& p, QSizeF s) {
    const QPointF c(s.width() / 2, s.height() / 2);
    QPainterPath eye;
    eye.moveTo(c.x() - 7, c.y());
    eye.quadTo(c.x(), c.y() - 7, c.x() + 7, c.y());
    eye.quadTo(c.x(), c.y() + 7, c.x() - 7, c.y());
    p.setPen(QPen(kMaskInk, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(eye);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(201, 174, 110));
    p.drawEllipse(c, 2.3, 2.3);
});
Registration maskFill("mask_fill", 20, 20, [](QPainter& p, QSizeF s) {
    p.setPen(QPen(kMaskInk, 1.2));
    p.setBrush(QColor(200, 200, 204, 200));
    p.drawRoundedRect(maskSquare(s), 1.5, 1.5);
});
Registration maskClear("mask_clear", 20, 20, [](QPainter& p, QSizeF s) {
    p.setPen(QPen(kMaskInk, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(maskSquare(s), 1.5, 1.5);
});
Registration maskInvert("mask_invert", 20, 20, [](QPainter& p, QSizeF s) {
    const QRectF r = maskSquare(s);
    QPainterPath half;
    half.moveTo(r.topRight());
    half.lineTo(r.bottomRight());
    half.lineTo(r.bottomLeft());
    half.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 204, 200));
    p.drawPath(half);
    p.setPen(QPen(kMaskInk, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 1.5, 1.5);
});

// The vignette row's place-centre button: a small target.
Registration vignettePlace("vignette_place", 16, 16, [](QPainter& p, QSizeF s) {
    const QPointF c(s.width() / 2, s.height() / 2);
    p.setPen(QPen(QColor(190, 190, 195), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 4.5, 4.5);
    p.drawLine(QPointF(c.x(), 1), QPointF(c.x(), 4.5));
    p.drawLine(QPointF(c.x(), s.height() - 4.5), QPointF(c.x(), s.height() - 1));
    p.drawLine(QPointF(1, c.y()), QPointF(4.5, c.y()));
    p.drawLine(QPointF(s.width() - 4.5, c.y()), QPointF(s.width() - 1, c.y()));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(201, 174, 110));
    p.drawEllipse(c, 1.5, 1.5);
});

}  // namespace
