// OVBrushContextController: the brush pop-up the editing window shows over the picture (from the brush bar's
// drop-down button, or a right click on the picture while the brush is on). It offers Size, Opacity and Softness
// as full sliders, the two pen-pressure switches and fifteen brush presets in three rows of five. It keeps no
// brush state: every change goes to the brush bar, which writes it into the active mask. OVMouseCatchView is its
// root view (OVPanelViews.h): clicks on the pop-up's background stop there instead of reaching the picture below.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "controls/OVButton.h"
#include "controls/OVDropView.h"
#include "controls/OVSlider.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"
#include "panels/OVPanelViews.h"

namespace ov {

class OVBrushControlController;
class OVButton;
class OVDropView;
class OVSlider;

class OVBrushContextController : public QObject {
    Q_OBJECT
public:
    // The pop-up's margins around what it shows (the drop frame's shadow and tongue lie in them).
    static constexpr int kSideMargin = 26, kTopBottomMargin = 20;

    explicit OVBrushContextController(QObject* parent = nullptr);
    ~OVBrushContextController() override;

    QWidget* view();
    void loadView();
    OVBrushControlController* brushController() const { return brushController_; }
    void setBrushController(OVBrushControlController* controller) { brushController_ = controller; }

    // The sliders take the bar's Size, Opacity and Softness (called before every showing).
    void validateSliderValues();
    bool isAdjusting() const;
    // A tongue at the top centre pointing at where the pop-up was opened from, or none.
    void setNeedShowsTongue(bool shows);
    bool needShowsTongue() const;

    // Actions.
    void sliderChanged(OVSlider* sender);
    void buttonPushed(OVButton* sender);
    void deselectButtonExcept(OVButton* button);
    void penAdjustOpacity(OVButton* sender);
    void penAdjustRadius(OVButton* sender);
    // After a new picture: no preset chosen, the generic brush picture in the bar.
    void reset();

    // Outlets.
    OVSlider* sizeSlider() const { return sizeSlider_; }
    OVSlider* opacitySlider() const { return opacitySlider_; }
    OVSlider* softnessSlider() const { return softnessSlider_; }
    QWidget* buttonsView() const { return buttonsView_; }
    OVDropView* dropView() const { return dropView_; }
    OVButton* penOpacityButton() const { return penOpacityButton_; }
    OVButton* penRadiusButton() const { return penRadiusButton_; }
    // The fifteen preset buttons in creation order (bottom row first).
    const std::vector<OVButton*>& buttons() const { return buttons_; }

private:
    QPointer<QWidget> view_;
    QPointer<OVBrushControlController> brushController_;
    QPointer<OVSlider> sizeSlider_, opacitySlider_, softnessSlider_;
    QPointer<QWidget> buttonsView_;
    QPointer<OVDropView> dropView_;
    QPointer<OVButton> penOpacityButton_, penRadiusButton_;
    std::vector<OVButton*> buttons_;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
