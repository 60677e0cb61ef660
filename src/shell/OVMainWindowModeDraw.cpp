// The draw and erase modes: brush strokes into the active mask, erasing, the mask overlay and commands, the brush
// opacity.
#include <algorithm>

#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "panels/bars/OVBrushControlController.h"
#include "services/OVTrace.h"
#include "shell/OVMainWindowController.h"

namespace ov {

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

double OVMainWindowController::brushOpacity() const {
    auto mask = activeMask();
    return mask ? mask->opacity() * 100.0 : 100.0;
}

void OVMainWindowController::setBrushOpacity(double percent) {
    // Through the bar, so that its Opacity control shows the digit key's value.
    brushControlController()->setOpacity(std::clamp(percent, 0.0, 100.0));
}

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

}  // namespace ov
