// The editing window's action states (how each lays the window out, the mode buttons) and the editing keys; each
// mode's own work is in OVMainWindowModeMove.cpp, OVMainWindowModeDraw.cpp and OVMainWindowModeGradient.cpp.
#include <QKeyEvent>

#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "foundation/OVNotificationCenter.h"
#include "panels/bars/OVBrushControlController.h"
#include "panels/bars/OVExifInfoBarController.h"
#include "panels/canvas/OVPreviewController.h"
#include "services/OVAbstractButton.h"
#include "services/OVTrace.h"
#include "shell/OVMainWindowController.h"

namespace ov {

// Turns mode clicks and key presses into action states, and an action state into a window layout.
// The preview controller holds the state, and the getters here ask it each time. A click on a mode
// button or a decided key goes through toggleActionState to modes_, while configureForActionState
// applies the layout that OVLayoutForActionState gives for a state. keyDown gathers the facts into
// a plain OVKeySituation and carries out the decision that comes back; keyUp ends the quick
// compare that keyDown began.
std::shared_ptr<OVMask> OVMainWindowController::activeMask() {
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    return layer ? layer->mask() : nullptr;
}

// With no preview controller the answer is Move, so callers need not check for one first.
OVActionState OVMainWindowController::actionState() const {
    return previewController_ ? previewController_->actionState() : OVActionStateMove;
}

OVActionState OVMainWindowController::currentActionState() const { return actionState(); }

void OVMainWindowController::setCurrentActionState(OVActionState state) { previewController()->setActionState(state); }

void OVMainWindowController::postOverlayChanged() {
    OVNotificationCenter::defaultCenter().post(OVOverlayChangedNotification, nullptr);
    OVTrace("action-state-changed");
}

void OVMainWindowController::toggleActionState(OVActionState state) {
    // A centre pick still waiting is ended before the state changes, and its callback gets (-1,
    // -1) in place of a point. configureForActionState does the same for a state laid out without
    // passing through here; a call with nothing waiting does nothing.
    if (state == OVActionStateGradient) resetCenterPickCallback();
    modes_.toggleActionState(state);
}

void OVMainWindowController::configureForActionState(OVActionState state) {
    actionStateBeingShown_ = state;
    validateActionStateButtons(state);
    dismissAllBrushPopups();
    if (state == OVActionStateGradient) resetCenterPickCallback();
    const OVActionStateLayout layout = OVLayoutForActionState(state);
    // The navigator returns only in layouts that ask for it, and then as modes_ remembers it; the
    // other layouts hide it.
    setZoomPreviewVisible(layout.zoomPreviewAsRemembered ? modes_.zoomPreviewWasVisible() : false);
    setGeneralControlButtonsEnabled(layout.generalButtonsEnabled);
    setGradientModeEnabled(layout.gradientMode);
    setEraseMaskEnabled(layout.eraseMask);
    setExifViewVisible(layout.exifBarVisible);
    setBrushViewVisible(layout.brushBarVisible);
    setQuickCompareEnabled(layout.compareAndLayerControlsEnabled);
    setDetailedCompareEnabled(layout.compareAndLayerControlsEnabled);
    setLayerControlsEnabled(layout.compareAndLayerControlsEnabled);
    // showMask is optional: a layout without a value hands the current setting back to the setter
    // and so keeps it.
    setShowMaskEnabled(layout.showMask.value_or(isShowMaskEnabled()));
    updateSwitchButton();
    validateUndoRedo();
    validateMenus();
    traceLayout();
}

// Pushes the button of the given state and releases the others. With Draw, drawButton_ gets true
// and the other three false; a state missing from the table releases all four.
void OVMainWindowController::validateActionStateButtons(OVActionState state) {
    const std::pair<OVAbstractButton*, OVActionState> buttons[] = {{moveButton_, OVActionStateMove},
                                                                   {drawButton_, OVActionStateDraw},
                                                                   {eraseButton_, OVActionStateErase},
                                                                   {gradientButton_, OVActionStateGradient}};
    for (auto [button, s] : buttons)
        if (button) button->setPushed(s == state);
}

// Expects a button that has already flipped when the click is handled: pushed means that another
// mode was chosen, released that the current mode's button was clicked again.
void OVMainWindowController::toggleMaskControlButton(OVAbstractButton* button, OVActionState state) {
    if (!button->pushed()) {
        // The click un-pushed the current mode's button: it stays the mode.
        button->setPushed(true);
        return;
    }
    toggleActionState(state);
    // Choosing a mode also ends the side-by-side comparison; a click on the current mode has
    // returned above and leaves it alone.
    setDetailedCompareActive(false);
}

// ---- Keys ---------------------------------------------------------------------------------------------------

bool OVMainWindowController::keyDown(QKeyEvent* event) {
    if (!document()) return false;
    auto mask = activeMask();
    OVKeySituation s;
    s.actionState = actionState();
    // Without a layer or a mask, activeMask() is null, which counts as not drawing.
    s.maskDrawing = mask && mask->isDrawing();
    s.optionHeld = event->modifiers().testFlag(Qt::AltModifier);
    s.detailedComparePushed = detailedCompareButton_->pushed();
    s.detailedCompareEnabled = detailedCompareButton_->buttonEnabled();
    s.moveModeEnabled = previewController()->isMoveModeEnabled();
    s.gradientPushed = gradientButton_->pushed();
    s.gradientModeActive = isGradientModeEnabled();
    // Worked out from the state rather than asked of the bar.
    s.brushBarVisible = s.actionState == OVActionStateDraw || s.actionState == OVActionStateErase ||
                        s.actionState == OVActionStateGradient;
    s.quickCompareKey = quickCompareShortcut();
    // Shortcuts with Control belong to the menus.
    if (event->modifiers().testFlag(Qt::ControlModifier)) return false;
    // The typed text is passed, not the key code, so the match follows the keyboard layout and
    // Shift.
    const OVKeyDecision decision = OVDecideKeyDown(event->text(), s);
    switch (decision.effect) {
        case OVKeyEffect::PassOn:
            return false;
        case OVKeyEffect::Swallow:
            return true;
        case OVKeyEffect::QuickCompareOn:
            // A held key repeats. The repeats are swallowed but change nothing, so the compare is
            // switched on once for each press.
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
    // Releases that belong to auto-repeat are passed on, so the comparison lasts until the key
    // really comes up.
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
    // On an Alt key's own event, pressed decides; on any other key the modifiers do. Shift pressed
    // while Alt is down gives true, and Alt released gives false even if the modifiers still
    // report it.
    const bool held = altKey ? pressed : modifiers.testFlag(Qt::AltModifier);
    // The setter is called only on a change, not for each key event.
    if (held != controller->showAlternateMode()) controller->setShowAlternateMode(held);
}

}  // namespace ov
