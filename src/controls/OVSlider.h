// OVSlider, the one numeric control (range, default, options, target and action), and OVSliderView, its working
// view: the parts, the title and value fields, mouse, keyboard and typed entry, the interaction state and
// OVSliderDidChangeStateNotification at the start and end of a drag (object: notificationObject()).
#pragma once
#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "controls/OVControlSupport.h"
#include "controls/OVEventMonitor.h"
#include "controls/OVSliderModel.h"
#include "controls/OVSliderNotification.h"

namespace ov {

class OVSlider;
class OVSliderView;
class OVSliderBodyView;
class OVSliderThumbView;
class OVSliderGradeView;
class OVSliderColorView;
class OVTextField;

class OVSlider : public QWidget {
    Q_OBJECT
public:
    using Action = OVTargetAction<OVSlider>::Action;

    explicit OVSlider(QWidget* parent = nullptr);
    ~OVSlider() override;

    // The working view; null when it could not be made (every forwarded call then does nothing).
    OVSliderView* sliderView() const { return sliderView_; }

    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    double defaultValue() const { return defaultValue_; }
    // Set the range before the default and the value.
    void setMinValue(double value);
    void setMaxValue(double value);
    // Also turns the notch on exactly when the default is the middle of the range.
    void setDefaultValue(double value);
    void setValue(double value);
    double value() const;
    int state() const;

    // The target is held weakly; the action receives it and the slider and reads value() and state().
    template <class T>
    void setTarget(T* target, void (T::*action)(OVSlider*)) {
        setTarget(target, OVTargetAction<OVSlider>::make(action));
    }
    void setTarget(QObject* target, Action action);
    QObject* target() const { return targetAction_.target(); }
    void sendEvent();

    // A disabled slider is drawn at 40 % and ignores mouse and keys (it keeps its hover tracking).
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    bool showsPlusSign() const { return showsPlusSign_; }
    void setShowsPlusSign(bool on);
    bool showOnlyBody() const { return showOnlyBody_; }
    void setShowOnlyBody(bool on);
    bool showGrade() const { return showGrade_; }
    void setShowGrade(bool on);
    bool showsNotch() const;
    void setShowsNotch(bool on);
    double textWidth() const { return textWidth_; }
    void setTextWidth(double width);
    // Sizes title and value to their texts, the track taking the rest.
    void maximizeSliderRange();
    void setLabel(const QString& label);
    QString label() const;
    void setGradientColors(const QList<QColor>& colors);
    void setShowsValueWithColor(bool on);
    void setInvertColors(bool on);
    const QCursor& slidingCursor() const { return slidingCursor_; }
    void setSlidingCursor(const QCursor& cursor);

    void setRepresentedObject(std::shared_ptr<OVObject> object) {
        notificationObject_->represented = std::move(object);
    }
    std::shared_ptr<OVObject> representedObject() const { return notificationObject_->represented; }

    // What the notification carries as its object.
    std::shared_ptr<OVSliderNotificationObject> notificationObject() const { return notificationObject_; }
    // The slider a notification came from, or null.
    static OVSlider* sliderFromNotificationObject(const OVObject* object);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void loadSliderView();
    OVSliderView* sliderView_ = nullptr;
    OVTargetAction<OVSlider> targetAction_;
    double minValue_ = -100.0, maxValue_ = 100.0, defaultValue_ = 0.0;
    bool showsPlusSign_ = true, showOnlyBody_ = false, showGrade_ = false, enabled_ = true;
    double textWidth_ = kOVSliderNoTextWidth;
    QCursor slidingCursor_{Qt::ArrowCursor};
    std::shared_ptr<OVSliderNotificationObject> notificationObject_;
};

class OVSliderView : public QWidget {
    Q_OBJECT
public:
    explicit OVSliderView(QWidget* parent = nullptr);
    ~OVSliderView() override;

    void setOwnerSlider(OVSlider* slider);
    OVSlider* ownerSlider() const { return ownerSlider_; }
    OVSliderModel& model() { return model_; }
    const OVSliderModel& model() const { return model_; }

    void setValue(double value);
    double value() const { return model_.value(); }
    int state() const { return model_.state(); }
    void setLabel(const QString& label);
    QString label() const;
    void setGradientColors(const QList<QColor>& colors);
    void setShowsValueWithColor(bool on);
    void setShowsNotch(bool on);
    bool showsNotch() const { return model_.showsNotch(); }
    void setInvertColors(bool on);
    void setMaximizeSliderRange(bool on);
    // YES while the thumb is pressed and the owner is enabled.
    bool dragging() const;
    bool highlighted() const { return highlighted_; }

    // Lays the parts out again (every option setter calls it).
    void layoutParts();
    // Synchronises range and options from the owner.
    void ownerChanged();

    // Parts, for tests and the gallery.
    OVTextField* textLabel() const { return textLabel_; }
    OVTextField* enabledValueLabel() const { return enabledValueLabel_; }
    OVTextField* disabledValueLabel() const { return disabledValueLabel_; }
    OVSliderBodyView* bodyView() const { return bodyView_; }
    OVSliderThumbView* thumbView() const { return thumbView_; }
    OVSliderGradeView* gradeView() const { return gradeView_; }
    OVSliderColorView* valueBackgroundView() const { return valueBackgroundView_; }
    bool isEditingText() const;

    // The owner is going away: ends a gesture without sending it the action and forgets it.
    void detachFromOwner();
    // Ends typed entry: with the typed text, or unchanged when cancelled.
    void endTextEditing(bool cancelled = false);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void press(QMouseEvent* event, int clickCount);
    void beginTextEditing();
    void setHighlighted(bool on);
    void refresh();
    void updateHoverCursor(QPointF position);
    bool isOver(QWidget* part, QPointF position, double apronX = 0, double apronY = 0) const;
    static bool stepKey(const QKeyEvent* event, OVSliderModel::Key* key);

    OVSliderModel model_;
    QPointer<OVSlider> ownerSlider_;
    OVTextField* textLabel_ = nullptr;
    OVTextField* enabledValueLabel_ = nullptr;
    OVTextField* disabledValueLabel_ = nullptr;
    OVSliderColorView* valueBackgroundView_ = nullptr;
    OVSliderThumbView* thumbView_ = nullptr;
    OVSliderGradeView* gradeView_ = nullptr;
    OVSliderBodyView* bodyView_ = nullptr;
    OVEventMonitor eventMonitor_;
    OVOverrideCursor slidingCursor_, hiddenCursor_;
    bool highlighted_ = false, maximizeSliderRange_ = false, invertColors_ = false;
    QColor highlightedTextColor_, normalTextColor_;
    QPointer<QWidget> lastResponder_;
    QPoint lastMousePosition_;  // global; where the pointer is held during fine adjustment
    double lastGlobalX_ = 0;  // the pointer's x at the previous event, for fine adjustment's deltas
    int clickCount_ = 1;
    OVSliderLayout frames_;
};

}  // namespace ov
