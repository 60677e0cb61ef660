// The move mode's pointer work: a click on the background around the picture and picking the centre of an effect.
#include <QMenu>

#include "panels/canvas/OVPreviewController.h"
#include "services/OVTrace.h"
#include "shell/OVMainWindowController.h"
#include "shell/documents/OVDocument.h"

namespace ov {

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
