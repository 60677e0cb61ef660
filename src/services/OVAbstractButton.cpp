// The services framework's styled button.
#include "services/OVAbstractButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

// Draws a button from three background slices, a pictogram and a title, and tracks a pushed look
// apart from Qt's own checked state. Setters store a property and schedule a repaint, and
// paintEvent derives the whole picture from the stored values. Clicks reach the pushed state
// through nextCheckState, whereas a momentary button looks pushed just while Qt reports it as
// down. The constructor applies the font, cursor and hover setup through a qualified call to
// commonInit.
OVAbstractButton::OVAbstractButton(QWidget* parent) : QAbstractButton(parent) { OVAbstractButton::commonInit(); }

void OVAbstractButton::commonInit() {
    setFont(OVInterfaceFont(fontSize_));
    setCursor(Qt::ArrowCursor);
    // With this attribute Qt repaints the widget when the pointer enters or leaves it.
    setAttribute(Qt::WA_Hover);
}

void OVAbstractButton::setPushed(bool pushed) {
    // Setting the same state again costs no repaint.
    if (pushed_ == pushed) return;
    pushed_ = pushed;
    update();
}

// The requested state is stored apart from Qt's, because isEnabled() is also false while a parent
// widget is disabled. Painting follows isEnabled().
void OVAbstractButton::setButtonEnabled(bool enabled) {
    buttonEnabled_ = enabled;
    setEnabled(enabled);
    update();
}

void OVAbstractButton::setFontSize(qreal size) {
    fontSize_ = size;
    QFont f = font();
    // Qt does not accept a pixel size below 1, so 0.3 becomes 1, while 12.6 becomes 13. fontSize_
    // keeps the unrounded value.
    f.setPixelSize(qMax(1, qRound(size)));
    setFont(f);
}

void OVAbstractButton::setFontColor(const QColor& color) {
    fontColor_ = color;
    update();
}

void OVAbstractButton::setSelectedFontColor(const QColor& color) {
    selectedFontColor_ = color;
    update();
}

void OVAbstractButton::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void OVAbstractButton::setBordered(bool on) {
    bordered_ = on;
    update();
}

void OVAbstractButton::setPictogramPosition(int position) {
    pictogramPosition_ = position;
    update();
}

void OVAbstractButton::setImageFitToBounds(bool on) {
    imageFitToBounds_ = on;
    update();
}

// An empty optional turns the shadow off.
void OVAbstractButton::setShadow(std::optional<Shadow> shadow) {
    shadow_ = shadow;
    update();
}

void OVAbstractButton::setTextOffset(QPointF offset) {
    textOffset_ = offset;
    update();
}

void OVAbstractButton::setPictogram(const QPixmap& pixmap) {
    pictogram_ = pixmap;
    update();
}

// The name is a stem to which paintEvent adds the slice and state suffixes. It has no visible
// effect unless the button is bordered.
void OVAbstractButton::setBackgroundImageName(const QString& name) {
    backgroundName_ = name;
    update();
}

// Adds 24 for side margins, and the pictogram's width plus 6 when one is shown. A title 60 wide
// with a 16-wide pictogram gives 60 + 24 + 16 + 6 = 106 by 24.
QSize OVAbstractButton::sizeHint() const {
    const QFontMetrics m(font());
    int w = m.horizontalAdvance(text()) + 24;
    if (!pictogram_.isNull() && pictogramPosition_ != OVPictogramNone)
        w += qRound(pictogram_.deviceIndependentSize().width()) + 6;
    return QSize(w, 24);
}

// Qt calls this during a click, before it emits clicked, so handlers already see the new pushed
// state. The override replaces the base toggling, so isChecked() does not follow pushed_.
void OVAbstractButton::nextCheckState() {
    if (behavior_ == OVButtonBehaviorPushOnPushOff) setPushed(!pushed_);
}

void OVAbstractButton::mousePressEvent(QMouseEvent* event) {
    // The base class has to run first, since it sets the down state that the next line tests.
    QAbstractButton::mousePressEvent(event);
    if (behavior_ == OVButtonBehaviorMomentaryPushIn && isDown()) update();
}

void OVAbstractButton::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    update();
}

void OVAbstractButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool showPushed = pushed_ || (behavior_ == OVButtonBehaviorMomentaryPushIn && isDown());
    // The opacity stays in force for everything drawn below, so a disabled button fades as a
    // whole.
    if (!isEnabled()) p.setOpacity(0.5);
    const QRectF r = rect();
    if (bordered_) {
        const QString on = showPushed ? QStringLiteral("_on") : QString();
        const qreal ratio = devicePixelRatioF();
        // The suffix order is slice, then state: a stem "gray" gives "gray_left" at rest and
        // "gray_left_on" when pushed.
        const QPixmap left = OVImageNamed(backgroundName_ + "_left" + on, ratio);
        const QPixmap center = OVImageNamed(backgroundName_ + "_center" + on, ratio);
        const QPixmap right = OVImageNamed(backgroundName_ + "_right" + on, ratio);
        // A null pixmap has width 0, so without end pieces the centre stretches over the full
        // width. The end pieces keep their own width and stretch in height alone.
        const qreal lw = left.deviceIndependentSize().width(), rw = right.deviceIndependentSize().width();
        if (!center.isNull()) p.drawPixmap(QRectF(lw, 0, r.width() - lw - rw, r.height()), center, center.rect());
        if (!left.isNull()) p.drawPixmap(QRectF(0, 0, lw, r.height()), left, left.rect());
        if (!right.isNull()) p.drawPixmap(QRectF(r.width() - rw, 0, rw, r.height()), right, right.rect());
    }
    // Pictogram and title side by side, centred together unless aligned otherwise.
    const QFontMetricsF m(font());
    const qreal titleWidth =
        text().isEmpty() || pictogramPosition_ == OVPictogramOnly ? 0 : m.horizontalAdvance(text());
    QSizeF pict =
        pictogram_.isNull() || pictogramPosition_ == OVPictogramNone ? QSizeF() : pictogram_.deviceIndependentSize();
    // Leaves 2 units free on each side and scales up as well as down: in a 100 by 24 button the
    // limit is 96 by 20, so a 16 by 16 pictogram becomes 20 by 20.
    if (imageFitToBounds_ && !pict.isEmpty()) pict.scale(r.size() - QSizeF(4, 4), Qt::KeepAspectRatio);
    const qreal gap = titleWidth > 0 && !pict.isEmpty() ? 5 : 0;
    const qreal total = titleWidth + gap + pict.width();
    // With a width of 100, a title of 40, a gap of 5 and a pictogram of 16, total is 61 and
    // centred content starts at 19.5. Left alignment wins if both side flags are set.
    qreal x = alignment_ & Qt::AlignLeft    ? 6
              : alignment_ & Qt::AlignRight ? r.width() - 6 - total
                                            : (r.width() - total) / 2;
    // The horizontal offset moves pictogram and title together, while the vertical one below
    // affects the title alone.
    x += textOffset_.x();
    if (!pict.isEmpty()) {
        const qreal px = pictogramPosition_ == OVPictogramRight ? x + titleWidth + gap : x;
        p.drawPixmap(QRectF(QPointF(std::round(px), std::round((r.height() - pict.height()) / 2)), pict), pictogram_,
                     pictogram_.rect());
        // From here on x is the left edge of the title; with the pictogram on the right it already
        // is.
        if (pictogramPosition_ != OVPictogramRight) x += pict.width() + gap;
    }
    if (titleWidth > 0) {
        // The text offset's y points up; the rest position sits two points low, as it does on the platform.
        const qreal baseline = std::round((r.height() + m.capHeight()) / 2) + 2 - textOffset_.y();
        // The shadow goes first so that the title covers it. Its offset is added in widget
        // coordinates, so a positive y moves it down, unlike textOffset_.
        if (shadow_) {
            p.setPen(shadow_->color);
            p.drawText(QPointF(x, baseline) + shadow_->offset, text());
        }
        p.setPen(showPushed ? selectedFontColor_ : fontColor_);
        p.drawText(QPointF(x, baseline), text());
    }
}

}  // namespace ov
