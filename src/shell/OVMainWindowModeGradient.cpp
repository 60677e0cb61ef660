// The gradient mode: the gradient's handle drawn into the active mask off the main thread, applied or dropped.
#include <mutex>
#include <optional>

#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "foundation/OVQueue.h"
#include "panels/bars/OVBrushControlController.h"
#include "panels/canvas/OVPreviewController.h"
#include "services/OVAbstractButton.h"
#include "services/OVTrace.h"
#include "shell/OVMainWindowController.h"

namespace ov {

bool OVMainWindowController::isGradientModeEnabled() const { return gradientMode_; }

void OVMainWindowController::setGradientModeEnabled(bool enabled) {
    brushControlController()->setGradientModeActive(enabled);
    if (gradientMode_ == enabled) return;
    gradientMode_ = enabled;
    if (!enabled && previewController_) previewController_->resetGradientView();
    if (enabled) previewController()->sendGradientCallback();
}

bool OVMainWindowController::canEditMask() const { return !isGradientModeEnabled(); }

bool OVMainWindowController::isOverlayActive() const { return gradientButton_ && gradientButton_->pushed(); }

void OVMainWindowController::discardPendingGradient() {
    if (auto mask = activeMask()) mask->discardGradient();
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

}  // namespace ov
