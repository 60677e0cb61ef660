// Images turned about their centre by any angle; quarter turns move pixels exactly.
#include "controls/OVImageRotation.h"

#include <QPainter>
#include <cmath>

namespace ov {

QImage imageRotated(const QImage& image, float degrees) {
    const double angle = std::fmod(double(degrees), 360.0);
    if (angle == 0 || image.isNull()) return image;
    const double quarter = angle / 90.0;
    if (quarter == std::floor(quarter)) {
        // Quarter turns move pixels exactly; Qt turns clockwise for positive angles, so the sign flips.
        QImage turned = image.transformed(QTransform().rotate(-angle), Qt::FastTransformation);
        turned.setDevicePixelRatio(image.devicePixelRatio());
        return turned;
    }
    const QSizeF points = image.deviceIndependentSize();
    const qreal side = std::max(points.width(), points.height()) + 20;
    const qreal ratio = image.devicePixelRatio();
    QImage canvas(QSize(qRound(side * ratio), qRound(side * ratio)), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.translate(side / 2, side / 2);
    p.rotate(-angle);
    p.drawImage(QRectF(-points.width() / 2, -points.height() / 2, points.width(), points.height()), image);
    p.end();
    return canvas;
}

QPixmap imageRotated(const QPixmap& image, float degrees) {
    if (std::fmod(double(degrees), 360.0) == 0 || image.isNull()) return image;
    return QPixmap::fromImage(imageRotated(image.toImage(), degrees));
}

}  // namespace ov
