// The styled button base: states, geometry of pictogram and title, painting.
#include "services/OVAbstractButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {
constexpr qreal kPictogramGap = 5;  // between pictogram and title
constexpr qreal kSidePadding = 8;
}  // namespace

OVAbstractButton::OVAbstractButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    commonInit();
}

void OVAbstractButton::commonInit() {
    fontSize_ = 12;
    fontSet_ = false;
    fontColor_ = ovColorWithRed(220, 220, 222);
    selectedFontColor_ = ovColorWithRed(255, 255, 255);
    shadowColor_ = QColor();
    shadowOffset_ = QPointF(0, -1);
    textOffset_ = QPointF();
    alignment_ = OVAlignmentCenter;
    bordered_ = true;
    pictogramPosition_ = OVPictogramLeft;
    imageFitToBounds_ = false;
    behavior_ = OVButtonBehaviorMomentary;
    applyBehavior();
    update();
}

bool OVAbstractButton::pushed() const { return behavior_ == OVButtonBehaviorMomentary ? isDown() : isChecked(); }

void OVAbstractButton::setPushed(bool pushed) {
    if (behavior_ == OVButtonBehaviorMomentary) setDown(pushed);
    else setChecked(pushed);
    update();
}

void OVAbstractButton::setBehavior(int behavior) {
    if (behavior < OVButtonBehaviorMomentary || behavior > OVButtonBehaviorToggle) behavior = OVButtonBehaviorMomentary;
    const bool wasPushed = pushed();
    behavior_ = behavior;
    applyBehavior();
    setPushed(wasPushed && behavior_ != OVButtonBehaviorMomentary);
}

void OVAbstractButton::applyBehavior() { setCheckable(behavior_ != OVButtonBehaviorMomentary); }

void OVAbstractButton::nextCheckState() {
    // Push-on buttons stay pushed when clicked again; toggles flip.
    if (behavior_ == OVButtonBehaviorPushOn) setChecked(true);
    else QAbstractButton::nextCheckState();
}

void OVAbstractButton::setAlignment(int alignment) {
    alignment_ = alignment;
    update();
}

void OVAbstractButton::setBordered(bool bordered) {
    bordered_ = bordered;
    update();
}

void OVAbstractButton::setFontSize(qreal points) {
    fontSize_ = points;
    updateGeometry();
    update();
}

QFont OVAbstractButton::titleFont() const {
    QFont f = fontSet_ ? font_ : OVInterfaceFont(fontSize_);
    f.setPixelSize(qMax(1, qRound(fontSize_)));
    return f;
}

void OVAbstractButton::setFont(const QFont& font) {
    font_ = font;
    fontSet_ = true;
    if (font.pixelSize() > 0) fontSize_ = font.pixelSize();
    updateGeometry();
    update();
}

void OVAbstractButton::setFontColor(const QColor& color) {
    fontColor_ = color;
    update();
}

void OVAbstractButton::setSelectedFontColor(const QColor& color) {
    selectedFontColor_ = color;
    update();
}

void OVAbstractButton::setShadow(const QColor& color, QPointF offset) {
    shadowColor_ = color;
    shadowOffset_ = offset;
    update();
}

void OVAbstractButton::setTextOffset(QPointF offset) {
    textOffset_ = offset;
    update();
}

void OVAbstractButton::setImageForState(const QPixmap& image, ImageState state) {
    images_[state] = image;
    updateGeometry();
    update();
}

void OVAbstractButton::setPictogram(const QPixmap& image) {
    pictogram_ = image;
    updateGeometry();
    update();
}

void OVAbstractButton::setPictogramPosition(int position) {
    pictogramPosition_ = position;
    update();
}

void OVAbstractButton::setImageFitToBounds(bool fit) {
    imageFitToBounds_ = fit;
    update();
}

QSize OVAbstractButton::sizeHint() const {
    const QFontMetricsF fm(titleFont());
    qreal w = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    qreal h = fm.height();
    if (!pictogram_.isNull() && pictogramPosition_ != OVPictogramNone) {
        const QSizeF p = pictogram_.deviceIndependentSize();
        if (pictogramPosition_ == OVPictogramCenter) w = qMax(w, p.width());
        else w += p.width() + (text().isEmpty() ? 0 : kPictogramGap);
        h = qMax(h, p.height());
    }
    if (!images_[OVImageNormal].isNull()) {
        const QSizeF b = images_[OVImageNormal].deviceIndependentSize();
        return QSize(qCeil(qMax(w + 2 * kSidePadding, b.width())), qCeil(qMax(h + 6, b.height())));
    }
    return QSize(qCeil(w + 2 * kSidePadding), qCeil(h + 8));
}

QRectF OVAbstractButton::pictogramRect(QSizeF face) const {
    if (pictogram_.isNull() || pictogramPosition_ == OVPictogramNone) return {};
    QSizeF p = pictogram_.deviceIndependentSize();
    if (imageFitToBounds_ && (p.width() > face.width() || p.height() > face.height()))
        p.scale(face, Qt::KeepAspectRatio);
    const qreal y = (face.height() - p.height()) / 2;
    if (pictogramPosition_ == OVPictogramCenter || text().isEmpty())
        return QRectF(QPointF((face.width() - p.width()) / 2, y), p);
    const qreal titleW = QFontMetricsF(titleFont()).horizontalAdvance(text());
    const qreal group = p.width() + kPictogramGap + titleW;
    qreal x0 = alignment_ == OVAlignmentLeft    ? kSidePadding
               : alignment_ == OVAlignmentRight ? face.width() - kSidePadding - group
                                                : (face.width() - group) / 2;
    if (pictogramPosition_ == OVPictogramRight) x0 += titleW + kPictogramGap;
    return QRectF(QPointF(x0, y), p);
}

QRectF OVAbstractButton::titleRect(QSizeF face) const {
    QRectF r(QPointF(kSidePadding, 0), QSizeF(qMax<qreal>(0, face.width() - 2 * kSidePadding), face.height()));
    const QRectF pict = pictogramRect(face);
    if (!pict.isNull() && pictogramPosition_ == OVPictogramLeft) r.setLeft(pict.right() + kPictogramGap);
    if (!pict.isNull() && pictogramPosition_ == OVPictogramRight) r.setRight(pict.left() - kPictogramGap);
    if (!pict.isNull() && pictogramPosition_ != OVPictogramCenter) {
        // The pictogram and the title are centred as one group: the title starts where the group puts it.
        const qreal titleW = QFontMetricsF(titleFont()).horizontalAdvance(text());
        if (pictogramPosition_ == OVPictogramLeft) r.setWidth(titleW);
        else r.setLeft(r.right() - titleW);
    }
    return r.translated(textOffset_.x(), -textOffset_.y());
}

void OVAbstractButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF face = size();
    const bool isPushed = pushed();
    const bool enabled = isEnabled();

    QPixmap background = images_[OVImageNormal];
    if (!enabled && !images_[OVImageDisabled].isNull()) background = images_[OVImageDisabled];
    else if (isPushed && !images_[OVImagePushed].isNull()) background = images_[OVImagePushed];
    else if (hovered_ && enabled && !images_[OVImageHover].isNull()) background = images_[OVImageHover];
    if (!background.isNull()) {
        p.drawPixmap(QRectF(QPointF(0, 0), face), background, QRectF(QPointF(0, 0), background.size()));
    } else if (bordered_) {
        QColor fill = isPushed ? ovColorWithRed(70, 96, 135) : ovColorWithRed(52, 52, 55);
        if (hovered_ && enabled && !isPushed) fill = fill.lighter(112);
        QPainterPath path;
        path.addRoundedRect(QRectF(0.5, 0.5, face.width() - 1, face.height() - 1), 4, 4);
        p.fillPath(path, fill);
        p.setPen(QPen(ovColorWithRed(22, 22, 24), 1));
        p.drawPath(path);
    }

    p.setOpacity(enabled ? 1.0 : 0.45);
    const QRectF pict = pictogramRect(face);
    if (!pict.isNull()) p.drawPixmap(pict, pictogram_, QRectF(QPointF(0, 0), pictogram_.size()));

    if (!text().isEmpty()) {
        const QRectF r = titleRect(face);
        Qt::Alignment a = Qt::AlignVCenter;
        a |= alignment_ == OVAlignmentLeft    ? Qt::AlignLeft
             : alignment_ == OVAlignmentRight ? Qt::AlignRight
                                              : Qt::AlignHCenter;
        if (!pict.isNull() && pictogramPosition_ != OVPictogramCenter) a = Qt::AlignVCenter | Qt::AlignLeft;
        p.setFont(titleFont());
        if (shadowColor_.isValid() && shadowColor_.alpha() > 0) {
            p.setPen(shadowColor_);
            p.drawText(r.translated(shadowOffset_.x(), -shadowOffset_.y()), a, text());
        }
        p.setPen(isPushed ? selectedFontColor_ : fontColor_);
        p.drawText(r, a, text());
    }
    if (hasFocus()) {
        p.setOpacity(1.0);
        p.setPen(QPen(ovColorWithRed(120, 160, 215, 0.8), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1.5, 1.5, face.width() - 3, face.height() - 3), 3, 3);
    }
}

void OVAbstractButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void OVAbstractButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void OVAbstractButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

}  // namespace ov
