// The drop view's frame.
#include "controls/OVDropView.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "controls/OVControlSupport.h"
#include "services/OVImages.h"

namespace ov {

OVDropViewLayout OVDropViewLayout::make(QSizeF view, uint64_t flag, double cw, double rw, double tw) {
    OVDropViewLayout l;
    l.turned = flag == kTongueOnRightCenter;
    l.buildSize = l.turned ? QSizeF(view.height(), view.width()) : view;
    l.buildFlag = l.turned ? kTongueOnTopCenter : flag;
    const uint64_t f = l.buildFlag;
    const double W = l.buildSize.width();
    // The plain columns share what the corners and tongue columns leave (the second takes the odd point, so the
    // right edge meets the view's); on a view narrower than corners and tongues they are empty, and the right
    // column still ends at the view's right edge.
    const double B = std::max(0.0, std::floor((W - 3 * tw - 2 * cw) / 2));
    const double B2 = std::max(0.0, W - 3 * tw - cw - rw - B);
    double x = 0;
    auto add = [&](double width, Column::Kind kind, bool top, bool bottom) {
        l.columns.push_back({x, width, kind, top, bottom});
        x += width;
    };
    add(cw, Column::Left, false, false);
    add(tw, Column::Tongue, f & kTongueOnTopLeft, f & kTongueOnBottomLeft);
    add(B, Column::Plain, false, false);
    add(tw, Column::Tongue, f & kTongueOnTopCenter, f & kTongueOnBottomCenter);
    add(B2, Column::Plain, false, false);
    add(tw, Column::Tongue, f & kTongueOnTopRight, f & kTongueOnBottomRight);
    x = std::max(0.0, W - rw);
    add(rw, Column::Right, false, false);
    return l;
}

OVDropView::OVDropView(QWidget* parent) : QWidget(parent) {}

QString OVDropView::backgroundImageName() const {
    if (backgroundImageName_.isEmpty())
        const_cast<OVDropView*>(this)->backgroundImageName_ = QStringLiteral("drop_1_back");
    return backgroundImageName_;
}

namespace {

// A picture a point wide repeated across a strip: first side by side into a tile of at least 64 pixels, so the
// strip takes a few copies instead of one per point.
QPixmap widenedTile(const QPixmap& piece) {
    const int w = piece.width();
    if (w <= 0 || w >= 64) return piece;
    const int copies = (64 + w - 1) / w;
    QPixmap wide(w * copies, piece.height());
    wide.setDevicePixelRatio(piece.devicePixelRatio());
    wide.fill(Qt::transparent);
    QPainter p(&wide);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal step = piece.deviceIndependentSize().width();
    for (int i = 0; i < copies; ++i) p.drawPixmap(QPointF(i * step, 0), piece);
    return wide;
}

// One column: a top piece at the top, a bottom piece at the bottom, the middle picture stretched between.
// Plain top and bottom pieces repeat the "top" and "bottom" pictures across the column.
void drawColumn(QPainter& p, const QRectF& column, const QPixmap& top, bool tileTop, const QPixmap& middle,
                const QPixmap& bottom, bool tileBottom) {
    if (column.width() <= 0) return;
    const double th = top.deviceIndependentSize().height(), bh = bottom.deviceIndependentSize().height();
    auto piece = [&](const QPixmap& pm, const QRectF& r, bool tile) {
        if (pm.isNull() || r.isEmpty()) return;
        if (tile) {
            // Side by side at the picture's own scale: plain copies, no resampling.
            const QPixmap t = widenedTile(pm);
            const qreal step = t.deviceIndependentSize().width();
            p.save();
            p.setClipRect(r);
            for (qreal x = r.left(); x < r.right(); x += step) p.drawPixmap(QPointF(x, r.top()), t);
            p.restore();
        } else {
            p.drawPixmap(r, pm, pm.rect());
        }
    };
    piece(middle, QRectF(column.x(), column.y() + th, column.width(), column.height() - th - bh), false);
    piece(top, QRectF(column.x(), column.y(), column.width(), th), tileTop);
    piece(bottom, QRectF(column.x(), column.bottom() - bh, column.width(), bh), tileBottom);
}

}  // namespace

std::optional<double> OVDropView::tongueCenterX() const {
    const uint64_t flag = tonguePositionFlag_;
    if (flag == 0 || flag == kTongueOnRightCenter) return std::nullopt;
    const QString prefix = backgroundImageName();
    auto width = [&](const char* part) { return OVImageNamed(prefix + "_" + part, 1).deviceIndependentSize().width(); };
    const OVDropViewLayout layout =
        OVDropViewLayout::make(size(), flag, width("top_left"), width("top_right"), width("tongue_top"));
    for (const OVDropViewLayout::Column& c : layout.columns)
        if (c.kind == OVDropViewLayout::Column::Tongue && (c.tongueTop || c.tongueBottom)) return c.x + c.width / 2;
    return std::nullopt;
}

QPixmap OVDropView::compose(qreal ratio) const {
    const QString prefix = backgroundImageName();
    auto image = [&](const char* part) { return OVImageNamed(prefix + "_" + part, ratio); };
    const QPixmap topLeft = image("top_left"), top = image("top"), topRight = image("top_right");
    const QPixmap left = image("left"), center = image("center"), right = image("right");
    const QPixmap bottomLeft = image("bottom_left"), bottom = image("bottom"), bottomRight = image("bottom_right");
    const QPixmap tongueTop = image("tongue_top"), tongueBottom = image("tongue_bottom");
    const OVDropViewLayout layout =
        OVDropViewLayout::make(size(), tonguePositionFlag_, topLeft.deviceIndependentSize().width(),
                               topRight.deviceIndependentSize().width(), tongueTop.deviceIndependentSize().width());
    const QSize build = layout.buildSize.toSize();
    QPixmap frame(build * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    {
        QPainter p(&frame);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const auto& c : layout.columns) {
            const QRectF r(c.x, 0, c.width, build.height());
            switch (c.kind) {
                case OVDropViewLayout::Column::Left:
                    drawColumn(p, r, topLeft, false, left, bottomLeft, false);
                    break;
                case OVDropViewLayout::Column::Right:
                    drawColumn(p, r, topRight, false, right, bottomRight, false);
                    break;
                default:
                    drawColumn(p, r, c.tongueTop ? tongueTop : top, !c.tongueTop, center,
                               c.tongueBottom ? tongueBottom : bottom, !c.tongueBottom);
            }
        }
    }
    ++composeCount_;
    if (!layout.turned) return frame;
    // A quarter turn clockwise: the top-centre tongue comes to point out of the right edge. An exact quarter turn
    // of the pixels, without resampling.
    QPixmap turned = frame.transformed(QTransform().rotate(90));
    turned.setDevicePixelRatio(ratio);
    return turned;
}

QPixmap OVDropView::framePixmap(qreal ratio) const {
    const QString key = QStringLiteral("%1|%2|%3x%4@%5")
                            .arg(backgroundImageName())
                            .arg(tonguePositionFlag_)
                            .arg(width())
                            .arg(height())
                            .arg(ratio);
    if (key != cacheKey_ || cache_.isNull()) {
        cache_ = compose(ratio);
        cacheKey_ = key;
    }
    return cache_;
}

void OVDropView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawPixmap(0, 0, framePixmap(OVPaintRatio(p)));
}

// Clicks stop here: they reach nothing beneath the panel.
void OVDropView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void OVDropView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void OVDropView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void OVDropView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace ov
