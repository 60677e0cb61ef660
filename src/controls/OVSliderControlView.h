// The compact numeric controls of the info bars: a title, the value with a one-character unit and a drop-down
// button. OVSliderControlView opens a pop-up slider under itself; OVInfoBarControlView adds dragging on the title
// (one unit a point) and typed entry with cancel; OVInfoBarZoomControlView offers a menu of zoom levels instead;
// OVInfoBarSizeControlView uses its sliding cursor for the title drag too. Changes go to the owner through the
// row's left action.
#pragma once
#include <QCursor>
#include <QList>
#include <QPointer>

#include "controls/OVCellView.h"
#include "controls/OVControlSupport.h"
#include "controls/OVEventMonitor.h"
#include "controls/OVTextField.h"

class QAction;
class QMenu;

namespace ov {

class OVBackgroundView;
class OVMouseOverButton;
class OVSlider;
class OVStretchImageView;

// The rules of the info-bar controls.
struct OVInfoBarControlRules {
    static double validatedValue(double value, double minValue, double maxValue);
    // "%.0f" of the value, and the unit when it is exactly one character long.
    static QString labelText(double value, const QString& unit);
    // One unit a point from where the title drag began, within the range.
    static double dragValue(double startValue, double startX, double x, double minValue, double maxValue);
    // Where the pop-up panel goes in the window (y downwards): centred under the control, overlapping its
    // bottom edge by 10 points. With the window's area given, the panel lies wholly inside it: above the
    // control (overlapping its top edge by 10 points) when there is no room below, and moved sideways off the
    // window's edges.
    static QPoint popupOrigin(QPoint controlOrigin, QSize controlSize, QSize panelSize, QRect area = QRect());
    // The pop-up's hit rectangle: its frame moved down by 6 points.
    static QRect popupHitRect(const QRect& panelFrame);
    static const QList<int>& predefinedZooms();
};

// The value field of the info-bar controls: tells its control when it takes the keyboard and selects its text.
class OVInfoBarControlEditField : public OVTextField {
    Q_OBJECT
public:
    explicit OVInfoBarControlEditField(QWidget* parent = nullptr);

signals:
    void becameFirstResponder(OVInfoBarControlEditField* field);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class OVSliderControlView : public OVCellView {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;

    explicit OVSliderControlView(QWidget* parent = nullptr);
    ~OVSliderControlView() override;

    OVTextField* titleLabel() const { return titleLabel_; }
    OVTextField* valueLabel() const { return valueLabel_; }
    OVMouseOverButton* dropdownButton() const { return dropdownButton_; }
    OVStretchImageView* imageView() const { return imageView_; }

    void setMinValue(double minValue, double maxValue, double defaultValue);
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    double defaultValue() const { return defaultValue_; }
    void setTitle(const QString& title);
    // Moves the pop-up slider only while the user is not holding it, then shows the value.
    void setValue(double value);
    void setLabelValue(double value);
    // The value as shown (rounded).
    double value() const;
    QString specialSymbol() const { return specialSymbol_; }
    void setSpecialSymbol(const QString& symbol);
    QCursor slidingCursor() const { return slidingCursor_; }
    virtual void setSlidingCursor(const QCursor& cursor);
    // The title fits its text; the parts after it follow and the control takes their width.
    void sizeToFit();

    // The drop-down button's action: opens the pop-up slider.
    virtual void buttonPressed();
    void sliderChanged(OVSlider* slider);
    // Closes a pop-up that is still open.
    void hideSlider();
    // The slider of the most recent pop-up (null once that pop-up has been closed by hideSlider()).
    OVSlider* slider() const;
    OVBackgroundView* backgroundView() const;
    bool isPopUpOpen() const;

protected:
    OVSliderControlView(QWidget* parent, OVTextField* valueField);
    void resizeEvent(QResizeEvent* event) override;
    // After loading and when the unit changes.
    void adjustSize();
    void layoutParts();

    OVTextField* titleLabel_ = nullptr;
    OVTextField* valueLabel_ = nullptr;
    OVMouseOverButton* dropdownButton_ = nullptr;
    OVStretchImageView* imageView_ = nullptr;
    double minValue_ = 0, maxValue_ = 100, defaultValue_ = 0;
    QString specialSymbol_;
    QCursor slidingCursor_{Qt::ArrowCursor};
    QPointer<OVSlider> slider_;
    QPointer<OVBackgroundView> backgroundView_;
    OVEventMonitor monitor_;

private:
    void closePopUp();
    // The parts left to right: the title, the value on its well, the drop-down button.
    static constexpr int kBuiltTitleWidth = 62;
    QRect titleFrame() const;
    QRect imageFrame() const;
    QRect valueFrame() const;
    QRect buttonFrame() const;
    int titleWidth_ = kBuiltTitleWidth, unitOffset_ = 0;
};

class OVInfoBarControlView : public OVSliderControlView {
    Q_OBJECT
public:
    explicit OVInfoBarControlView(QWidget* parent = nullptr);
    ~OVInfoBarControlView() override;

    bool changeValueMode() const { return changeValueMode_; }
    QCursor changeValueCursor() const { return changeValueCursor_; }
    void setChangeValueCursor(const QCursor& cursor);
    double validatedValueForValue(double value) const;

    // The value field's Return: ends typed entry with the typed value.
    void onValueDidChange();
    void fieldDidBecomeFirstResponder(OVTextField* field);
    void startMonitorEvents();
    void stopMonitorEvents();
    void cancelEnteringValue();
    bool isEnteringValue() const { return eventsMonitor_.isInstalled(); }
    double currentValue() const { return currentValue_; }
    void zoomMenuItemDidClick(QAction* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool changeValueMode_ = false;
    QCursor changeValueCursor_{Qt::SizeHorCursor};
    double changeValueStartValue_ = 0;
    QPointF changeValueStartLocation_;
    double currentValue_ = 0;
    OVEventMonitor eventsMonitor_;
    OVOverrideCursor dragCursor_;
};

class OVInfoBarZoomControlView : public OVInfoBarControlView {
    Q_OBJECT
public:
    explicit OVInfoBarZoomControlView(QWidget* parent = nullptr);
    // Pops up the zoom menu instead of a slider.
    void buttonPressed() override;
    const QList<int>& predefinedZooms() const { return OVInfoBarControlRules::predefinedZooms(); }
    QMenu* zoomMenu();

private:
    QPointer<QMenu> zoomMenu_;
};

class OVInfoBarSizeControlView : public OVInfoBarControlView {
    Q_OBJECT
public:
    explicit OVInfoBarSizeControlView(QWidget* parent = nullptr);
    void setSlidingCursor(const QCursor& cursor) override;
};

}  // namespace ov
