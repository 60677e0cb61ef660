// The brush cursor.
#include "panels/bars/OVBrushCursor.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

// Works out the rings of a round brush cursor, paints them into a transparent pixmap and wraps
// that in a QCursor. brushCursorWithDiameter gets its pixels from OVBrushCursorImage, which takes
// its rectangles from OVBrushCursorRingsFor; all of these sizes are in points, and the pixel ratio
// enters through the pixmap and the arrows picture. An unusable diameter comes back as a null
// pixmap and ends as the plain arrow cursor.
OVBrushCursorRings OVBrushCursorRingsFor(double D, double s) {
    OVBrushCursorRings r;
    r.outer = QRectF(1, 1, D - 2, D - 2);
    r.inner = QRectF(2, 2, D - 4, D - 4);
    r.centreMark = D > 20;
    // The ring shrinks from the full diameter at softness 0 to half of it at 100: D 100 with s 50
    // gives R 75, so a 73-point ring starting at 13.5.
    const double R = (1 - s * 0.005) * D;
    if (R - 2 > 0) {
        r.softnessRing = true;
        r.softness = QRectF((D - R) / 2 + 1, (D - R) / 2 + 1, R - 2, R - 2);
    }
    return r;
}

QPixmap OVBrushCursorImage(double D, double s, bool erase, bool showsAdjustArrows, qreal dpr) {
    // The negated test also catches NaN, which fails every comparison.
    if (!(D > 0) || !std::isfinite(D)) return QPixmap();
    D = std::min(D, 4096.0);  // brush sizes come from documents: never an unbounded allocation
    const int px = std::max(1, int(std::ceil(D * dpr)));
    QPixmap pm(px, px);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The recipe is written with the origin at the bottom left; the image's y runs downwards.
    p.translate(0, D);
    p.scale(1, -1);
    const OVBrushCursorRings rings = OVBrushCursorRingsFor(D, s);
    p.setPen(QPen(OVInterfaceColor(OVColorRole::BrushRingLight), 1.5));
    p.setBrush(OVInterfaceColor(OVColorRole::BrushRingFill));
    p.drawEllipse(rings.outer);
    p.setPen(QPen(OVInterfaceColor(OVColorRole::BrushRingDark), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(rings.inner);
    if (rings.centreMark) {
        if (showsAdjustArrows) {
            const QPixmap arrows = OVImageNamed("leftright_cursor", dpr);
            if (!arrows.isNull()) {
                const QSizeF a = QSizeF(arrows.size()) / arrows.devicePixelRatio();
                p.save();
                // The painter is already flipped, so the picture is flipped once more to stand
                // upright; the added height moves the origin to its top edge, from which it is
                // drawn downwards.
                p.translate(std::floor((D - a.width()) / 2), std::floor((D - a.height()) / 2) + a.height());
                p.scale(1, -1);
                p.drawPixmap(QPointF(0, 0), arrows);
                p.restore();
            }
        } else {
            const double c = std::floor(float(D / 2));
            p.setPen(Qt::NoPen);
            const QColor white = OVInterfaceColor(OVColorRole::BrushRingLight),
                         black = OVInterfaceColor(OVColorRole::BrushRingDark);
            // Both white bars go down before the black ones, so that neither covers a black line.
            // Each black line is one point wide with a one-point white border; erase leaves out
            // the upright bars, which turns the plus into a minus.
            if (!erase) p.fillRect(QRectF(c - 1, c - 3, 3, 7), white);
            p.fillRect(QRectF(c - 3, c - 1, 7, 3), white);
            if (!erase) p.fillRect(QRectF(c, c - 2, 1, 5), black);
            p.fillRect(QRectF(c - 2, c, 5, 1), black);
        }
    }
    if (rings.softnessRing) {
        p.setPen(QPen(OVInterfaceColor(OVColorRole::BrushSoftnessRing), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(rings.softness);
    }
    p.end();
    return pm;
}

QCursor brushCursorWithDiameter(double D, double s, bool erase, bool showsAdjustArrows) {
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QPixmap pm = OVBrushCursorImage(D, s, erase, showsAdjustArrows, dpr);
    if (pm.isNull()) return QCursor(Qt::ArrowCursor);
    // The image function caps only its own copy of D, so the cap is repeated here to keep the hot
    // spot in the middle of the picture.
    const int hot = int(std::lround(std::min(D, 4096.0) / 2));
    return QCursor(pm, hot, hot);
}

}  // namespace ov
