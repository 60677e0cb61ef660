// Compare and zoom of the editing window, kept in step with their buttons and menu items.
#include "shell/OVCompareAndZoom.h"

#include <QAction>

#include "engine/OVLayerController.h"
#include "panels/canvas/OVPreviewController.h"
#include "services/OVAbstractButton.h"
#include "shell/OVEditingModes.h"
#include "shell/OVMenuTags.h"

namespace ov {

// Turns compare, zoom and clipping commands into calls on the preview and layer controllers, then
// copies the outcome back to the buttons and menu items. The compare mode and the navigator's
// visibility are read from the preview each time, and what a button asks for is read from its
// pushed state, so no copy is kept here. Queries go through existingPreview, which may give none,
// while commands go through preview, which makes the controller on first use.
OVCompareAndZoom::OVCompareAndZoom(Buttons buttons, Hooks hooks)
    : quickCompare_(buttons.quickCompare),
      detailedCompare_(buttons.detailedCompare),
      zoomPreview_(buttons.zoomPreview),
      hooks_(std::move(hooks)) {}

// The single view stays as it is, since neither branch matches it, but compareModeChanged runs in
// every case.
void OVCompareAndZoom::switchCompare() {
    OVPreviewController* preview = hooks_.preview();
    if (preview->mode() == OVCompareModeSideBySide) preview->setMode(OVCompareModeStacked);
    else if (preview->mode() == OVCompareModeStacked) preview->setMode(OVCompareModeSideBySide);
    hooks_.compareModeChanged();
}

void OVCompareAndZoom::toggleQuickCompare() {
    // The button's pushed state decides here, not the preview's mode, so quick compare stays
    // untouched while split compare is pushed or the hand tool is active.
    if (detailedCompare_->pushed() || hooks_.preview()->isMoveModeEnabled()) return;
    hooks_.preview()->setQuickPreviewEnabled(quickCompare_->pushed());
}

bool OVCompareAndZoom::isDetailedCompareActive() const {
    const OVPreviewController* preview = hooks_.existingPreview();
    return preview && preview->mode() != OVCompareModeSingle;
}

void OVCompareAndZoom::setDetailedCompareActive(bool active) {
    OVPreviewController* preview = hooks_.preview();
    // Asking for the state already in force skips the preview and the hook but still sets the
    // button and menu item below, which brings a button that flipped by itself back into step.
    if (active != isDetailedCompareActive()) {
        preview->setQuickPreviewEnabled(false);
        preview->setMode(active ? preview->lastCompareMode() : OVCompareModeSingle);
        hooks_.compareModeChanged();
        quickCompare_->setButtonEnabled(!active);
    }
    detailedCompare_->setPushed(active);
    if (QAction* item = hooks_.menuItem(OVMainMenuTagSplitCompare)) item->setChecked(active);
}

void OVCompareAndZoom::leaveDetailedCompare() {
    if (!detailedCompare_->pushed()) return;
    hooks_.preview()->setMode(OVCompareModeSingle);
    detailedCompare_->setPushed(false);
    quickCompare_->setButtonEnabled(true);
    hooks_.compareModeChanged();
}

void OVCompareAndZoom::setDetailedCompareEnabled(bool enabled) { detailedCompare_->setButtonEnabled(enabled); }
void OVCompareAndZoom::setQuickCompareEnabled(bool enabled) { quickCompare_->setButtonEnabled(enabled); }

bool OVCompareAndZoom::isZoomPreviewVisible() const {
    const OVPreviewController* preview = hooks_.existingPreview();
    return preview && preview->zoomPreviewVisible();
}

void OVCompareAndZoom::setZoomPreviewVisible(bool visible) {
    // The comparison is with the preview, not the button, so a button that has already flipped
    // still gets its change carried out.
    if (visible == isZoomPreviewVisible()) return;
    hooks_.preview()->toggleZoomPreviewEnabled(visible);
    zoomPreview_->setPushed(visible);
}

void OVCompareAndZoom::toggleZoomPreview() { setZoomPreviewVisible(zoomPreview_->pushed()); }

void OVCompareAndZoom::showNavigator(QObject* sender) {
    if (!zoomPreview_->buttonEnabled()) return;
    // toggleZoomPreview takes the button's pushed state as the wanted visibility, so a sender that
    // is no button has to flip it first. With the navigator hidden, a menu call turns pushed from
    // false to true and the navigator appears.
    if (!qobject_cast<OVAbstractButton*>(sender)) zoomPreview_->setPushed(!zoomPreview_->pushed());
    toggleZoomPreview();
}

void OVCompareAndZoom::zoomIn() {
    // The lock is asked first, so a locked zoom command does not create the preview.
    if (!hooks_.zoomLocked()) hooks_.preview()->zoomIn();
}
void OVCompareAndZoom::zoomOut() {
    if (!hooks_.zoomLocked()) hooks_.preview()->zoomOut();
}
void OVCompareAndZoom::actualSize() {
    if (!hooks_.zoomLocked()) hooks_.preview()->actualSize();
}
void OVCompareAndZoom::fitToScreen() {
    if (!hooks_.zoomLocked()) hooks_.preview()->fitToScreen();
}

void OVCompareAndZoom::showClipping() {
    auto controller = hooks_.layerController();
    if (!controller) return;
    const OVClippingState next =
        OVNextClippingState({controller->showHighlightsClipping(), controller->showShadowsClipping()});
    controller->setShowHighlightsClipping(next.highlights);
    controller->setShowShadowsClipping(next.shadows);
    // The new flags are already set during a drag; only the redraw request is left out.
    if (!hooks_.preview()->dragging()) controller->setNeedsDisplay();
    if (QAction* item = hooks_.menuItem(OVMainMenuTagClipping)) item->setChecked(next.highlights && next.shadows);
}

}  // namespace ov
