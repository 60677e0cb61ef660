// The application's icon: a rounded dark tile with a lens of the interface's accent blue over a rising tone curve.
// make_images --app-icon DIR renders it at the desktop's hicolor sizes (DIR/hicolor/NxN/apps/NAME.png).
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

#include "OVImageRecipes.h"

namespace ovimages {

namespace {

// Drawn in a 256-unit square, scaled to the size asked for.
void drawAppIcon(QPainter& p, qreal size) {
    p.save();
    p.scale(size / 256.0, size / 256.0);
    const QRectF tile(12, 12, 232, 232);
    QLinearGradient body(tile.topLeft(), tile.bottomLeft());
    body.setColorAt(0, QColor(62, 62, 68));
    body.setColorAt(1, QColor(26, 26, 29));
    p.setPen(QPen(QColor(14, 14, 16), 3));
    p.setBrush(body);
    p.drawRoundedRect(tile, 48, 48);

    // The lens: a ring and a glassy centre.
    const QPointF centre(128, 122);
    QRadialGradient glass(centre + QPointF(-22, -26), 96);
    glass.setColorAt(0, palette::accentLight.lighter(130));
    glass.setColorAt(0.55, palette::accent);
    glass.setColorAt(1, palette::accent.darker(220));
    p.setPen(QPen(QColor(210, 212, 218), 12));
    p.setBrush(glass);
    p.drawEllipse(centre, 78, 78);

    // A rising tone curve across the lens: the enhancement.
    QPainterPath curve;
    curve.moveTo(58, 178);
    curve.cubicTo(110, 176, 130, 92, 198, 70);
    p.setPen(QPen(QColor(255, 214, 120), 13, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);

    // A highlight on the glass.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawEllipse(QPointF(100, 92), 20, 13);
    p.restore();
}

}  // namespace

int writeAppIcons(const QString& outDir, const QString& name) {
    int written = 0;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString dir = QString("%1/hicolor/%2x%2/apps").arg(outDir).arg(size);
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "make_images: cannot create %s\n", dir.toLocal8Bit().constData());
            return -1;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            drawAppIcon(painter, size);
        }
        const QString file = dir + "/" + name + ".png";
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "make_images: cannot write %s\n", file.toLocal8Bit().constData());
            return -1;
        }
        ++written;
    }
    return written;
}

}  // namespace ovimages
