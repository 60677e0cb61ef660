// The disclosure arrow.
#include "controls/OVOutlineDisclosureView.h"

#include <QPainter>
#include <QVariantAnimation>

#include "controls/OVControlSupport.h"
#include "services/OVImages.h"

namespace ov {

// Draws an arrow picture turned by the current angle about the middle of the widget. setExpanded()
// sets that angle at once or has an animation move it, repainting at each step. A picture set by
// name is looked up again at each paint; without a name the stored pixmap is drawn. Mouse events
// pass through the widget.
OVOutlineDisclosureView::OVOutlineDisclosureView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OVOutlineDisclosureView::setImageName(const QString& name) {
    imageName_ = name;
    image_ = OVImageNamed(name, devicePixelRatioF());
    update();
}

void OVOutlineDisclosureView::setImage(const QPixmap& image) {
    // Equal cache keys mean the same pixmap contents, so there is nothing to repaint.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    update();
}

void OVOutlineDisclosureView::setExpanded(bool expanded, bool animated) {
    expanded_ = expanded;
    const double target = expanded ? kExpandedAngle : 0.0;
    if (animation_) {
        // Stopping leaves the angle where it is, so a turn reversed at 40 degrees runs from 40
        // back to 0.
        animation_->stop();
        animation_->deleteLater();
    }
    if (!animated || angle_ == target) {
        angle_ = target;
        update();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(angle_);
    animation->setEndValue(target);
    animation->setDuration(kTurnMilliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
    // The guarded pointer turns null when the finished animation deletes itself, so the next call
    // does not touch a dead object.
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OVOutlineDisclosureView::paintEvent(QPaintEvent*) {
    // A named image is fetched at the pixel ratio of the screen the view is on now.
    QPainter p(this);
    const QPixmap pixmap = imageName_.isEmpty() ? image_ : OVImageNamed(imageName_, OVPaintRatio(p));
    if (pixmap.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin in the middle, the rotation and the centred rectangle below share one pivot.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    p.drawPixmap(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), pixmap, pixmap.rect());
}

}  // namespace ov
