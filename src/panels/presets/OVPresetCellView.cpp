// The preset row.
#include "panels/presets/OVPresetCellView.h"

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "controls/OVBackgroundView.h"
#include "controls/OVControlSupport.h"
#include "controls/OVSlider.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerCoordinator.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPanelSupport.h"
#include "panels/OVPanelViews.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {
// Draws one preset row and keeps it in step with the shared layer coordinator. Every state change
// goes through setState, which derives the row's look from the state and the star. Activating the
// row or dragging its slider writes the preset's amount to the active layer's opacity; in the
// other direction, notifications bring that layer's opacity back into the amount and the slider of
// the active preset's row. The slider is made on first need, so slider_ may be null, while
// slider() creates it.
constexpr int kSliderTop = 30;
}

OVPresetCellView::OVPresetCellView(QWidget* parent) : OVCellView(parent) {
    setObjectName("OVPresetCellView");
    resize(int(kOVRightPanelWidth), int(kOVPresetCellHeight));
    backgroundImageView_ = new OVBackgroundView(this);
    backgroundImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hairlines along the top (lit) and bottom (dark) edges, from x = 9.
    topLine_ = new OVBackgroundView(this);
    topLine_->setBackgroundColor(OVInterfaceColor(OVColorRole::GrooveLight));
    bottomLine_ = new OVBackgroundView(this);
    bottomLine_->setBackgroundColor(OVInterfaceColor(OVColorRole::GrooveDark));
    titleField_ = new QLabel(this);
    titleField_->setFont(OVInterfaceFont(13));
    titleField_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* nameField = new QLineEdit(this);
    nameField->setObjectName("ovPresetNameField");
    nameField->setFont(OVInterfaceFont(13));
    nameField->hide();
    setTextField(nameField);
    auto* star = new OVImageToggle("preset_star", "preset_star_on", this);
    star->setObjectName("ovPresetStar");
    star->setCheckable(true);
    star->setToolTip(OVLocalized("Favorite"));
    connect(star, &QAbstractButton::clicked, this, [this] {
        if (preset_) preset_->setFavorite(starButton_->isChecked());
        // The look depends on the star's check as well as the state, so it is rebuilt although the
        // state is the same.
        setState(state_);
    });
    starButton_ = star;
    auto* adjust = new OVImageToggle("preset_adjust", nullptr, this);
    adjust->setObjectName("ovPresetAdjust");
    adjust->setToolTip(OVLocalized("Adjust"));
    connect(adjust, &QAbstractButton::clicked, this, [this] {
        if (adjustAction_) adjustAction_();
    });
    adjustButton_ = adjust;
    QPalette pal = titleField_->palette();
    pal.setColor(QPalette::WindowText, textColor());
    titleField_->setPalette(pal);

    // The row that was active before listens too, so it drops its active look when another preset
    // takes over.
    observations_.observe(OVActivePresetDidChangeNotification, nullptr, this, &OVPresetCellView::validateState);
    for (const char* name : {OVActiveLayerDidChangeNotification, OVLayerDidChangeOpacityNotification})
        observations_.observe(name, nullptr, this, &OVPresetCellView::validateSlider);
    layoutParts();
    // Comes after the parts are made, since it reads the star button and changes the background
    // and both buttons.
    setState(OVPresetCellNormal);
}

OVPresetCellView::~OVPresetCellView() = default;

double OVPresetCellView::cellHeight() { return kOVPresetCellHeight; }
double OVPresetCellView::expandedHeight() { return kOVPresetCellExpandedHeight; }

void OVPresetCellView::setPreset(const OVPresetPtr& preset) {
    setItem(preset);
    preset_ = preset;
    titleField_->setText(preset ? OVQString(preset->name()) : QString());
    // A null preset resets the row: no title, star off and, if there is a slider, its value at
    // 100.
    starButton_->setChecked(preset && preset->favorite());
    // The slider reports nothing while it is set.
    if (slider_) slider_->setValue(preset ? preset->amount() : 100.0);
    validateState();
}

void OVPresetCellView::setState(int state) {
    state_ = state;
    // The previous look is an input too, so the result may depend on the look the row had before.
    look_ = OVPresetCellLookForState(state, starButton_->isChecked(), look_);
    // The grey is on a 0 to 255 scale, while fromRgbF expects 0 to 1; the alpha is passed on
    // unscaled.
    backgroundImageView_->setBackgroundColor(QColor::fromRgbF(look_.backgroundGrey / 255.0,
                                                              look_.backgroundGrey / 255.0,
                                                              look_.backgroundGrey / 255.0, look_.backgroundAlpha));
    backgroundImageView_->setDrawsSelectionFrame(look_.selectionFrame);
    starButton_->setVisible(!look_.starHidden);
    adjustButton_->setVisible(look_.adjustButtonShown);
    // Only the active row shows its slider: rows are made without one, which keeps the browser quick to fill.
    if (state == OVPresetCellActive) slider();
    if (slider_) slider_->setVisible(state == OVPresetCellActive);
    update();
}

void OVPresetCellView::validateState() {
    // The test of preset_ matters when no preset is active: two null pointers would match and an
    // empty row would look active.
    const bool active = preset_ && OVLayerCoordinator::sharedCoordinator()->activePreset() == preset_;
    // The pointer is read here because this also runs from notifications, which carry no mouse
    // position.
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    setState(OVPresetCellValidatedState(active, rect().contains(pointer) && underMouse(), pointer == QPoint(0, 0)));
}

void OVPresetCellView::activate() {
    if (!preset_) return;
    setState(state_ == OVPresetCellActive ? OVPresetCellHovered : OVPresetCellActive);
    auto coordinator = OVLayerCoordinator::sharedCoordinator();
    // The coordinator decides the direction, not the row's state: activating the preset that is
    // already active passes null and turns it off.
    coordinator->activatePreset(coordinator->activePreset() == preset_ ? nullptr : preset_);
    if (OVLayerPtr layer = coordinator->activeLayer()) layer->setOpacity(float(preset_->amount()));
}

void OVPresetCellView::sliderChanged(OVSlider* slider) {
    if (!preset_) return;
    auto coordinator = OVLayerCoordinator::sharedCoordinator();
    // Dragging the slider of a preset that is not active activates it first, so that the opacity
    // set below goes with this preset.
    if (coordinator->activePreset() != preset_) coordinator->activatePreset(preset_);
    preset_->setAmount(slider->value());
    if (OVLayerPtr layer = coordinator->activeLayer())
        layer->setOpacity(float(slider->value()), slider->state() == OVSliderStateFirstChange);
}

void OVPresetCellView::validateSlider() {
    auto coordinator = OVLayerCoordinator::sharedCoordinator();
    // Just the active preset's row follows the layer; other rows keep their own amounts.
    if (!preset_ || coordinator->activePreset() != preset_) return;
    if (OVLayerPtr layer = coordinator->activeLayer()) {
        // Switching to a layer with opacity 40 makes both the preset's amount and the slider 40.
        // Setting the slider reports nothing, so this does not loop back through sliderChanged.
        preset_->setAmount(layer->opacity());
        slider()->setValue(layer->opacity());
    }
}

QColor OVPresetCellView::textColor() const {
    return isEditing() ? QColor(Qt::black) : OVInterfaceColor(OVColorRole::PresetText);
}

void OVPresetCellView::enterEvent(QEnterEvent* event) {
    setState(OVPresetCellStateOnEnter(state_));
    OVCellView::enterEvent(event);
}

void OVPresetCellView::leaveEvent(QEvent* event) {
    setState(OVPresetCellStateOnExit(state_));
    OVCellView::leaveEvent(event);
}

void OVPresetCellView::resizeEvent(QResizeEvent* event) {
    OVCellView::resizeEvent(event);
    layoutParts();
}

void OVPresetCellView::layoutParts() {
    const int w = width();
    backgroundImageView_->setGeometry(rect());
    backgroundImageView_->lower();
    topLine_->setGeometry(9, 0, std::max(0, w - 9), 1);
    bottomLine_->setGeometry(9, height() - 1, std::max(0, w - 9), 1);
    starButton_->setGeometry(w - 30, 6, 20, 20);
    adjustButton_->setGeometry(w - 54, 6, 20, 20);
    // The title keeps the height of a normal row even when the cell is taller, so it stays level
    // with the buttons. It ends at w - 58, 4 short of the adjust button at w - 54.
    titleField_->setGeometry(16, 0, std::max(0, w - 74), int(kOVPresetCellHeight));
    if (QLineEdit* field = textField())
        field->setGeometry(12, (int(kOVPresetCellHeight) - 22) / 2, std::max(0, w - 66), 22);
    if (slider_) slider_->setGeometry(10, kSliderTop, std::max(0, w - 22), 22);
}

OVSlider* OVPresetCellView::slider() const {
    if (slider_) return slider_;
    // The accessor is const but creates a child on first use, and the slider needs a non-const
    // parent and target.
    auto* self = const_cast<OVPresetCellView*>(this);
    slider_ = new OVSlider(self);
    slider_->setLabel(OVLocalized("Amount "));
    slider_->setMinValue(0);
    slider_->setMaxValue(100);
    slider_->setDefaultValue(100);
    slider_->setShowsPlusSign(false);
    slider_->maximizeSliderRange();
    slider_->setTarget(self, &OVPresetCellView::sliderChanged);
    // Value, geometry and visibility are set here because setPreset, layoutParts and setState skip
    // a slider that does not exist yet. The geometry must match the one in layoutParts.
    slider_->setValue(preset_ ? preset_->amount() : 100.0);
    slider_->setGeometry(10, kSliderTop, std::max(0, width() - 22), 22);
    slider_->setVisible(state_ == OVPresetCellActive);
    return slider_;
}

void OVPresetCellView::setEditing(bool editing) {
    QLineEdit* field = textField();
    // Filled before the base class starts editing, so that editing begins with the title now
    // shown.
    if (field && editing) field->setText(titleField_->text());
    OVCellView::setEditing(editing);
    if (!field) return;
    // A blank entry keeps the old title. Trimming serves the test alone: spaces around a real name
    // stay in the label.
    if (!editing && !field->text().trimmed().isEmpty()) titleField_->setText(field->text());
    field->setVisible(editing);
    titleField_->setVisible(!editing);
}

}  // namespace ov
