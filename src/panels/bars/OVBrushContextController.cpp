// The brush pop-up.
#include "panels/bars/OVBrushContextController.h"

#include <QMouseEvent>
#include <QPainter>

#include "controls/OVButton.h"
#include "controls/OVDropView.h"
#include "controls/OVSlider.h"
#include "controls/OVViewStacking.h"
#include "engine/OVLayerController.h"
#include "foundation/OVLocalization.h"
#include "panels/bars/OVBrushControlController.h"
#include "panels/bars/OVBrushModel.h"
#include "services/OVExtensionBuild.h"
#include "services/OVImages.h"
#include "services/OVTrace.h"

namespace ov {

namespace {

QString localized(const char* key) { return QString::fromStdString(OVSLocalization::localizedStringForKey(key, key)); }

// A preset cell: the dark well ("br_cell", lit "br_cell_on" while chosen) with the brush picture on it.
class OVBrushPresetButton : public OVButton {
public:
    // The picture is kept as a member as well as the pictogram, because paintEvent() draws it and
    // buttonPushed() hands it to the brush controller.
    OVBrushPresetButton(QWidget* parent, int preset) : OVButton(parent), preset_(preset) {
        picture_ = OVImageNamed(QStringLiteral("br_preset_%1").arg(preset));
        setPictogram(picture_);
    }
    int preset() const { return preset_; }
    QPixmap picture() const { return picture_; }

protected:
    // Paints the whole cell without calling the base class, so the look depends only on the pushed
    // state and the picture.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(rect(), OVImageNamed(pushed() ? "br_cell_on" : "br_cell"));
        // The target uses the logical size and the source rectangle uses pixels, so a dense
        // picture keeps its intended size. A 64-pixel picture at ratio 2 is drawn 32 wide,
        // starting at x 4 in a 40-wide cell.
        const QSizeF s = picture_.deviceIndependentSize();
        p.drawPixmap(QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s), picture_,
                     QRectF(picture_.rect()));
    }

private:
    int preset_;
    QPixmap picture_;
};

constexpr int kSliderWidth = 236, kSliderGap = 4, kPenHeight = 22;

}  // namespace

// ---- Controller ---------------------------------------------------------------------------------------------

OVBrushContextController::OVBrushContextController(QObject* parent) : QObject(parent) {}

OVBrushContextController::~OVBrushContextController() {
    // A view that was placed in a parent belongs to that parent, which deletes it; only a
    // parentless one is deleted here.
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* OVBrushContextController::view() {
    if (!view_) loadView();
    return view_;
}

void OVBrushContextController::loadView() {
    // Building twice would append a second set of buttons to buttons_ and break the match between
    // position and preset.
    if (view_) return;
    auto* root = new OVMouseCatchView();
    root->setObjectName("brushContextView");
    // Mouse events the pop-up does not handle stop here instead of travelling on to the parent
    // widget.
    root->setAttribute(Qt::WA_NoMousePropagation);
    // Assigned early because validateSliderValues(), called near the end, returns at once while
    // view_ is null.
    view_ = root;
    dropView_ = new OVDropView(root);
    dropView_->setObjectName("brushContextDropView");

    const int left = kSideMargin + 12;
    int y = kTopBottomMargin + 14;
    // The three sliders.
    struct SliderSpec {
        // Points at the member to fill, so one loop can build the three sliders and still store
        // each in its own field.
        QPointer<OVSlider>* slider;
        const char* name;
        const char* label;
        OVControlRange range;
    } sliders[] = {{&sizeSlider_, "brushSizeSlider", "Size", kOVBrushSizeRange},
                   {&opacitySlider_, "brushOpacitySlider", "Opacity", kOVBrushOpacityRange},
                   {&softnessSlider_, "brushSoftnessSlider", "Softness", kOVBrushSoftnessRange}};
    for (const SliderSpec& spec : sliders) {
        auto* s = new OVSlider(root);
        s->setObjectName(spec.name);
        s->setLabel(localized(spec.label));
        s->setTarget(this, &OVBrushContextController::sliderChanged);
        s->setMinValue(spec.range.minimum);
        s->setMaxValue(spec.range.maximum);
        s->setDefaultValue(spec.range.defaultValue);
        s->setValue(spec.range.defaultValue);
        s->setShowGrade(false);
        s->setShowsPlusSign(false);
        s->maximizeSliderRange();
        s->setTextWidth(50);
        s->setGeometry(left, y, kSliderWidth, s->sizeHint().height());
        // y is the running top edge for the whole layout: each block is placed at y and then moves
        // it down by its height and a gap.
        y += s->height() + kSliderGap;
        *spec.slider = s;
    }

    // The pen-pressure switches.
    y += 4;
    // Captures y by reference and leaves it alone, so both switches share a row. Each is (236 - 6)
    // / 2 = 115 wide and the second starts 121 to the right, which leaves a gap of 6 and ends
    // flush with the sliders.
    const auto penSwitch = [&](const char* name, const char* title, const char* tooltip, int x) {
        auto* b = new OVButton(root);
        b->setObjectName(name);
        b->setBehavior(OVAbstractButton::OVButtonBehaviorPushOnPushOff);
        b->setPictogramPosition(OVAbstractButton::OVPictogramNone);
        b->setText(localized(title));
        b->setToolTip(localized(tooltip));
        b->setFocusPolicy(Qt::NoFocus);
        b->setGeometry(x, y, (kSliderWidth - 6) / 2, kPenHeight);
        return b;
    };
    penOpacityButton_ = penSwitch("penOpacityButton", "Pen Opacity", "Pen pressure sets the stroke's opacity", left);
    penRadiusButton_ =
        penSwitch("penRadiusButton", "Pen Size", "Pen pressure sets the brush size", left + (kSliderWidth + 6) / 2);
    connect(penOpacityButton_, &QAbstractButton::clicked, this, [this] { penAdjustOpacity(penOpacityButton_); });
    connect(penRadiusButton_, &QAbstractButton::clicked, this, [this] { penAdjustRadius(penRadiusButton_); });
    y += kPenHeight + 10;

    // The preset grid: three rows of five cells overlapping by one point, made bottom row first.
    const QSize cell = OVImageNamed("br_cell_on").deviceIndependentSize().toSize();
    // Five cells share four overlaps and three rows share two. With cells of 48 by 30 the grid is
    // 236 by 88: columns start at 0, 47, 94, 141 and 188, and rows 0, 1 and 2 at y 58, 29 and 0.
    const int gridWidth = 5 * cell.width() - 4, gridHeight = 3 * cell.height() - 2;
    buttonsView_ = new QWidget(root);
    buttonsView_->setObjectName("brushPresetsView");
    buttonsView_->setGeometry(left + (kSliderWidth - gridWidth) / 2, y, gridWidth, gridHeight);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) {
            // The index equals the button's position in buttons_, which buttonPushed() uses to
            // find the preset again, so buttons must be appended in this order.
            const int index = r * 5 + c;
            auto* b = new OVBrushPresetButton(buttonsView_, OVBrushPresetForButtonIndex(index).number);
            b->setObjectName(QStringLiteral("brushPreset%1").arg(b->preset()));
            b->setBehavior(OVAbstractButton::OVButtonBehaviorPushOnPushOff);
            b->setPictogramPosition(OVAbstractButton::OVPictogramOnly);
            b->setFocusPolicy(Qt::NoFocus);
            b->setToolTip(localized("Brush preset"));
            // Grid row 0 is the bottom one; the widget's y grows downwards.
            b->setGeometry(c * cell.width() - c, gridHeight - (r + 1) * cell.height() + r, cell.width(), cell.height());
            connect(b, &QAbstractButton::clicked, this, [this, b] { buttonPushed(b); });
            buttons_.push_back(b);
        }
    }
    y += gridHeight + 14;

    root->resize(left + kSliderWidth + 12 + kSideMargin, y + kTopBottomMargin);
    dropView_->setGeometry(root->rect());
    // Replaces the default values set above with the brush controller's own, if there is one.
    validateSliderValues();
    OVFixZPositions(root);
    // Lowered after the stacking call so that the background stays behind the sliders and buttons.
    dropView_->lower();

    observations_.clear();
    // A new image ends in sliderChanged(nullptr) by way of reset().
    observations_.observe(OVLayerControllerNewImageIsSetNotification, nullptr, this, &OVBrushContextController::reset);
}

void OVBrushContextController::validateSliderValues() {
    // Without a loaded view there are no controls to fill; loadView() calls this again once they
    // exist. The chosen preset cell is not touched.
    if (!brushController_ || !view_) return;
    sizeSlider_->setValue(brushController_->brushSize());
    opacitySlider_->setValue(brushController_->opacity());
    softnessSlider_->setValue(brushController_->softness());
    penOpacityButton_->setPushed(brushController_->penAdjustOpacity());
    penRadiusButton_->setPushed(brushController_->penAdjustRadius());
}

// Before the view is loaded the slider pointers are null and the answer is false.
bool OVBrushContextController::isAdjusting() const {
    for (OVSlider* s : {sizeSlider_.data(), opacitySlider_.data(), softnessSlider_.data()})
        if (s && s->state() != 0) return true;
    return false;
}

void OVBrushContextController::setNeedShowsTongue(bool shows) {
    // Called for its effect: it builds the view if needed, so dropView_ exists below.
    view();
    // In the extension the tongue sits at the top right.
    dropView_->setTonguePositionFlag(shows ? (OVIsExtensionBuild() ? kTongueOnTopRight : kTongueOnTopCenter) : 0);
    dropView_->update();
}

bool OVBrushContextController::needShowsTongue() const { return dropView_ && dropView_->tonguePositionFlag() != 0; }

// Passing null releases every preset button.
void OVBrushContextController::deselectButtonExcept(OVButton* button) {
    for (OVButton* b : buttons_)
        if (b != button) b->setPushed(false);
}

void OVBrushContextController::buttonPushed(OVButton* sender) {
    // The click has already toggled the button, so finding it up means it was the chosen one.
    if (!sender->pushed()) {
        // The chosen preset stays chosen: clicking it again changes nothing.
        sender->setPushed(true);
        return;
    }
    deselectButtonExcept(sender);
    // The position in buttons_ is the button index the preset table is asked for.
    const auto it = std::find(buttons_.begin(), buttons_.end(), sender);
    if (it == buttons_.end()) return;
    const OVBrushPreset preset = OVBrushPresetForButtonIndex(int(it - buttons_.begin()));
    sizeSlider_->setValue(preset.size);
    opacitySlider_->setValue(preset.opacity);
    softnessSlider_->setValue(preset.softness);
    if (brushController_) {
        brushController_->setSoftness(preset.softness);
        brushController_->setBrushSize(preset.size);
        brushController_->setOpacity(preset.opacity);
        // The cast holds because the sender was found in buttons_, which loadView() fills with
        // preset buttons only.
        brushController_->setBrushImage(static_cast<OVBrushPresetButton*>(sender)->picture());
    }
    OVTrace("brush-preset-chosen");
}

// Serves the three sliders and, with a null sender, reset(). The null case stores no value, sets
// no cursor and leaves no trace.
void OVBrushContextController::sliderChanged(OVSlider* sender) {
    // A Size or Softness change leaves the chosen preset; an Opacity change keeps it.
    if (!sender || sender != opacitySlider_) deselectButtonExcept(nullptr);
    if (brushController_ && sender) {
        if (sender == opacitySlider_) brushController_->setOpacity(sender->value());
        else if (sender == sizeSlider_) brushController_->setBrushSize(sender->value());
        else if (sender == softnessSlider_) brushController_->setSoftness(sender->value());
        // Asked for after the new value is stored, so the controller already has it when it
        // supplies the cursor. Opacity, or a missing brush cursor, gets the plain horizontal one.
        sender->setSlidingCursor(
            sender == opacitySlider_
                ? QCursor(Qt::SizeHorCursor)
                : brushController_->currentBrushCursorInAdjustMode(true).value_or(QCursor(Qt::SizeHorCursor)));
    }
    if (brushController_) brushController_->setBrushImage(OVImageNamed("br_preset_8"));
    if (sender) OVTrace("brush-values-changed");
}

void OVBrushContextController::penAdjustOpacity(OVButton* sender) {
    if (brushController_) brushController_->setPenAdjustOpacity(sender->pushed());
}

void OVBrushContextController::penAdjustRadius(OVButton* sender) {
    if (brushController_) brushController_->setPenAdjustRadius(sender->pushed());
}

// Releases the chosen preset and gives the controller the "br_preset_8" picture, while size,
// opacity and softness stay as they are.
void OVBrushContextController::reset() { sliderChanged(nullptr); }

}  // namespace ov
