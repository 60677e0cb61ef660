// The editing window's batch command: the batch window with the preset settings and the per-image rendering.
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "services/OVBatchProcessing.h"
#include "services/OVTrace.h"
#include "shell/OVBatchSettingsController.h"
#include "shell/OVMainWindowController.h"

namespace ov {

namespace {

void traceBatchWindow(QWidget* window) {
    if (!OVTraceEnabled() || !window) return;
    // Once the window is laid out and on the screen: where end-to-end tests find its buttons.
    QPointer<QWidget> shown(window);
    QTimer::singleShot(100, window, [shown] {
        if (!shown) return;
        for (const char* name :
             {"batchAddImages", "batchChooseFolder", "batchStart", "batchClose", "presetsGroupPopupButton"})
            if (auto* control = shown->findChild<QWidget*>(name); control && control->isVisible()) {
                const QPoint c = control->mapToGlobal(control->rect().center());
                OVTrace(QStringLiteral("widget %1 %2 %3").arg(name).arg(c.x()).arg(c.y()).toUtf8().constData());
            }
    });
}

}  // namespace

void OVMainWindowController::openBatchProcessingWindow() {
    OVBatchProcessing& batch = OVBatchProcessing::sharedBatchProcessing();
    // A fresh settings view for a new window; an open window keeps its own.
    if (!batch.window()) {
        if (auto* old = batch.batchSettingsController()) old->deleteLater();
        batch.setBatchSettingsController(new OVBatchSettingsController(&batch));
    }
    QPointer<OVBatchSettingsController> controller(
        qobject_cast<OVBatchSettingsController*>(batch.batchSettingsController()));
    batch.settingsProvider = [controller] { return controller ? controller->batchSettings() : OVBatchSettings(); };
    // The run renders on private layer controllers that post nothing, so the shared coordinator keeps posting:
    // the window is modeless and the editing window goes on working while it is open.
    // Read here, on the main thread: the block runs on the batch's thread and touches no window.
    const double scale = window_ && window_->screen() ? window_->screen()->devicePixelRatio() : 1.0;
    batch.setImageProcessBlock([scale](const OVBatchImageRequest& request, std::optional<OVImageProperties>* props) {
        return OVRenderBatchImage(request, props, scale);
    });
    batch.showBatchProcessingIfNeededWithCompletionHandler([] {});
    traceBatchWindow(batch.window());
}

}  // namespace ov
