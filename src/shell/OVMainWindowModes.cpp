// The editing window's modes: action states and how each lays the window out, the editing keys, brush strokes and
// gradients into the active mask, the background click and centre picking.
#include <QKeyEvent>
#include <QMenu>
#include <mutex>
#include <optional>

#include "controls/OVButton.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVQueue.h"
#include "panels/bars/OVBrushControlController.h"
#include "panels/bars/OVExifInfoBarController.h"
#include "panels/canvas/OVPreviewController.h"
#include "services/OVAbstractButton.h"
#include "services/OVTrace.h"
#include "shell/OVMainWindowController.h"
#include "shell/documents/OVDocument.h"

namespace ov {

namespace {

std::shared_ptr<OVMask> activeMask() {
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    return layer ? layer->mask() : nullptr;
}

}  // namespace

OVActionState OVMainWindowController::actionState() const {
    return previewController_ ? previewController_->actionState() : OVActionStateMove;
}

OVActionState OVMainWindowController::currentActionState() const { return actionState(); }

void OVMainWindowController::setCurrentActionState(OVActionState state) { previewController()->setActionState(state); }

void OVMainWindowController::discardPendingGradient() {
    if (auto mask = activeMask()) mask->discardGradient();
}

void OVMainWindowController::postOverlayChanged() {
    OVNotificationCenter::defaultCenter().post(OVOverlayChangedNotification, nullptr);
    OVTrace("action-state-changed");
}

void OVMainWindowController::toggleActionState(OVActionState state) {
    if (state == OVActionStateGradient) resetCenterPickCallback();
    modes_.toggleActionState(state);
}

void OVMainWindowController::configureForActionState(OVActionState state) {
    actionStateBeingShown_ = state;
    validateActionStateButtons(state);
    dismissAllBrushPopups();
    if (state == OVActionStateGradient) resetCenterPickCallback();
    const OVActionStateLayout layout = OVLayoutForActionState(state);
    setZoomPreviewVisible(layout.zoomPreviewAsRemembered ? modes_.zoomPreviewWasVisible() : false);
    setGeneralControlButtonsEnabled(layout.generalButtonsEnabled);
    setGradientModeEnabled(layout.gradientMode);
    setEraseMaskEnabled(layout.eraseMask);
    setExifViewVisible(layout.exifBarVisible);
    setBrushViewVisible(layout.brushBarVisible);
    setQuickCompareEnabled(layout.compareAndLayerControlsEnabled);
    setDetailedCompareEnabled(layout.compareAndLayerControlsEnabled);
    setLayerControlsEnabled(layout.compareAndLayerControlsEnabled);
    setShowMaskEnabled(layout.showMask.value_or(isShowMaskEnabled()));
    updateSwitchButton();
    validateUndoRedo();
    validateMenus();
    traceLayout();
}

void OVMainWindowController::validateActionStateButtons(OVActionState state) {
    const std::pair<OVAbstractButton*, OVActionState> buttons[] = {{moveButton_, OVActionStateMove},
                                                                   {drawButton_, OVActionStateDraw},
                                                                   {eraseButton_, OVActionStateErase},
                                                                   {gradientButton_, OVActionStateGradient}};
    for (auto [button, s] : buttons)
        if (button) button->setPushed(s == state);
}

void OVMainWindowController::toggleMaskControlButton(OVAbstractButton* button, OVActionState state) {
    if (!button->pushed()) {
        // The click un-pushed the current mode's button: it stays the mode.
        button->setPushed(true);
        return;
    }
    toggleActionState(state);
    setDetailedCompareActive(false);
}

bool OVMainWindowController::isGradientModeEnabled() const { return gradientMode_; }

void OVMainWindowController::setGradientModeEnabled(bool enabled) {
    brushControlController()->setGradientModeActive(enabled);
    if (gradientMode_ == enabled) return;
    gradientMode_ = enabled;
    if (!enabled && previewController_) previewController_->resetGradientView();
    if (enabled) previewController()->sendGradientCallback();
}

bool OVMainWindowController::isEraseMaskEnabled() const { return eraseMask_; }

void OVMainWindowController::setEraseMaskEnabled(bool enabled) {
    eraseMask_ = enabled;
    brushControlController()->setEraseMaskEnabled(enabled);
    // Every mask of the document paints or erases as the mode says.
    if (auto controller = currentLayerController())
        for (const auto& layer : controller->layers())
            if (auto mask = layer->mask()) mask->setEraseMode(enabled);
}

bool OVMainWindowController::isShowMaskEnabled() const { return showMask_; }

void OVMainWindowController::setShowMaskEnabled(bool enabled) {
    if (enabled == showMask_) return;
    showMask();
}

// The brush bar's show-mask button holds the overlay's state; the menu and the key flip it.
void OVMainWindowController::showMask() {
    brushControlController()->toggleShowMask();
    showMask_ = brushControlController()->showMaskEnabled();
}

void OVMainWindowController::clearMask() { brushControlController()->clearMask(); }
void OVMainWindowController::invertMask() { brushControlController()->invertMask(); }
void OVMainWindowController::fillMask() { brushControlController()->fillMask(); }

bool OVMainWindowController::canEditMask() const { return !isGradientModeEnabled(); }

bool OVMainWindowController::isOverlayActive() const { return gradientButton_ && gradientButton_->pushed(); }

double OVMainWindowController::brushOpacity() const {
    auto mask = activeMask();
    return mask ? mask->opacity() * 100.0 : 100.0;
}

void OVMainWindowController::setBrushOpacity(double percent) {
    // Through the bar, so that its Opacity control shows the digit key's value.
    brushControlController()->setOpacity(std::clamp(percent, 0.0, 100.0));
}

// ---- Keys ---------------------------------------------------------------------------------------------------

bool OVMainWindowController::keyDown(QKeyEvent* event) {
    if (!document()) return false;
    auto mask = activeMask();
    OVKeySituation s;
    s.actionState = actionState();
    s.maskDrawing = mask && mask->isDrawing();
    s.optionHeld = event->modifiers().testFlag(Qt::AltModifier);
    s.detailedComparePushed = detailedCompareButton_->pushed();
    s.detailedCompareEnabled = detailedCompareButton_->buttonEnabled();
    s.moveModeEnabled = previewController()->isMoveModeEnabled();
    s.gradientPushed = gradientButton_->pushed();
    s.gradientModeActive = isGradientModeEnabled();
    s.brushBarVisible = s.actionState == OVActionStateDraw || s.actionState == OVActionStateErase ||
                        s.actionState == OVActionStateGradient;
    s.quickCompareKey = quickCompareShortcut();
    // Shortcuts with Control belong to the menus.
    if (event->modifiers().testFlag(Qt::ControlModifier)) return false;
    const OVKeyDecision decision = OVDecideKeyDown(event->text(), s);
    switch (decision.effect) {
        case OVKeyEffect::PassOn:
            return false;
        case OVKeyEffect::Swallow:
            return true;
        case OVKeyEffect::QuickCompareOn:
            if (!event->isAutoRepeat()) {
                quickCompareButton_->setPushed(true);
                previewController()->setQuickPreviewEnabled(true);
            }
            return true;
        case OVKeyEffect::ChangeState:
            toggleActionState(decision.state);
            return true;
        case OVKeyEffect::SetOpacity:
            setBrushOpacity(decision.opacity);
            return true;
        case OVKeyEffect::ShowMask:
            showMask();
            return true;
    }
    return false;
}

bool OVMainWindowController::keyUp(QKeyEvent* event) {
    if (event->text() != quickCompareShortcut() || event->isAutoRepeat()) return false;
    quickCompareButton_->setPushed(false);
    previewController()->setQuickPreviewEnabled(false);
    return true;
}

void OVMainWindowController::flagsChanged(Qt::KeyboardModifiers modifiers, int key, bool pressed) {
    auto controller = currentLayerController();
    if (!controller) return;
    // Either Alt key, pressed now or still held; any event without it clears the alternate view, so releasing
    // the right-hand key (or leaving the window while holding it) cannot leave it on.
    const bool altKey = key == Qt::Key_Alt || key == Qt::Key_AltGr;
    const bool held = altKey ? pressed : modifiers.testFlag(Qt::AltModifier);
    if (held != controller->showAlternateMode()) controller->setShowAlternateMode(held);
}

// ---- Pointer input ------------------------------------------------------------------------------------------

void OVMainWindowController::drawCallback(char phase, double x, double y, double scale, double pressure) {
    auto controller = currentLayerController();
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    auto mask = layer ? layer->mask() : nullptr;
    if (!controller || !mask) return;
    switch (phase) {
        case 0:
            controller->setLayerBeingChanged(layer);
            mask->beginGrouping();
            break;
        case 1:
            mask->updateAtRelativePoint(OVPoint{x, y}, scale, pressure);
            break;
        case 2:
            mask->endGrouping();
            controller->setLayerBeingChanged(nullptr);
            controller->setNeedsDisplay();
            OVTrace("stroke-ended");
            break;
        default:
            break;
    }
}

// The latest gradient the handle asks for, computed on the image-processing queue. The whole mask is written
// for each one (tens of milliseconds on a large photograph, longer while a render holds the queue), so the main
// thread only leaves the request: the window is laid out and the handle follows the pointer at once, and a
// request that arrives while one is computed replaces any still waiting. Applying or dropping the gradient runs
// on the same queue after the work, so it always sees the latest one.
struct OVGradientWork {
    struct Request {
        std::shared_ptr<OVMask> mask;
        OVPoint point;
        double tilt, length, opacity;
    };
    std::mutex mutex;
    std::optional<Request> next;
    bool scheduled = false;
};

void OVMainWindowController::gradientCallback(double tilt, double length, double x, double y) {
    brushControlController()->setTiltInRadians(tilt);
    auto mask = activeMask();
    if (!mask) return;
    if (!gradientWork_) gradientWork_ = std::make_shared<OVGradientWork>();
    std::shared_ptr<OVGradientWork> work = gradientWork_;
    std::lock_guard<std::mutex> lock(work->mutex);
    work->next =
        OVGradientWork::Request{mask, OVPoint{x, y}, tilt, length, brushControlController()->gradientOpacity()};
    if (work->scheduled) return;
    work->scheduled = true;
    imageProcessingQueue().async([work] {
        for (;;) {
            OVGradientWork::Request r;
            {
                std::lock_guard<std::mutex> l(work->mutex);
                if (!work->next) {
                    work->scheduled = false;
                    return;
                }
                r = std::move(*work->next);
                work->next.reset();
            }
            r.mask->generateGradientAtRelativePoint(r.point, r.tilt, r.length, r.opacity);
            OVMainQueue::async([] { OVTrace("gradient-changed"); });
        }
    });
}

void OVMainWindowController::onGradientEvent(int event, double value) {
    switch (event) {
        case 1:
            if (auto mask = activeMask()) mask->applyGradient();
            [[fallthrough]];
        case 0:
            toggleActionState(modes_.previousActionState());
            previewController()->resetGradientView();
            brushControlController()->setTiltInRadians(0);
            if (auto controller = currentLayerController()) controller->setNeedsDisplay();
            OVTrace(event == 1 ? "gradient-applied" : "gradient-cancelled");
            break;
        case 2:
            previewController()->setGradientTiltInRadians(value);
            previewController()->sendGradientCallback();
            break;
        case 3:
            // The bar keeps the gradient opacity; the handle's gradient is made again with it.
            previewController()->sendGradientCallback();
            break;
        default:
            break;
    }
}

void OVMainWindowController::backgroundClick(const OVCanvasEvent& event, bool insidePreview) {
    if (insidePreview) {
        // On the picture, in the brush states, a right click opens the brush pop-up where it was made.
        if (brushBarVisible() && !isGradientModeEnabled() && window_)
            showBrushContextControllerAtPoint(window_->mapFromGlobal(event.globalPosition), nullptr, false);
        return;
    }
    QMenu* menu = makeBackgroundSelectionMenu();
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event.globalPosition);
}

// ---- Centre picking -----------------------------------------------------------------------------------------

void OVMainWindowController::pickCenterWithCallback(OVCenterPickCallback callback) {
    if (!callback) {
        centerPickCallback_ = nullptr;
        previewController()->pickCenter(nullptr);
        return;
    }
    centerPickCallback_ = std::move(callback);
    QPointer<OVMainWindowController> self(this);
    previewController()->setActionClickCallback([self](const OVContextInfo&, double x, double y) {
        if (!self || !self->centerPickCallback_) return;
        auto callback = std::move(self->centerPickCallback_);
        self->centerPickCallback_ = nullptr;
        callback(x, y);
    });
    previewController()->pickCenter(std::make_shared<int>(0));
}

void OVMainWindowController::resetCenterPickCallback() {
    if (!centerPickCallback_) return;
    auto callback = std::move(centerPickCallback_);
    centerPickCallback_ = nullptr;
    callback(-1, -1);
}

}  // namespace ov
