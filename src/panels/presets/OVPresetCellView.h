// OVPresetCellView: one preset row of the presets browser: the name, a favourite star, a button that switches to
// the Adjust tab, and an "Amount " slider that shows and sets the active layer's opacity while the preset is
// active. Activating a row applies its preset (or clears it when it already is the active one).
#pragma once
#include <memory>

#include "controls/OVCellView.h"
#include "engine/OVPreset.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"
#include "panels/presets/OVPresetsModel.h"

class QAbstractButton;
class QLabel;

namespace ov {

class OVBackgroundView;
class OVSlider;

class OVPresetCellView : public OVCellView {
    Q_OBJECT
public:
    explicit OVPresetCellView(QWidget* parent = nullptr);
    ~OVPresetCellView() override;

    static double cellHeight();
    static double expandedHeight();

    OVPresetPtr preset() const { return preset_; }
    // Name, star, amount (0..100, default 100) and then the state.
    void setPreset(const OVPresetPtr& preset);
    int state() const { return state_; }
    void setState(int state);
    // Active when it is the active preset, hovered when the pointer is inside, else normal.
    void validateState();
    const OVPresetCellLook& look() const { return look_; }

    // A click on the row: applies the preset, or clears it when it is active; the layer's opacity takes the
    // preset's amount.
    void activate();
    void sliderChanged(OVSlider* slider);
    void validateSlider();
    void setAdjustSwitchAction(std::function<void()> action) { adjustAction_ = std::move(action); }

    // The amount slider, made when the row first becomes active (or is asked for it).
    OVSlider* slider() const;
    QAbstractButton* starButton() const { return starButton_; }
    QAbstractButton* adjustButton() const { return adjustButton_; }
    QLabel* titleField() const { return titleField_; }
    // The name shows in a label; while it is renamed an editable field over it takes the text.
    void setEditing(bool editing) override;
    QColor textColor() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutParts();

    OVPresetPtr preset_;
    int state_ = OVPresetCellNormal;
    OVPresetCellLook look_;
    OVBackgroundView* backgroundImageView_ = nullptr;
    OVBackgroundView* topLine_ = nullptr;
    OVBackgroundView* bottomLine_ = nullptr;
    QLabel* titleField_ = nullptr;
    QAbstractButton* starButton_ = nullptr;
    QAbstractButton* adjustButton_ = nullptr;
    mutable OVSlider* slider_ = nullptr;
    std::function<void()> adjustAction_;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
