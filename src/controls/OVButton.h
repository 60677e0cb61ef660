// The buttons of the panels: OVButton (the styled button of the services framework, configured), OVSButton (a
// three-slice image button with icon, drop-down arrow, its own enabled and highlight states and a styled title),
// OVMouseOverButton (swaps its image under the pointer) and OVNSLocalizedButton (title and tooltip localised).
#pragma once
#include <QAbstractButton>
#include <QPushButton>

#include "controls/OVControlSupport.h"
#include "services/OVAbstractButton.h"

namespace ov {

class OVButton : public OVAbstractButton {
    Q_OBJECT
public:
    explicit OVButton(QWidget* parent = nullptr);
    void commonInit() override;
};

class OVSButton : public QAbstractButton {
    Q_OBJECT
public:
    using Action = OVTargetAction<OVSButton>::Action;

    // Made in code: the one-time set-up runs on the main queue (the title shows once it has run once).
    explicit OVSButton(QWidget* parent = nullptr);
    // Runs the one-time set-up now (what loading from a layout does).
    void awakeFromNib();

    // The one-time set-up: icon, titles, drop-down arrow, the composed background; then validateState().
    void initialize();
    bool isInitialized() const { return initialized_; }

    // Titles are localised and drawn with the title colour (the alternate title, shown while the state is 1,
    // with the selected colour).
    void setTitle(const QString& title);
    QString title() const { return title_; }
    void setAlternateTitle(const QString& title);
    QString alternateTitle() const { return alternateTitle_; }

    // The button's own enabled state; the widget's enabled state only follows it.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabledInternally_; }
    void superSetEnabled(bool enabled) { QWidget::setEnabled(enabled); }
    void highlightOnMouse(bool highlighted);
    bool isHighlighted() const { return highlighted_; }
    void validateState();

    int state() const { return state_; }
    void setState(int state);

    template <class T>
    void setTarget(T* target, void (T::*action)(OVSButton*)) {
        setTarget(target, OVTargetAction<OVSButton>::make(action));
    }
    void setTarget(QObject* target, Action action);

    bool dropDown() const { return dropDown_; }
    void setDropDown(bool on) { dropDown_ = on; }
    QString disabledImageName() const { return disabledImageName_; }
    void setDisabledImageName(const QString& name) { disabledImageName_ = name; }
    QString highlightedImageName() const { return highlightedImageName_; }
    void setHighlightedImageName(const QString& name) { highlightedImageName_ = name; }
    bool hasMomentaryStyle() const { return hasMomentaryStyle_; }
    void setHasMomentaryStyle(bool on) { hasMomentaryStyle_ = on; }
    bool momentaryAction() const { return momentaryAction_; }
    void setMomentaryAction(bool on) { momentaryAction_ = on; }
    double baselineOffset() const { return baselineOffset_; }
    void setBaselineOffset(double offset) { baselineOffset_ = offset; }
    double horizontalOffset() const { return horizontalOffset_; }
    void setHorizontalOffset(double offset) { horizontalOffset_ = offset; }
    QString iconImageName() const { return iconImageName_; }
    void setIconImageName(const QString& name) { iconImageName_ = name; }
    QColor buttonFontColor() const;
    void setButtonFontColor(const QColor& color);
    QColor selectedButtonFontColor() const;
    void setSelectedButtonFontColor(const QColor& color);
    bool underlineText() const { return underlineText_; }
    void setUnderlineText(bool on);
    QString threePartImageName() const { return threePartImageName_; }
    void setThreePartImageName(const QString& name) { threePartImageName_ = name; }
    QPointF shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(QPointF offset) { shadowOffset_ = offset; }
    bool noNeedWantsLayer() const { return noNeedWantsLayer_; }
    void setNoNeedWantsLayer(bool on) { noNeedWantsLayer_ = on; }
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);
    // An image given before the set-up becomes the normal background instead of the three slices.
    void setImage(const QPixmap& image);

    // What the set-up made, for tests and owners. The pictures are fetched again at the ratio painted at.
    QPixmap defaultImage() const { return defaultImage_; }
    enum class Picture { Default, Highlighted, Disabled };
    Picture currentPicture() const { return picture_; }
    QRectF iconFrame() const { return iconFrame_; }
    QRectF dropDownArrowFrame() const { return arrowFrame_; }
    // Where the title starts (its first-line indent) and how it is aligned, after the icon rule.
    double titleIndent() const { return titleIndent_; }
    Qt::Alignment titleAlignment() const { return titleAlignment_; }
    double iconAlpha() const { return iconAlpha_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTitle();
    QPixmap composeBackground(bool on, qreal ratio) const;

    OVTargetAction<OVSButton> targetAction_;
    QString title_, alternateTitle_;
    bool dropDown_ = false, highlighted_ = false, enabledInternally_ = false;
    bool hasMomentaryStyle_ = false, momentaryAction_ = false, underlineText_ = false, noNeedWantsLayer_ = false;
    bool initialized_ = false;
    int state_ = 0;
    double baselineOffset_ = 0, horizontalOffset_ = 0;
    QString disabledImageName_, highlightedImageName_, iconImageName_, threePartImageName_;
    QColor buttonFontColor_, selectedButtonFontColor_;
    QPointF shadowOffset_{1, -1};
    Qt::Alignment alignment_ = Qt::AlignHCenter;
    QPixmap defaultImage_, icon_, arrow_, interfaceImage_;
    Picture picture_ = Picture::Default;
    QRectF iconFrame_, arrowFrame_;
    double titleIndent_ = 0, iconAlpha_ = 1.0;
    Qt::Alignment titleAlignment_ = Qt::AlignHCenter;
};

class OVMouseOverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OVMouseOverButton(QWidget* parent = nullptr);
    QPixmap normalImage() const { return normalImage_; }
    void setNormalImage(const QPixmap& image);
    QPixmap mouseOverImage() const { return mouseOverImage_; }
    void setMouseOverImage(const QPixmap& image) { mouseOverImage_ = image; }
    QPixmap shownImage() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap normalImage_, mouseOverImage_, shown_;
};

class OVNSLocalizedButton : public QPushButton {
    Q_OBJECT
public:
    explicit OVNSLocalizedButton(const QString& title = {}, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setToolTip(const QString& tip);
};

}  // namespace ov
