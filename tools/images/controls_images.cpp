// Images of the interface controls: the slider's track, thumb and notch, button slices, the drop-down arrow and
// the pop-up slider's panel, the spinner's frames, the scroller, the disclosure arrow and the drop view's pieces.
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <functional>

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

namespace {

// Draws a whole image of `whole` points wide and keeps the slice starting at `offset`, so that slices meet
// without a seam.
void slice(QPainter& p, qreal offset, const std::function<void(QPainter&)>& whole) {
    p.save();
    p.translate(-offset, 0);
    whole(p);
    p.restore();
}

// --- Buttons: a raised dark surface, pressed in when "_on" ---------------------------------------------------

void buttonFace(QPainter& p, qreal width, qreal height, bool on) {
    const QRectF r(0.5, 0.5, width - 1.0, height - 1.5);
    QPainterPath path;
    path.addRoundedRect(r, 4.0, 4.0);
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0.0, on ? QColor(33, 33, 35) : QColor(64, 64, 68));
    g.setColorAt(1.0, on ? QColor(42, 42, 45) : QColor(49, 49, 52));
    p.fillPath(path, g);
    p.save();
    p.setClipPath(path);
    p.fillRect(QRectF(0, r.top(), width, 1.0), on ? QColor(0, 0, 0, 90) : QColor(255, 255, 255, 22));
    p.restore();
    p.setPen(QPen(QColor(16, 16, 17), 1.0));
    p.drawPath(path);
    // A faint lit lip below the button.
    p.setPen(QPen(QColor(255, 255, 255, 12), 1.0));
    p.drawLine(QPointF(4, height - 0.5), QPointF(width - 4, height - 0.5));
}

constexpr qreal kButtonWhole = 16, kButtonEnd = 6, kButtonHeight = 24;
#define OV_BUTTON_SLICES(suffix, on)                                                                              \
    Registration buttonLeft##suffix("button_left" #suffix, kButtonEnd, kButtonHeight, [](QPainter& p, QSizeF) {   \
        slice(p, 0, [](QPainter& q) { buttonFace(q, kButtonWhole, kButtonHeight, on); });                         \
    });                                                                                                           \
    Registration buttonCenter##suffix("button_center" #suffix, 4, kButtonHeight, [](QPainter& p, QSizeF) {        \
        slice(p, kButtonEnd, [](QPainter& q) { buttonFace(q, kButtonWhole, kButtonHeight, on); });                \
    });                                                                                                           \
    Registration buttonRight##suffix("button_right" #suffix, kButtonEnd, kButtonHeight, [](QPainter& p, QSizeF) { \
        slice(p, kButtonWhole - kButtonEnd, [](QPainter& q) { buttonFace(q, kButtonWhole, kButtonHeight, on); }); \
    });
OV_BUTTON_SLICES(, false)
OV_BUTTON_SLICES(_on, true)
#undef OV_BUTTON_SLICES

// --- Small arrows --------------------------------------------------------------------------------------------

void triangle(QPainter& p, QPointF a, QPointF b, QPointF c, QColor color) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.fillPath(path, color);
}

Registration dropdownArrow("dropdown_arrow", 8, 5, [](QPainter& p, QSizeF s) {
    triangle(p, QPointF(0.5, 0.5), QPointF(s.width() - 0.5, 0.5), QPointF(s.width() / 2, s.height() - 0.5),
             QColor(160, 160, 166));
});
Registration dropdownArrowOver("dropdown_arrow_over", 8, 5, [](QPainter& p, QSizeF s) {
    triangle(p, QPointF(0.5, 0.5), QPointF(s.width() - 0.5, 0.5), QPointF(s.width() / 2, s.height() - 0.5),
             QColor(236, 236, 240));
});
// Points right while its section is collapsed; the view turns it down.
Registration disclosureArrow("disclosure_arrow", 10, 10, [](QPainter& p, QSizeF) {
    triangle(p, QPointF(3, 1.5), QPointF(8, 5), QPointF(3, 8.5), QColor(170, 170, 176));
});

// --- Spinner: twelve frames of fins whose brightest one moves clockwise ---------------------------------------

void spinnerFrame(QPainter& p, QSizeF s, int frame) {
    p.translate(s.width() / 2, s.height() / 2);
    const qreal size = std::min(s.width(), s.height());
    for (int i = 0; i < 12; ++i) {
        const int age = (frame - i + 12) % 12;  // 0: the brightest
        QColor c(225, 225, 230);
        c.setAlphaF(std::max(0.15, std::pow(0.8, age)));
        p.setPen(QPen(c, size * 0.09, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -size * 0.24), QPointF(0, -size * 0.43));
        p.rotate(30);
    }
}
#define OV_SPINNER(n) \
    Registration spinner##n("spinner" #n, 16, 16, [](QPainter& p, QSizeF s) { spinnerFrame(p, s, 1##n - 100); });
OV_SPINNER(00)
OV_SPINNER(01)
OV_SPINNER(02)
OV_SPINNER(03)
OV_SPINNER(04)
OV_SPINNER(05)
OV_SPINNER(06)
OV_SPINNER(07)
OV_SPINNER(08)
OV_SPINNER(09)
OV_SPINNER(10)
OV_SPINNER(11)
#undef OV_SPINNER

// --- Pop-up panels ------------------------------------------------------------------------------------------

// A dark panel with rounded corners and optional tongues pointing up or down from its edges at the given x.
void popupPanel(QPainter& p, const QRectF& body, const std::vector<qreal>& topTongues,
                const std::vector<qreal>& bottomTongues, qreal tongueHalf, qreal tongueHeight) {
    QPainterPath path;
    path.addRoundedRect(body, 6.0, 6.0);
    for (qreal x : topTongues) {
        QPainterPath t;
        t.moveTo(x - tongueHalf, body.top() + 1.0);
        t.lineTo(x, body.top() - tongueHeight);
        t.lineTo(x + tongueHalf, body.top() + 1.0);
        t.closeSubpath();
        path = path.united(t);
    }
    for (qreal x : bottomTongues) {
        QPainterPath t;
        t.moveTo(x - tongueHalf, body.bottom() - 1.0);
        t.lineTo(x, body.bottom() + tongueHeight);
        t.lineTo(x + tongueHalf, body.bottom() - 1.0);
        t.closeSubpath();
        path = path.united(t);
    }
    p.fillPath(path, QColor(44, 44, 47));
    p.setPen(QPen(QColor(12, 12, 13), 1.0));
    p.drawPath(path);
}

Registration paramDropDownBack("param_drop_down_back", 180, 40, [](QPainter& p, QSizeF s) {
    popupPanel(p, QRectF(0.5, 6.5, s.width() - 1.0, s.height() - 7.0), {s.width() / 2}, {}, 7.0, 6.0);
});

Registration infoValueBack("info_value_back", 40, 18, [](QPainter& p, QSizeF s) {
    groove(p, QRectF(0.5, 0.5, s.width() - 1.0, s.height() - 1.5), 4.0);
});

// The drop view's pieces are cut from one frame of 60 by 33 points: the panel inset 3 points at the sides and 9 at
// top and bottom (room for the tongues), with a tongue up and a tongue down in the middle.
void dropFrame(QPainter& p) { popupPanel(p, QRectF(3.5, 9.5, 53.0, 14.0), {30.0}, {30.0}, 8.0, 8.5); }
#define OV_DROP_PIECE(name, x, y, w, h)                                            \
    Registration drop_##name("drop_1_back_" #name, w, h, [](QPainter& p, QSizeF) { \
        p.translate(-(x), -(y));                                                   \
        dropFrame(p);                                                              \
    });
OV_DROP_PIECE(top_left, 0, 0, 10, 16)
OV_DROP_PIECE(top, 12, 0, 1, 16)
OV_DROP_PIECE(top_right, 50, 0, 10, 16)
OV_DROP_PIECE(tongue_top, 21, 0, 18, 16)
OV_DROP_PIECE(left, 0, 16, 10, 1)
OV_DROP_PIECE(center, 12, 16, 1, 1)
OV_DROP_PIECE(right, 50, 16, 10, 1)
OV_DROP_PIECE(bottom_left, 0, 17, 10, 16)
OV_DROP_PIECE(bottom, 12, 17, 1, 16)
OV_DROP_PIECE(bottom_right, 50, 17, 10, 16)
OV_DROP_PIECE(tongue_bottom, 21, 17, 18, 16)
#undef OV_DROP_PIECE

// --- Scroller: a faint slot and a soft knob -----------------------------------------------------------------

Registration scrollerBack("scroller_back", 9, 16, [](QPainter& p, QSizeF s) {
    p.fillRect(QRectF(0, 0, s.width(), s.height()), QColor(0, 0, 0, 36));
    p.fillRect(QRectF(0, 0, 1, s.height()), QColor(0, 0, 0, 70));
});
void knob(QPainter& p) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, 6.0, 19.0), 3.0, 3.0);
    p.fillPath(path, QColor(118, 118, 124, 210));
}
Registration scrollerTop("scroller_top", 7, 4, [](QPainter& p, QSizeF) { knob(p); });
Registration scrollerCenter("scroller_center", 7, 1, [](QPainter& p, QSizeF) {
    p.translate(0, -8);
    knob(p);
});
Registration scrollerBottom("scroller_bottom", 7, 4, [](QPainter& p, QSizeF) {
    p.translate(0, -16);
    knob(p);
});

}  // namespace
