// The brush bar.
#include "panels/bars/OVBrushControlController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <cmath>
#include <numbers>

#include "controls/OVButton.h"
#include "controls/OVSlider.h"
#include "controls/OVSliderControlView.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "foundation/OVLocalization.h"
#include "foundation/OVQueue.h"
#include "panels/OVOrientation.h"
#include "panels/OVPanelNotifications.h"
#include "panels/OVPanelViews.h"
#include "panels/bars/OVBrushCursor.h"
#include "panels/bars/OVBrushModel.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVTrace.h"

namespace ov {

namespace {

// The size the bar is built at. Children are centred against kBarHeight once, in loadView, while
// layoutBar later works with the bar's actual width and height.
constexpr int kBarWidth = 1070, kBarHeight = 30;
constexpr double kPi = std::numbers::pi;

// The English text is its own key, so rewording a title or tooltip in this code also changes the
// key that is looked up.
QString localized(const char* key) { return QString::fromStdString(OVSLocalization::localizedStringForKey(key, key)); }

// Builds one titled value control of the bar. Range and default value are set before the target
// and the action, so no action is attached yet while the control is being filled.
template <class Control>
Control* makeControl(QWidget* parent, const char* name, const char* title, const OVControlRange& range,
                     const QString& unit, QObject* target, void (OVBrushControlController::*action)()) {
    Control* control = OVCellView::cell<Control>(parent);
    // A cell may not be available for this control type. From here on control is never null.
    if (!control) control = new Control(parent);
    control->setObjectName(name);
    control->setTitle(localized(title));
    control->setSpecialSymbol(unit);
    // Despite its name this call takes the whole range: minimum, maximum and default.
    control->setMinValue(range.minimum, range.maximum, range.defaultValue);
    control->setValue(range.defaultValue);
    control->sizeToFit();
    control->setTarget(target);
    // The control hands its target back as a plain QObject. The cast restores the type, and a null
    // target or one of another class makes the action do nothing.
    control->setLeftItemAction([action](QObject* t, OVCellView*) {
        if (auto* self = qobject_cast<OVBrushControlController*>(t)) (self->*action)();
    });
    return control;
}

// The title decides the form: with one, the button shows only text and is as wide as its size hint
// plus 16 (a hint of 60 gives 76); without one, it shows only the pictogram and is 30 wide.
// Placing the button is left to the caller.
OVButton* makeButton(QWidget* parent, const char* name, const char* pictogram, const char* tooltip, int behavior,
                     const char* title = nullptr) {
    auto* b = new OVButton(parent);
    b->setObjectName(name);
    b->setBehavior(behavior);
    // A click must not take the keyboard focus away from whatever has it.
    b->setFocusPolicy(Qt::NoFocus);
    if (pictogram) b->setPictogram(OVImageNamed(pictogram));
    b->setPictogramPosition(title ? OVAbstractButton::OVPictogramNone : OVAbstractButton::OVPictogramOnly);
    if (title) b->setText(localized(title));
    b->setToolTip(localized(tooltip));
    const int w = title ? b->sizeHint().width() + 16 : 30;
    b->resize(w, 22);
    return b;
}

// Rounds down for negative results too: 22 in 30 gives 4, and a control of 33 in 30 gives -2,
// where a plain cast would give -1.
int centredY(int containerHeight, int height) { return int(std::floor((containerHeight - height) / 2.0)); }

}  // namespace

// The observations start before the view exists. The handlers therefore go through view(), which
// builds the controls on first use.
OVBrushControlController::OVBrushControlController(QObject* parent) : QObject(parent) {
    observations_.observe(OVLayerControllerNewImageIsSetNotification, nullptr, this,
                          &OVBrushControlController::validateSliderValues);
    observations_.observe(OVActiveLayerDidChangeNotification, nullptr, this, &OVBrushControlController::layerChanged);
    observations_.observe(OVLayerControllerDidChangeOrientationNotification, nullptr, this,
                          &OVBrushControlController::orientationChanged);
}

OVBrushControlController::~OVBrushControlController() {
    // Once the bar has been placed in a window, its parent widget deletes it. Only a bar without a
    // parent still belongs to the controller, and view_ is null if the bar is already gone.
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* OVBrushControlController::view() {
    if (!view_) loadView();
    return view_;
}

// Builds both faces and all controls once. The order matters: several steps call methods that
// expect earlier parts to be in place.
void OVBrushControlController::loadView() {
    if (view_) return;
    auto* bar = new OVResizeReportingView();
    bar->setObjectName("brushControlBar");
    bar->resize(kBarWidth, kBarHeight);
    // Without this a child widget shows its parent's background, and the palette colour set below
    // would not be painted.
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, OVInterfaceColor(OVColorRole::ContentBackground));
    bar->setPalette(pal);
    // Must be set before the rest is built: setBrushImage and setGradientModeActive call view(),
    // which would otherwise start loadView again without end.
    view_ = bar;

    // The mask commands on the left: they stay on both faces.
    leftButtons_ = new QWidget(bar);
    auto* row = new QHBoxLayout(leftButtons_);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(2);
    using B = OVAbstractButton;
    showMaskButton_ =
        makeButton(leftButtons_, "showMaskButton", "mask_show", "Show Mask (/)", B::OVButtonBehaviorPushOnPushOff);
    fillButton_ = makeButton(leftButtons_, "fillButton", "mask_fill", "Fill Mask", B::OVButtonBehaviorMomentaryPushIn);
    clearButton_ =
        makeButton(leftButtons_, "clearButton", "mask_clear", "Clear Mask", B::OVButtonBehaviorMomentaryPushIn);
    invertButton_ =
        makeButton(leftButtons_, "invertButton", "mask_invert", "Invert Mask", B::OVButtonBehaviorMomentaryPushIn);
    smartEraseButton_ = makeButton(leftButtons_, "smartEraseButton", nullptr,
                                   "Paint and erase only over colours like the one under the brush",
                                   B::OVButtonBehaviorPushOnPushOff, "Smart Erase");
    for (OVButton* b : {showMaskButton_.data(), fillButton_.data(), clearButton_.data(), invertButton_.data(),
                        smartEraseButton_.data()}) {
        // Pins the size makeButton chose, since the row layout would otherwise size the buttons by
        // its own rules.
        b->setFixedSize(b->size());
        if (b == smartEraseButton_) row->addSpacing(8);
        row->addWidget(b);
    }
    // The layout's size is needed now, for the centring below and for layoutBar, which reads this
    // width to see whether the zoom control fits.
    leftButtons_->adjustSize();
    leftButtons_->move(0, centredY(kBarHeight, leftButtons_->height()));
    connect(showMaskButton_, &QAbstractButton::clicked, this, [this] { showMask(); });
    connect(fillButton_, &QAbstractButton::clicked, this, [this] { fillMask(); });
    connect(clearButton_, &QAbstractButton::clicked, this, [this] { clearMask(); });
    connect(invertButton_, &QAbstractButton::clicked, this, [this] { invertMask(); });
    connect(smartEraseButton_, &QAbstractButton::clicked, this, [this] {
        // Reports the state the button has after the click. The masks are not touched here; that
        // is up to the callback.
        if (smartEraseCallback_) smartEraseCallback_(smartEraseButton_->pushed());
    });

    // The brush face: the brush picture and its drop-down button, then Size, Opacity and Softness.
    brushView_ = new QWidget(bar);
    brushView_->setObjectName("brushView");
    brushView_->resize(520, kBarHeight);
    softnessControl_ =
        makeControl<OVInfoBarSizeControlView>(brushView_, "softnessControl", "Softness:", kOVBrushSoftnessRange,
                                              QString(), this, &OVBrushControlController::sliderChanged);
    opacityControl_ =
        makeControl<OVInfoBarSizeControlView>(brushView_, "opacityControl", "Opacity:", kOVBrushOpacityRange, QString(),
                                              this, &OVBrushControlController::sliderChanged);
    radiusControl_ = makeControl<OVInfoBarSizeControlView>(brushView_, "radiusControl", "Size:", kOVBrushSizeRange,
                                                           QString(), this, &OVBrushControlController::sliderChanged);
    // The controls are placed from right to left, each ending where the one before begins. With a
    // Softness control 110 wide, it starts at 510 - 110 = 400 and Opacity ends at 400. Read from
    // the left the order is Size, Opacity, Softness.
    int right = brushView_->width() - 10;
    for (OVSliderControlView* c :
         {(OVSliderControlView*)softnessControl_.data(), (OVSliderControlView*)opacityControl_.data(),
          (OVSliderControlView*)radiusControl_.data()}) {
        c->move(right - c->width(), centredY(kBarHeight, c->height()));
        right = c->x();
    }
    dropdownButton_ = makeButton(brushView_, "brushDropdownButton", "dropdown_arrow", "Brush presets",
                                 B::OVButtonBehaviorMomentaryPushIn);
    dropdownButton_->setBordered(false);
    // Replaces the standard width of 30, and has to come before the move, which subtracts the
    // width.
    dropdownButton_->resize(16, 22);
    dropdownButton_->move(right - 12 - dropdownButton_->width(), centredY(kBarHeight, 22));
    brushImageView_ = new QLabel(brushView_);
    brushImageView_->setObjectName("brushImageView");
    brushImageView_->setAlignment(Qt::AlignCenter);
    brushImageView_->resize(28, 28);
    // Continues the chain to the left: with the Size control at 180, the button lands at 180 - 12
    // - 16 = 152 and the picture at 152 - 28 = 124.
    brushImageView_->move(dropdownButton_->x() - 28, centredY(kBarHeight, 28));
    // Pictures of other sizes are stretched to the label's 28 by 28.
    brushImageView_->setScaledContents(true);
    setBrushImage(OVImageNamed("br_preset_8"));

    // The gradient face: Angle and Opacity, then Apply and Cancel at the right.
    gradientView_ = new QWidget(bar);
    gradientView_->setObjectName("gradientView");
    gradientView_->resize(520, kBarHeight);
    cancelButton_ = makeButton(gradientView_, "gradientCancelButton", nullptr, "Cancel the gradient",
                               B::OVButtonBehaviorMomentaryPushIn, "Cancel");
    applyButton_ = makeButton(gradientView_, "gradientApplyButton", nullptr, "Apply the gradient",
                              B::OVButtonBehaviorMomentaryPushIn, "Apply");
    // This face is also filled from the right: Cancel, Apply, Opacity, then Angle. Each position
    // depends on the one before, so the moves cannot be reordered.
    cancelButton_->move(gradientView_->width() - 10 - cancelButton_->width(), centredY(kBarHeight, 22));
    applyButton_->move(cancelButton_->x() - 6 - applyButton_->width(), centredY(kBarHeight, 22));
    connect(applyButton_, &QAbstractButton::clicked, this, [this] { apply(); });
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] { cancel(); });
    gradientOpacityControlView_ =
        makeControl<OVInfoBarControlView>(gradientView_, "gradientOpacityControl", "Opacity:", kOVGradientOpacityRange,
                                          QString(), this, &OVBrushControlController::valueChanged);
    angleControlView_ =
        makeControl<OVInfoBarControlView>(gradientView_, "angleControl", "Angle:", kOVGradientAngleRange,
                                          QStringLiteral("\u00B0"), this, &OVBrushControlController::angleChanged);
    gradientOpacityControlView_->move(applyButton_->x() - gradientOpacityControlView_->width() - 10,
                                      centredY(kBarHeight, gradientOpacityControlView_->height()));
    angleControlView_->move(gradientOpacityControlView_->x() - angleControlView_->width() - 10,
                            centredY(kBarHeight, angleControlView_->height()));
    // Starts with the brush face. zoomView_ is still null here, which is why setGradientModeActive
    // checks it before laying out the bar.
    setGradientModeActive(false);

    // The zoom control in the centre.
    zoomView_ =
        makeControl<OVInfoBarZoomControlView>(bar, "brushZoomControl", "Zoom:", kOVBrushZoomRange, QStringLiteral("%"),
                                              this, &OVBrushControlController::zoomChanged);
    // Set only now because layoutBar uses the zoom control without a check. The first layout has
    // to be called by hand, as the resize above came before this handler.
    bar->onResize = [this] { layoutBar(); };
    layoutBar();
    updateCursors();
}

void OVBrushControlController::layoutBar() {
    if (!view_) return;
    const int w = view_->width(), h = view_->height();
    // Both faces keep their width and sit at the right edge, one over the other; only one of them
    // is shown at a time.
    for (QWidget* face : {brushView_.data(), gradientView_.data()})
        face->setGeometry(w - face->width(), 0, face->width(), h);
    const int x = int(std::floor((w - zoomView_->width()) / 2.0));
    zoomView_->move(x, centredY(h, zoomView_->height()) - 1);
    // The zoom control gives way where the window is too narrow for it between the buttons and the face.
    const int faceLeft = brushView_->x() + (dropdownButton_ ? brushImageView_->x() : 0);
    // Needs 8 free pixels on both sides. With the picture at 124 in its face and a zoom control
    // 120 wide, a bar of 1070 has faceLeft 674 and the control ends at 595, so the right side
    // fits. At 900 faceLeft is 504 and the control ends at 510, so it is hidden.
    const bool fits = x >= leftButtons_->x() + leftButtons_->width() + 8 && x + zoomView_->width() + 8 <= faceLeft;
    zoomView_->setVisible(fits && !gradientModeActive());
}

void OVBrushControlController::setLayerController(std::shared_ptr<OVLayerController> controller) {
    layerController_ = std::move(controller);
    // The correction depends on the controller's orientation. The stored tilt is kept as it is.
    validateAngleCorrection();
}

std::shared_ptr<OVMask> OVBrushControlController::activeMask() const {
    // The result is null without an active layer and may be null for a layer too, so callers test
    // it. The shared pointer keeps the mask alive while they use it.
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    return layer ? layer->mask() : nullptr;
}

// ---- Brush values -------------------------------------------------------------------------------------------

double OVBrushControlController::brushSize() const { return radiusControl_ ? radiusControl_->value() : 0; }
// Reading does not build the view: before loadView these getters return 0.
double OVBrushControlController::opacity() const { return opacityControl_ ? opacityControl_->value() : 0; }
double OVBrushControlController::softness() const { return softnessControl_ ? softnessControl_->value() : 0; }

void OVBrushControlController::setBrushSize(double size) {
    // The control must exist before it is written. updateMaskValues then reads the value back from
    // it, so the mask receives what the control holds, not the argument itself.
    view();
    radiusControl_->setValue(size);
    updateMaskValues();
}

void OVBrushControlController::setOpacity(double value) {
    view();
    opacityControl_->setValue(value);
    updateMaskValues();
}

void OVBrushControlController::setSoftness(double value) {
    view();
    softnessControl_->setValue(value);
    updateMaskValues();
}

// The step is computed from the control's present value and goes through the setter, so mask and
// cursors follow as with a direct change.
void OVBrushControlController::increaseRadius() { setBrushSize(OVSteppedBrushSize(brushSize(), +1)); }
void OVBrushControlController::decreaseRadius() { setBrushSize(OVSteppedBrushSize(brushSize(), -1)); }
void OVBrushControlController::increaseSoftness() { setSoftness(OVSteppedBrushSoftness(softness(), +1)); }
void OVBrushControlController::decreaseSoftness() { setSoftness(OVSteppedBrushSoftness(softness(), -1)); }

void OVBrushControlController::setPenAdjustOpacity(bool on) {
    penAdjustOpacity_ = on;
    updateMaskValues();
}

void OVBrushControlController::setPenAdjustRadius(bool on) {
    penAdjustRadius_ = on;
    updateMaskValues();
}

void OVBrushControlController::setBrushImage(const QPixmap& image) {
    view();
    brushImageView_->setPixmap(image);
}

QPixmap OVBrushControlController::brushImage() const { return brushImageView_ ? brushImageView_->pixmap() : QPixmap(); }

void OVBrushControlController::setEraseMaskEnabled(bool enabled) {
    // Kept here as well as in the mask, because layerChanged hands it to the next layer's mask and
    // the cursor is drawn from it.
    eraseMaskEnabled_ = enabled;
    if (auto mask = activeMask()) mask->setEraseMode(enabled);
    postCursorDidChange();
    updateCursors();
}

void OVBrushControlController::updateMaskValues() {
    // Size 80, Opacity 50 and Softness 25 become radius 40, opacity 0.5 and softness 0.25. Without
    // an active mask the values simply stay in the controls.
    if (auto mask = activeMask()) {
        mask->setSoftness(softness() / 100.0);
        mask->setOpacity(opacity() / 100.0);
        mask->setBrushRadius(brushSize() * 0.5);
        mask->setPenAdjustOpacity(penAdjustOpacity_);
        mask->setPenAdjustRadius(penAdjustRadius_);
    }
    // Has to follow the writes above, since the cursor is made from the mask's radius and
    // softness, not from the controls.
    updateCursors();
    postCursorDidChange();
}

void OVBrushControlController::postCursorDidChange() {
    OVNotificationCenter::defaultCenter().post(OVCursorDidChangeNotification, nullptr);
}

void OVBrushControlController::updateCursors() {
    // The controls are created together in loadView, so this one check covers all three.
    if (!radiusControl_) return;
    // Without a mask, or with a zero radius, there is no brush to show and a horizontal resize
    // cursor takes its place.
    const QCursor brush = currentBrushCursorInAdjustMode(true).value_or(QCursor(Qt::SizeHorCursor));
    radiusControl_->setSlidingCursor(brush);
    softnessControl_->setSlidingCursor(brush);
    // The brush cursor reflects size and softness but not opacity, so dragging Opacity keeps the
    // plain cursor.
    opacityControl_->setSlidingCursor(QCursor(Qt::SizeHorCursor));
}

// ---- Mask commands ------------------------------------------------------------------------------------------

void OVBrushControlController::fillMask() {
    if (auto mask = activeMask()) mask->fillMask();
}

void OVBrushControlController::clearMask() {
    if (auto mask = activeMask()) mask->clear();
}

void OVBrushControlController::invertMask() {
    if (auto mask = activeMask()) mask->invert();
}

void OVBrushControlController::showMask() {
    view();
    // Takes the button's state and does not flip it; whoever calls this from code must set the
    // button first, as toggleShowMask does.
    showMaskEnabled_ = showMaskButton_->pushed();
    if (layerController_) {
        layerController_->setShowMask(showMaskEnabled_);
        layerController_->setNeedsDisplay();
    }
}

bool OVBrushControlController::smartEraseEnabled() const { return smartEraseButton_ && smartEraseButton_->pushed(); }

void OVBrushControlController::setSmartEraseEnabled(bool on) {
    view();
    smartEraseButton_->setPushed(on);
}

void OVBrushControlController::toggleShowMask() {
    view();
    showMaskButton_->setPushed(!showMaskButton_->pushed());
    showMask();
}

// ---- Gradient face ------------------------------------------------------------------------------------------

void OVBrushControlController::setGradientModeActive(bool active) {
    view();
    brushView_->setVisible(!active);
    gradientView_->setVisible(active);
    // Show Mask is left out on purpose of this list: it stays usable while a gradient is being
    // set.
    for (OVButton* b : {fillButton_.data(), clearButton_.data(), invertButton_.data(), smartEraseButton_.data()})
        b->setButtonEnabled(!active);
    // The zoom control is hidden on the gradient face, and layoutBar decides whether it fits again
    // when the brush face returns.
    if (zoomView_) layoutBar();
}

// Asks isHidden because isVisible is also false while the bar itself is not on screen, which would
// make the gradient face look inactive.
bool OVBrushControlController::gradientModeActive() const { return gradientView_ && !gradientView_->isHidden(); }

void OVBrushControlController::validateAngleCorrection() {
    // Orientation 1 is used as long as there is no layer controller.
    angleCorrection_ = OVAngleCorrectionForOrientation(layerController_ ? layerController_->orientation() : 1);
}

void OVBrushControlController::setTiltInRadians(double tilt) {
    // An unchanged tilt ends here without touching the control. orientationChanged has to get
    // round this check.
    if (tilt == tiltInRadians_) return;
    // Keeps the stored tilt within one turn and its sign: 7.0 is stored as about 0.717, -7.0 as
    // about -0.717. The angle below is computed from the tilt as given.
    tiltInRadians_ = std::fmod(tilt, 2 * kPi);
    validateAngleCorrection();
    view();
    angleControlView_->setValue(OVGradientAngleForTilt(tilt, angleCorrection_));
}

void OVBrushControlController::angleChanged() {
    // The conversion from angle to tilt uses the correction, so it is brought up to date first.
    validateAngleCorrection();
    setTiltInRadians(OVTiltForGradientAngle(angleControlView_->value(), angleCorrection_));
    // After the control has finished its own handling of the change.
    QPointer<OVBrushControlController> self(this);
    // The tilt is read on delivery, so when several changes are waiting, each reports the latest
    // one. The guarded pointer drops the event if the controller has been destroyed meanwhile.
    OVMainQueue::async([self] {
        if (self) self->send(OVBrushControlEventAngleChanged, self->tiltInRadians_);
    });
}

void OVBrushControlController::valueChanged() {
    gradientOpacity_ = gradientOpacityControlView_->value() / 100.0;
    // Sent at once, unlike the angle: 35 percent arrives as 0.35.
    send(OVBrushControlEventOpacityChanged, gradientOpacity_);
}

// Apply and Cancel only report. The bar stays on the gradient face until
// setGradientModeActive(false) is called.
void OVBrushControlController::apply() { send(OVBrushControlEventApply, 0.0); }
void OVBrushControlController::cancel() { send(OVBrushControlEventCancel, 0.0); }

void OVBrushControlController::send(int event, double value) {
    if (callback_) callback_(event, value);
}

void OVBrushControlController::orientationChanged() {
    const double former = tiltInRadians_;
    // The tilt itself stays the same, but the angle that stands for it changes with the
    // correction. Storing kNoTilt first keeps setTiltInRadians from returning early, so the Angle
    // control is refreshed. No event is sent.
    tiltInRadians_ = kNoTilt;
    setTiltInRadians(former);
}

// ---- Zoom ---------------------------------------------------------------------------------------------------

void OVBrushControlController::setMinZoom(double minZoom, double maxZoom) {
    view();
    zoomView_->setMinValue(minZoom, maxZoom, 100);
}

void OVBrushControlController::setZoom(double zoom) {
    view();
    // The control holds whole percents: 66.7 is shown as 67.
    zoomView_->setValue(std::round(zoom));
}

int64_t OVBrushControlController::zoom() const { return zoomView_ ? std::llround(zoomView_->value()) : 0; }

void OVBrushControlController::zoomChanged() {
    if (zoomSwitchCallback_) zoomSwitchCallback_(zoom());
}

// ---- Changes from the controls and the document -------------------------------------------------------------

void OVBrushControlController::sliderChanged() {
    updateMaskValues();
    // Values changed by hand need no longer match the picture of a chosen preset, so the bar
    // returns to the picture it starts with. The setters such as setBrushSize leave the picture
    // alone.
    setBrushImage(OVImageNamed("br_preset_8"));
    OVTrace("brush-values-changed");
}

void OVBrushControlController::validateSliderValues() {
    view();
    // Runs the other way from updateMaskValues, from mask to controls: radius 40 and softness 0.25
    // show as Size 80 and Softness 25. Without a mask the brush controls keep their values.
    if (auto mask = activeMask()) {
        radiusControl_->setValue(mask->brushRadius() * 2);
        softnessControl_->setValue(mask->softness() * 100);
        opacityControl_->setValue(mask->opacity() * 100);
    }
    // The gradient controls go back to their starting values whether or not there is a mask.
    angleControlView_->setValue(180);
    gradientOpacityControlView_->setValue(100);
    gradientOpacity_ = 1.0;
}

void OVBrushControlController::layerChanged(const OVNotification& notification) {
    view();
    // Either entry may be missing from the notification, and a value that is null or not a layer
    // counts as no layer.
    const auto* currentValue = OVUserInfoGet<std::shared_ptr<OVObject>>(notification.userInfo, kOVCurrentLayerKey);
    const auto* previousValue = OVUserInfoGet<std::shared_ptr<OVObject>>(notification.userInfo, kOVPreviousLayerKey);
    auto current = currentValue ? std::dynamic_pointer_cast<OVLayer>(*currentValue) : nullptr;
    const bool hadPrevious = previousValue && std::dynamic_pointer_cast<OVLayer>(*previousValue);
    auto mask = current ? current->mask() : nullptr;
    // Only when no layer was active before does the bar take over the mask's values. Otherwise the
    // bar wins: with Size 80 set, a new layer whose mask has radius 10 gets radius 40, while
    // coming from no layer the bar would show Size 20.
    if (mask && !hadPrevious) {
        radiusControl_->setValue(mask->brushRadius() * 2);
        opacityControl_->setValue(mask->opacity() * 100);
        softnessControl_->setValue(mask->softness() * 100);
    }
    if (mask) {
        // The bar's settings carry over from layer to layer.
        mask->setBrushRadius(brushSize() / 2);
        mask->setSoftness(softness() / 100);
        mask->setOpacity(opacity() / 100);
        mask->setEraseMode(eraseMaskEnabled_);
        mask->setSmartMode(smartEraseEnabled());
        mask->setPenAdjustOpacity(penAdjustOpacity_);
        mask->setPenAdjustRadius(penAdjustRadius_);
    }
    // Also needed when the new layer is null or has no mask, as the picture may still show the
    // former layer's overlay.
    if (layerController_) layerController_->setNeedsDisplay();
    // Looks up the mask through the coordinator, not the notification, so it shows the new brush
    // only if the coordinator has already switched layers.
    updateCursors();
}

// ---- Cursor -------------------------------------------------------------------------------------------------

std::optional<QCursor> OVBrushControlController::currentBrushCursorInAdjustMode(bool adjust) const {
    auto mask = activeMask();
    if (!mask || mask->brushRadius() == 0) return std::nullopt;
    // The mask stores a radius and a 0..1 softness, while the cursor takes a diameter and a
    // percentage: radius 40 and softness 0.25 are passed as 80 and 25.
    return brushCursorWithDiameter(2 * mask->brushRadius(), mask->softness() * 100, eraseMaskEnabled_, adjust);
}

bool OVBrushControlController::isAdjusting() const {
    for (OVInfoBarControlView* c :
         {(OVInfoBarControlView*)radiusControl_.data(), (OVInfoBarControlView*)opacityControl_.data(),
          (OVInfoBarControlView*)softnessControl_.data()}) {
        // Before the view is built the controls are null and nothing counts as being adjusted.
        if (!c) continue;
        if (c->changeValueMode()) return true;
        // The slider may be absent, so it is checked before its state is read; any state other
        // than 0 counts as held.
        if (OVSlider* s = c->slider(); s && s->state() != 0) return true;
    }
    return false;
}

void OVBrushControlController::hideAllPopups() {
    for (OVSliderControlView* c :
         {(OVSliderControlView*)radiusControl_.data(), (OVSliderControlView*)opacityControl_.data(),
          (OVSliderControlView*)softnessControl_.data(), (OVSliderControlView*)angleControlView_.data(),
          (OVSliderControlView*)gradientOpacityControlView_.data(), (OVSliderControlView*)zoomView_.data()})
        if (c) c->hideSlider();
    // The zoom control has a menu besides its slider, which hideSlider is not relied on to close.
    if (zoomView_)
        if (QMenu* menu = zoomView_->zoomMenu(); menu->isVisible()) menu->close();
}

}  // namespace ov
