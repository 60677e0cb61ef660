// The panel buttons.
#include "controls/OVButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "controls/OVTextField.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

// --- OVButton ------------------------------------------------------------------------------------------------

OVButton::OVButton(QWidget* parent) : OVAbstractButton(parent) { OVButton::commonInit(); }

// The base set-up runs first, so the values set here win over its own.
void OVButton::commonInit() {
    OVAbstractButton::commonInit();
    setFontSize(12);
    setFontColor(Qt::white);
    setSelectedFontColor(Qt::lightGray);
    // fontSize() is read back here, so this has to follow setFontSize().
    setFont(OVInterfaceFont(fontSize()));
    setBehavior(OVButtonBehaviorMomentaryPushIn);
    setAlignment(Qt::AlignCenter);
    setButtonEnabled(true);
    setBordered(true);
    setPictogramPosition(OVPictogramLeft);
    setImageFitToBounds(true);
    setShadow(std::nullopt);
    setTextOffset(QPointF(0, 2));
}

// --- OVSButton -----------------------------------------------------------------------------------------------

OVSButton::OVSButton(QWidget* parent) : QAbstractButton(parent) {
    shadowOffset_ = QPointF(1, -1);
    // Enabled until told otherwise: a button disabled by its owner before the set-up stays disabled.
    enabledInternally_ = true;
    setFont(OVInterfaceFont(12));
    connect(this, &QAbstractButton::clicked, this, [this] { targetAction_.send(this); });
    // Queued, so the names and flags an owner sets right after construction are in place when
    // initialize() reads them. With the button as context object, the call is dropped if the
    // button is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { initialize(); }, Qt::QueuedConnection);
}

void OVSButton::awakeFromNib() { initialize(); }

void OVSButton::setTarget(QObject* target, Action action) {
    targetAction_.setTarget(target);
    targetAction_.setAction(std::move(action));
}

// An unset colour is looked up at each call and not stored, so isValid() keeps telling an explicit
// choice from the default.
QColor OVSButton::buttonFontColor() const {
    return buttonFontColor_.isValid() ? buttonFontColor_ : OVInterfaceColor(OVColorRole::ButtonText);
}

void OVSButton::setButtonFontColor(const QColor& color) {
    buttonFontColor_ = color;
    update();
}

QColor OVSButton::selectedButtonFontColor() const {
    return selectedButtonFontColor_.isValid() ? selectedButtonFontColor_ : buttonFontColor();
}

void OVSButton::setSelectedButtonFontColor(const QColor& color) {
    selectedButtonFontColor_ = color;
    update();
}

void OVSButton::setUnderlineText(bool on) {
    underlineText_ = on;
    update();
}

void OVSButton::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    layoutTitle();
}

// Before the set-up the image is only stored, and initialize() picks it up from there.
void OVSButton::setImage(const QPixmap& image) {
    interfaceImage_ = image;
    if (initialized_) {
        defaultImage_ = image;
        validateState();
    }
}

// A 50 point title gives 74 by 24, or 84 by 24 with the drop-down arrow.
QSize OVSButton::sizeHint() const {
    const QFontMetrics m(font());
    return QSize(m.horizontalAdvance(title_) + (dropDown_ ? 34 : 24), 24);
}

// The localised text replaces the key, so title() returns what is shown, not what was passed in.
void OVSButton::setTitle(const QString& title) {
    title_ = title.isEmpty() ? title : OVLocalized(title);
    layoutTitle();
}

void OVSButton::setAlternateTitle(const QString& title) {
    alternateTitle_ = title.isEmpty() ? title : OVLocalized(title);
    update();
}

// Derives the title's alignment and indent and the icon's frame from the current size, font and
// offsets. paintEvent() only reads the results, so a change to one of these inputs shows after the
// next layout.
void OVSButton::layoutTitle() {
    titleAlignment_ = alignment_ & Qt::AlignHorizontal_Mask;
    titleIndent_ = horizontalOffset_;
    // A drop-down button overrides both the alignment and the horizontal offset. Being left
    // aligned, it also skips the centring below, and its icon stays at the top left corner.
    if (dropDown_) {
        titleAlignment_ = Qt::AlignLeft;
        titleIndent_ = 10;
    }
    if (!icon_.isNull()) {
        const QSizeF is = icon_.deviceIndependentSize();
        iconFrame_ = QRectF(QPointF(0, 0), is);
        if (!title_.isEmpty() && (titleAlignment_ & Qt::AlignHCenter)) {
            // Icon and title are centred together: the icon left of the middle, the title after it.
            const double w = width(), h = height();
            // With a 100 by 24 button, a 40 wide title, a 16 by 16 icon and no offsets, the icon
            // lands at x = ceil(50 - 20 - 8) + 1 = 23, y = 4. The title starts at 8 + 30 + 2 = 40,
            // one point after the icon's right edge.
            const double tw = QFontMetricsF(font()).horizontalAdvance(title_);
            iconFrame_.moveTo(std::ceil(w / 2 - tw / 2 - std::floor(is.width() / 2) + horizontalOffset_) + 1,
                              std::round(h / 2 - is.height() / 2 - baselineOffset_));
            titleAlignment_ = Qt::AlignLeft;
            titleIndent_ = std::floor(is.width() / 2) + horizontalOffset_ + std::round((w - tw) / 2) + 2;
        }
    }
    update();
}

QPixmap OVSButton::composeBackground(bool on, qreal ratio) const {
    const QString base = threePartImageName_.isEmpty() ? QStringLiteral("button") : threePartImageName_;
    QString left = base + "_left", center = base + "_center", right = base + "_right";
    if (on && OVHasThreePartImages(left + "_on", center + "_on", right + "_on")) {
        left += "_on";
        center += "_on";
        right += "_on";
    }
    return OVThreePartPixmap(left, center, right, size(), ratio, OVThreePartOrientation::Horizontal);
}

// Both the queued call and awakeFromNib() lead here; whichever comes second returns at once.
void OVSButton::initialize() {
    if (initialized_) return;
    // Loaded at ratio 1 for its point size; paintEvent() fetches the picture it draws.
    if (!iconImageName_.isEmpty() && OVHasImageNamed(iconImageName_)) icon_ = OVImageNamed(iconImageName_, 1.0);
    // Copied once, so a later setTitle() leaves the text for state 1 as it is.
    if (alternateTitle_.isEmpty()) alternateTitle_ = title_;
    if (dropDown_) {
        arrow_ = OVImageNamed("dropdown_arrow", 1.0);
        const QSizeF as = arrow_.deviceIndependentSize();
        // Ends 10 points from the right edge: an 8 by 5 arrow in a 100 by 24 button sits at x =
        // 82, y = 11.
        arrowFrame_ =
            QRectF(width() - 10 - as.width(), std::ceil((height() - as.height()) / 2) + 1, as.width(), as.height());
    }
    defaultImage_ = interfaceImage_.isNull() ? composeBackground(false, devicePixelRatioF()) : interfaceImage_;
    // Has to be set before validateState(), which does nothing while it is false.
    initialized_ = true;
    layoutTitle();
    validateState();
}

// A resize before the set-up needs no work, since initialize() uses the size it finds. Later ones
// recompose the slices, but a given image is kept and stretched when painted.
void OVSButton::resizeEvent(QResizeEvent*) {
    if (!initialized_) return;
    if (interfaceImage_.isNull()) defaultImage_ = composeBackground(false, devicePixelRatioF());
    if (dropDown_ && !arrow_.isNull())
        arrowFrame_.moveTo(width() - 10 - arrowFrame_.width(), std::ceil((height() - arrowFrame_.height()) / 2) + 1);
    layoutTitle();
    validateState();
}

// Hides QWidget::setEnabled(), which is not virtual: a call through a QWidget pointer bypasses
// this state. The highlight is cleared first so that it cannot return when the button is enabled
// again.
void OVSButton::setEnabled(bool enabled) {
    if (enabled == enabledInternally_) return;
    highlighted_ = false;
    enabledInternally_ = enabled;
    validateState();
}

void OVSButton::highlightOnMouse(bool highlighted) {
    if (!enabledInternally_ || highlighted == highlighted_) return;
    highlighted_ = highlighted;
    validateState();
}

// Works out the picture, the icon's alpha and the widget's enabled state from the button's own
// flags. Code that changes those flags calls this afterwards.
void OVSButton::validateState() {
    if (!initialized_) return;
    picture_ = Picture::Default;
    if (enabledInternally_) {
        iconAlpha_ = 1.0;
        superSetEnabled(true);
        if (highlighted_) {
            if (!highlightedImageName_.isEmpty() && OVHasImageNamed(highlightedImageName_))
                picture_ = Picture::Highlighted;
            else highlighted_ = false;  // a missing picture drops the highlight rather than showing nothing
        }
    } else {
        iconAlpha_ = 0.5;
        // With a disabled picture the widget's own state is left alone, so only the icon is dimmed
        // here. Without one the widget is disabled and paintEvent() halves everything, which
        // brings the icon down to 0.5 * 0.5 = 0.25.
        if (!disabledImageName_.isEmpty() && OVHasImageNamed(disabledImageName_)) picture_ = Picture::Disabled;
        else superSetEnabled(false);  // the dimmed look
    }
    update();
}

void OVSButton::setState(int state) {
    state_ = state;
    update();
}

void OVSButton::mousePressEvent(QMouseEvent* event) {
    if (!enabledInternally_) return;
    if (hasMomentaryStyle_) {
        setState(1);
        highlightOnMouse(true);
    } else if (momentaryAction_) {
        // The state flips before the action is sent, so the target already reads the new one. This
        // path bypasses clicked().
        setState(state_ == 0 ? 1 : 0);
        targetAction_.send(this);
    } else {
        highlightOnMouse(false);
        QAbstractButton::mousePressEvent(event);
    }
}

void OVSButton::mouseReleaseEvent(QMouseEvent* event) {
    // A momentary action was already sent on the press, so its release is ignored.
    if (!enabledInternally_ || momentaryAction_) return;
    if (hasMomentaryStyle_ && state_ == 1) {
        setState(0);
        highlightOnMouse(false);
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void OVSButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Asks the widget, not the hiding isEnabled(), because a button with a disabled picture is off
    // but must not be dimmed as a whole.
    if (!QWidget::isEnabled()) p.setOpacity(0.5);
    const qreal ratio = OVPaintRatio(p);
    const bool on = state_ == 1;
    QPixmap background;
    switch (picture_) {
        case Picture::Highlighted:
            background = OVImageNamed(highlightedImageName_, ratio);
            break;
        case Picture::Disabled:
            background = OVImageNamed(disabledImageName_, ratio);
            break;
        case Picture::Default:
            // The pushed state shows the "_on" slices where there are some.
            background = interfaceImage_.isNull() ? composeBackground(on, ratio) : interfaceImage_;
    }
    if (!background.isNull()) p.drawPixmap(QRectF(rect()), background, background.rect());
    if (!icon_.isNull()) {
        p.save();
        p.setOpacity(p.opacity() * iconAlpha_);
        const QPixmap icon = OVImageNamed(iconImageName_, ratio);
        p.drawPixmap(iconFrame_, icon, icon.rect());
        p.restore();
    }
    if (!arrow_.isNull()) {
        const QPixmap arrow = OVImageNamed("dropdown_arrow", ratio);
        p.drawPixmap(arrowFrame_, arrow, arrow.rect());
    }
    const QString text = on ? alternateTitle_ : title_;
    if (!text.isEmpty()) {
        OVTextStyle style;
        style.font = font();
        style.color = on ? selectedButtonFontColor() : buttonFontColor();
        // The stored offset counts y upwards and the painter downwards, so (1, -1) puts the shadow
        // one point right and one point below.
        style.shadowOffset = QPointF(shadowOffset_.x(), -shadowOffset_.y());
        style.underline = underlineText_;
        style.alignment = titleAlignment_ | Qt::AlignVCenter;
        // A positive baseline offset raises the title, as it does the centred icon in
        // layoutTitle().
        QRectF r = QRectF(rect()).adjusted(0, -baselineOffset_, 0, -baselineOffset_);
        // The indent is a left margin, a right margin or, for a centred title, a sideways shift of
        // the whole rectangle.
        if (titleAlignment_ & Qt::AlignLeft) r.setLeft(titleIndent_);
        else if (titleAlignment_ & Qt::AlignRight) r.setRight(r.right() - titleIndent_);
        else r.translate(titleIndent_, 0);
        OVDrawTextLine(p, r, text, style);
    }
}

// --- OVMouseOverButton ---------------------------------------------------------------------------------------

OVMouseOverButton::OVMouseOverButton(QWidget* parent) : QAbstractButton(parent) { setAttribute(Qt::WA_Hover); }

void OVMouseOverButton::setNormalImage(const QPixmap& image) {
    normalImage_ = image;
    // While the pointer is inside, the shown image stays; leaveEvent() then brings in the new one.
    if (!underMouse()) shown_ = image;
    update();
}

void OVMouseOverButton::enterEvent(QEnterEvent*) {
    // setMouseOverImage() only stores its image, so one set while the pointer is inside appears on
    // the next entry. If none was set, nothing is painted during the hover.
    shown_ = mouseOverImage_;
    update();
}

void OVMouseOverButton::leaveEvent(QEvent*) {
    shown_ = normalImage_;
    update();
}

void OVMouseOverButton::paintEvent(QPaintEvent*) {
    if (shown_.isNull()) return;
    QPainter p(this);
    const QSizeF s = shown_.deviceIndependentSize();
    // Rounded to whole points: a 15 wide image in a 24 wide button starts at 5, not 4.5.
    p.drawPixmap(QPointF(std::round((width() - s.width()) / 2), std::round((height() - s.height()) / 2)), shown_);
}

// --- OVNSLocalizedButton -------------------------------------------------------------------------------------

OVNSLocalizedButton::OVNSLocalizedButton(const QString& title, QWidget* parent) : QPushButton(parent) {
    setTitle(title);
}

void OVNSLocalizedButton::setTitle(const QString& title) {
    // The temporary from toUtf8() lives until the whole expression ends, so the pointer is valid
    // only during the call.
    setText(title.isEmpty() ? title : OVLocalized(title, title.toUtf8().constData()));
}

// QWidget::setToolTip() is not virtual, so a call through a base pointer sets the tip without
// localising it.
void OVNSLocalizedButton::setToolTip(const QString& tip) {
    QPushButton::setToolTip(tip.isEmpty() ? tip : OVLocalized(tip, tip.toUtf8().constData()));
}

}  // namespace ov
