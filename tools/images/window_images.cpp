// Images of the editing window: background patterns, the top bar's lower edge and logo, the panel toggle, the
// compare-orientation pictograms, the tool and command pictograms of the top bar, and the seven tip pages.
#include <QFont>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "OVImageRecipes.h"

using namespace ovimages;

namespace {

// A flat tile with a faint grain so large areas do not band.
void patternTile(QPainter& p, QSizeF s, QColor base, uint32_t seed) {
    // The base goes down first as one opaque rectangle, so the loops below only have to paint the
    // few pixels that differ from it.
    p.fillRect(QRectF(QPointF(0, 0), s), base);
    for (int y = 0; y < int(s.height()); ++y)
        for (int x = 0; x < int(s.width()); ++x) {
            // The generator wraps modulo 2^32, which unsigned arithmetic defines. The seed is a
            // by-value parameter, so each draw of a tile starts from the same number and gives the
            // same grain. It steps once per pixel before the skip below, so changing the loop
            // order or the size moves the speckles.
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0..15, shifted to -8..7. The high bits are used because the
            // low bits of such a generator repeat in short cycles.
            const int v = int(seed >> 28) - 8;
            // Values -5..5 leave the base showing, 11 of the 16. Of the rest, 6 and 7 lighten the
            // pixel and -8, -7 and -6 darken it, so a value of 3 is skipped and -7 paints faint
            // black.
            if (v > -6 && v < 6) continue;
            p.fillRect(QRectF(x, y, 1, 1), v > 0 ? QColor(255, 255, 255, 6) : QColor(0, 0, 0, 8));
        }
}

// The three greys pass different seeds, so their speckles fall in different places and not only on
// a different base.
Registration backGrey("back_grey", 64, 64, [](QPainter& p, QSizeF s) { patternTile(p, s, QColor(62, 62, 64), 7u); });
Registration backMedium("back_medium_grey", 64, 64,
                        [](QPainter& p, QSizeF s) { patternTile(p, s, QColor(92, 92, 94), 11u); });
Registration backLight("back_light_grey", 64, 64,
                       [](QPainter& p, QSizeF s) { patternTile(p, s, QColor(138, 138, 140), 13u); });

Registration topBarBottom("top_bar_bottom", 16, 40, [](QPainter& p, QSizeF s) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0.0, QColor(46, 46, 49));
    g.setColorAt(1.0, palette::bar);
    p.fillRect(QRectF(QPointF(0, 0), s), g);
    // The last unit of the height is painted over the gradient, so this must follow the fill.
    p.fillRect(QRectF(0, s.height() - 1, s.width(), 1), palette::line);
});

Registration logoPro("logo_pro", 132, 24, [](QPainter& p, QSizeF s) {
    p.setRenderHint(QPainter::Antialiasing);
    // A small aperture mark and the name.
    const QPointF c(12, s.height() / 2);
    p.setPen(QPen(palette::accentLight, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 8, 8);
    for (int i = 0; i < 6; ++i) {
        // Six blades, 60 degrees apart, run from radius 3 out to the ring at radius 8. The outer
        // end is turned a further 0.9 radians, about 52 degrees, which gives the twist. For i = 0
        // the line goes from (3, 0) to about (5.0, 6.3) relative to the centre.
        const double a = i * M_PI / 3;
        p.drawLine(c + QPointF(3 * std::cos(a), 3 * std::sin(a)),
                   c + QPointF(8 * std::cos(a + 0.9), 8 * std::sin(a + 0.9)));
    }
    QFont f("Inter");
    // The size is in pixels, not points, so the name keeps its proportion to the mark whatever the
    // font resolution.
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(palette::text);
    // The ring ends at x = 20.8 (12 + 8 + half the pen), so starting the text at 26 leaves about
    // five units between mark and name.
    p.drawText(QRectF(26, 0, s.width() - 26, s.height()), Qt::AlignVCenter | Qt::AlignLeft, "Crestel DW");
});

// The right-panel toggle: a window outline with its right column filled when the panel shows.
void panelToggle(QPainter& p, QSizeF s, bool on) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(3.5, 5.5, s.width() - 7, s.height() - 11);
    p.setPen(QPen(on ? palette::text : palette::textDim, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 2, 2);
    // At 24 x 24 the outline spans x 3.5..20.5, so this column covers 13.5..20.5.
    const QRectF column(r.right() - 7, r.top(), 7, r.height());
    // The fill is painted after the outline, so it is pulled in by half a unit to keep from
    // covering the inner half of that stroke. When off, a divider at the column's left edge takes
    // its place, in the dim pen set above.
    if (on) p.fillRect(column.adjusted(0.5, 0.5, -0.5, -0.5), palette::accentLight);
    else p.drawLine(QPointF(column.left(), r.top()), QPointF(column.left(), r.bottom()));
}
Registration panelFilters("panel_filters", 24, 24, [](QPainter& p, QSizeF s) { panelToggle(p, s, true); });
Registration panelFiltersOff("panel_filters_off", 24, 24, [](QPainter& p, QSizeF s) { panelToggle(p, s, false); });

// Compare orientation: two panes side by side (vertical split) or stacked (horizontal split).
void comparePictogram(QPainter& p, QSizeF s, bool vertical) {
    p.setRenderHint(QPainter::Antialiasing);
    // The half-unit offsets centre the one-unit pen on whole pixels: the left edge at 1.5 covers
    // exactly 1..2. At 16 x 13 the frame is 13 x 8 with its centre at (8, 6.5).
    const QRectF r(1.5, 2.5, s.width() - 3, s.height() - 5);
    p.setPen(QPen(QColor(192, 192, 192), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    if (vertical) p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    else p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}
Registration vertComp("vert_comp", 16, 13, [](QPainter& p, QSizeF s) { comparePictogram(p, s, true); });
Registration horComp("hor_comp", 16, 13, [](QPainter& p, QSizeF s) { comparePictogram(p, s, false); });

// ---- Tool and command pictograms of the top bar (22 x 22, light strokes on nothing) ------------------------------

QPen stroke() {
    // The common pen of the top bar's pictograms, also used for the arrow on the export tip page.
    // It is returned by value, so a recipe may alter its copy without touching the others.
    QPen pen(palette::text, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// This recipe and the other tool and command pictograms ignore the size they are given and use
// fixed coordinates on a 22 x 22 grid, so changing only the registered size would not scale the
// drawing.
Registration toolMove("tool_move", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    const QPointF c(11, 11);
    p.drawLine(QPointF(11, 3), QPointF(11, 19));
    p.drawLine(QPointF(3, 11), QPointF(19, 11));
    for (QPointF tip : {QPointF(11, 3), QPointF(11, 19), QPointF(3, 11), QPointF(19, 11)}) {
        // Each arm is 8 long, so this is a step of 3 from the tip back towards the centre, and n
        // is the same step turned a quarter. For the tip (11, 3), d is (0, 3) and n is (-3, 0), so
        // the barbs end at (8, 6) and (14, 6).
        const QPointF d = (c - tip) / 8 * 3;
        const QPointF n(-d.y(), d.x());
        p.drawLine(tip, tip + d + n);
        p.drawLine(tip, tip + d - n);
    }
});

Registration toolBrush("tool_brush", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    p.drawLine(QPointF(18, 4), QPointF(10, 12));
    QPainterPath tipPath;
    // The bristles start and end at (10, 12), where the handle stops, so the two curves enclose a
    // shape that can be filled.
    tipPath.moveTo(10, 12);
    tipPath.cubicTo(6, 11, 4, 15, 4, 18);
    tipPath.cubicTo(8, 18, 11, 16, 10, 12);
    p.setBrush(palette::text);
    p.drawPath(tipPath);
});

Registration toolErase("tool_erase", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    // The origin moves to the middle of the grid first, so that the block turns about its own
    // centre. With y pointing down, a negative angle turns it anticlockwise and lifts its right
    // end.
    p.translate(11, 11);
    p.rotate(-40);
    p.drawRoundedRect(QRectF(-8, -4, 16, 8), 1.5, 1.5);
    p.drawLine(QPointF(-2, -4), QPointF(-2, 4));
    p.resetTransform();
    p.drawLine(QPointF(4, 19), QPointF(18, 19));
});

Registration toolGradient("tool_gradient", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    // Both stops share one colour and only the alpha falls, from 230 to 20. The ends lie just
    // outside the rectangle's 3.5..18.5, so it shows nearly the whole range.
    QLinearGradient g(3, 0, 19, 0);
    g.setColorAt(0, QColor(220, 220, 222, 230));
    g.setColorAt(1, QColor(220, 220, 222, 20));
    p.setPen(stroke());
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3.5, 4.5, 15, 13), 2, 2);
});

Registration cmdUndo("cmd_undo", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    QPainterPath path;
    path.moveTo(6, 9);
    path.lineTo(14, 9);
    // Both control points sit at x = 18, which makes the bend reach x = 17 halfway between the two
    // straight runs.
    path.cubicTo(18, 9, 18, 17, 14, 17);
    path.lineTo(9, 17);
    p.drawPath(path);
    p.drawLine(QPointF(6, 9), QPointF(9, 6));
    p.drawLine(QPointF(6, 9), QPointF(9, 12));
});

Registration cmdRedo("cmd_redo", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    // This is the undo arrow mirrored about x = 11: every x becomes 22 - x, so 6 turns into 16 and
    // 18 into 4. A change to one shape needs the same change in the other.
    QPainterPath path;
    path.moveTo(16, 9);
    path.lineTo(8, 9);
    path.cubicTo(4, 9, 4, 17, 8, 17);
    path.lineTo(13, 17);
    p.drawPath(path);
    p.drawLine(QPointF(16, 9), QPointF(13, 6));
    p.drawLine(QPointF(16, 9), QPointF(13, 12));
});

Registration cmdCompare("cmd_compare", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    p.drawRect(QRectF(3.5, 5.5, 15, 11));
    // The frame's middle is x = 11, so the translucent fill covers the left half only.
    p.fillRect(QRectF(4, 6, 7, 10), QColor(220, 220, 222, 150));
});

Registration cmdSplit("cmd_split", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    // The panes end at 10 and start at 12. The 1.5 pen takes 0.75 from each side of that gap,
    // which leaves half a unit clear between them.
    p.drawRect(QRectF(2.5, 5.5, 7.5, 11));
    p.drawRect(QRectF(12, 5.5, 7.5, 11));
});

Registration cmdNavigator("cmd_navigator", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    p.drawRect(QRectF(3.5, 4.5, 15, 13));
    p.drawRect(QRectF(9.5, 9.5, 6, 5));
});

Registration cmdOpen("cmd_open", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    QPainterPath path;
    path.moveTo(3, 17);
    path.lineTo(3, 5);
    path.lineTo(8, 5);
    path.lineTo(10, 7);
    path.lineTo(18, 7);
    path.lineTo(18, 17);
    // Closing the path draws the folder's base, from (18, 17) back to (3, 17).
    path.closeSubpath();
    p.drawPath(path);
});

Registration cmdExport("cmd_export", 22, 22, [](QPainter& p, QSizeF) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke());
    p.drawLine(QPointF(11, 3), QPointF(11, 13));
    p.drawLine(QPointF(11, 3), QPointF(7.5, 6.5));
    p.drawLine(QPointF(11, 3), QPointF(14.5, 6.5));
    QPainterPath tray;
    // The tray is left unclosed so that its top stays open; a closing line at y = 11 would cut
    // across the arrow's shaft, which ends at 13.
    tray.moveTo(4, 11);
    tray.lineTo(4, 18);
    tray.lineTo(18, 18);
    tray.lineTo(18, 11);
    p.drawPath(tray);
});

// ---- Tip pages --------------------------------------------------------------------------------------------------

// A page: a quiet dark card with a small illustration on the left and a title and two lines of text.
void tipPage(QPainter& p, QSizeF s, const char* title, const char* line1, const char* line2,
             const std::function<void(QPainter&, QRectF)>& illustration) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, QColor(40, 40, 43));
    g.setColorAt(1, QColor(30, 30, 32));
    p.fillRect(QRectF(QPointF(0, 0), s), g);
    // The picture is a square with its side taken from the page height: at 260 it is 204, spanning
    // 28..232 both ways.
    const QRectF art(28, 28, s.height() - 56, s.height() - 56);
    p.setPen(QPen(palette::line, 1));
    p.setBrush(palette::canvas);
    p.drawRoundedRect(art, 8, 8);
    // The illustration may change pen, brush and clip freely, since the restore below undoes it
    // all before the text is drawn. The clip is one unit inside the square to protect its border,
    // while the callback still gets the full square to measure from.
    p.save();
    p.setClipRect(art.adjusted(1, 1, -1, -1));
    illustration(p, art);
    p.restore();
    // On a 560-wide page the text starts at 260 and has 276 units. No word wrap is asked for, so
    // callers split the sentence into two lines themselves, each short enough to fit.
    const double left = art.right() + 28;
    QFont heading("Inter");
    heading.setPixelSize(20);
    heading.setWeight(QFont::DemiBold);
    p.setFont(heading);
    p.setPen(palette::text);
    p.drawText(QRectF(left, 60, s.width() - left - 24, 30), Qt::AlignLeft | Qt::AlignVCenter, title);
    QFont body("Inter");
    body.setPixelSize(13);
    p.setFont(body);
    p.setPen(palette::textDim);
    p.drawText(QRectF(left, 104, s.width() - left - 24, 22), Qt::AlignLeft | Qt::AlignVCenter, line1);
    p.drawText(QRectF(left, 126, s.width() - left - 24, 22), Qt::AlignLeft | Qt::AlignVCenter, line2);
}

// A small landscape used by several pages: sky, hills and a sun.
void landscape(QPainter& p, QRectF r, double warmth) {
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    // Warmth adds red at both ends of the sky and takes blue from the top. At 0.5 the top is (100,
    // 96, 120) and the bottom (180, 140, 130). The pages pass 0 to 0.8, which keeps each channel
    // within 0..255.
    sky.setColorAt(0, QColor(70 + int(60 * warmth), 96, 140 - int(40 * warmth)));
    sky.setColorAt(1, QColor(150 + int(60 * warmth), 140, 130));
    p.fillRect(r, sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 210, 150));
    // Both radii come from the width, so the sun stays round when the scene is drawn in a flat
    // strip.
    p.drawEllipse(QPointF(r.left() + r.width() * 0.7, r.top() + r.height() * 0.35), r.width() * 0.08, r.width() * 0.08);
    QPainterPath hills;
    hills.moveTo(r.left(), r.bottom());
    hills.lineTo(r.left(), r.top() + r.height() * 0.7);
    hills.cubicTo(r.left() + r.width() * 0.3, r.top() + r.height() * 0.5, r.left() + r.width() * 0.6,
                  r.top() + r.height() * 0.85, r.right(), r.top() + r.height() * 0.62);
    hills.lineTo(r.right(), r.bottom());
    p.setBrush(QColor(48, 70, 52));
    p.drawPath(hills);
}

// The tip pages share this size. The text rows in tipPage sit at fixed heights, so a much lower
// page would lose them.
constexpr double kTipW = 560, kTipH = 260;

Registration tip1("img_1", kTipW, kTipH, [](QPainter& p, QSizeF s) {
    // The menu arrow is not ASCII: Qt reads plain char strings as UTF-8, so this source must stay
    // in that encoding.
    tipPage(p, s, "Open a photograph", "Drop a JPEG, TIFF or RAW file on the window,", "or choose File ▸ Open.",
            [](QPainter& q, QRectF r) { landscape(q, r, 0.2); });
});
Registration tip2("img_2", kTipW, kTipH, [](QPainter& p, QSizeF s) {
    tipPage(p, s, "Start from a preset", "Presets set every adjustment at once;", "fine-tune them with the sliders.",
            [](QPainter& q, QRectF r) {
                // Three strips of 68 units show one scene at warmth 0, 0.4 and 0.8. Each dividing
                // band straddles a boundary, and the next strip then covers its lower half,
                // leaving one unit visible. The third band falls outside the page's clip.
                const double h = r.height() / 3;
                for (int i = 0; i < 3; ++i) {
                    landscape(q, QRectF(r.left(), r.top() + i * h, r.width(), h), i * 0.4);
                    q.fillRect(QRectF(r.left(), r.top() + (i + 1) * h - 1, r.width(), 2), palette::canvas);
                }
            });
});
Registration tip3("img_3", kTipW, kTipH, [](QPainter& p, QSizeF s) {
    tipPage(p, s, "Adjust with sliders", "Drag a slider; hold Shift for fine steps,", "double-click to reset it.",
            [](QPainter& q, QRectF r) {
                for (int i = 0; i < 4; ++i) {
                    const double y = r.top() + 36 + i * 40;
                    q.fillRect(QRectF(r.left() + 20, y, r.width() - 40, 3), palette::panelLight);
                    // The knobs stand at 25, 42, 59 and 76 per cent of the track. The accent part
                    // runs from the track's start to x, and the knob is drawn last to cover the
                    // join.
                    const double x = r.left() + 20 + (r.width() - 40) * (0.25 + 0.17 * i);
                    q.fillRect(QRectF(r.left() + 20, y, x - r.left() - 20, 3), palette::accent);
                    q.setPen(Qt::NoPen);
                    q.setBrush(palette::text);
                    q.drawEllipse(QPointF(x, y + 1.5), 6, 6);
                }
            });
});
Registration tip4("img_4", kTipW, kTipH, [](QPainter& p, QSizeF s) {
    tipPage(p, s, "Paint where it matters", "Add a layer and brush its mask (B);", "X swaps brush and eraser.",
            [](QPainter& q, QRectF r) {
                landscape(q, r, 0.1);
                // The stroke is a single path, so its alpha of 150 lies evenly along it; separate
                // pieces would darken where they overlap.
                QPen pen(QColor(220, 90, 80, 150), 18);
                pen.setCapStyle(Qt::RoundCap);
                q.setPen(pen);
                QPainterPath path;
                path.moveTo(r.left() + 30, r.bottom() - 40);
                path.cubicTo(r.left() + 70, r.bottom() - 90, r.right() - 80, r.bottom() - 20, r.right() - 30,
                             r.bottom() - 70);
                q.drawPath(path);
            });
});
Registration tip5("img_5", kTipW, kTipH, [](QPainter& p, QSizeF s) {
    tipPage(p, s, "Graduate the effect", "The gradient tool (G) fades a layer across", "the picture; Apply keeps it.",
            [](QPainter& q, QRectF r) {
                landscape(q, r, 0.6);
                QLinearGradient g(r.topLeft(), r.bottomLeft());
                // The shade fades from alpha 170 to nothing at 60 per cent of the height and stays
                // clear below. The dashed line at 30 per cent marks the halfway point, alpha 85.
                g.setColorAt(0, QColor(20, 20, 30, 170));
                g.setColorAt(0.6, QColor(20, 20, 30, 0));
                q.fillRect(r, g);
                q.setPen(QPen(palette::text, 1.5, Qt::DashLine));
                q.drawLine(QPointF(r.left(), r.top() + r.height() * 0.3),
                           QPointF(r.right(), r.top() + r.height() * 0.3));
            });
});
Registration tip6("img_6", kTipW, kTipH, [](QPainter& p, QSizeF s) {
    tipPage(p, s, "Compare before and after", "Hold \\ for a quick look at the original,", "or split the view.",
            [](QPainter& q, QRectF r) {
                landscape(q, r, 0.7);
                QRectF left(r.left(), r.top(), r.width() / 2, r.height());
                q.save();
                q.setClipRect(left);
                // The left half is repainted over the warm scene with the same full rectangle, so
                // hills and sun line up across the split; passing the half would squeeze a whole
                // scene into it. The clip must end before the divider, which lies partly to the
                // right of it.
                landscape(q, r, 0.0);
                q.fillRect(left, QColor(128, 128, 128, 60));
                q.restore();
                q.fillRect(QRectF(r.center().x() - 1, r.top(), 2, r.height()), palette::text);
            });
});
Registration tip7("img_7", kTipW, kTipH, [](QPainter& p, QSizeF s) {
    tipPage(p, s, "Export the result", "JPEG, PNG or 16-bit TIFF, with the", "photograph's metadata kept.",
            [](QPainter& q, QRectF r) {
                landscape(q, r.adjusted(30, 30, -30, -60), 0.5);
                q.setPen(stroke());
                // The picture above ends 60 units from the bottom of the square, so an arrow
                // starting at 44 leaves a gap of 16. Its point is 26 lower, still 18 inside the
                // square.
                const double cx = r.center().x(), y = r.bottom() - 44;
                q.drawLine(QPointF(cx, y), QPointF(cx, y + 26));
                q.drawLine(QPointF(cx, y + 26), QPointF(cx - 7, y + 19));
                q.drawLine(QPointF(cx, y + 26), QPointF(cx + 7, y + 19));
            });
});

}  // namespace
