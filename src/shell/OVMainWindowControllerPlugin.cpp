// Plug-in mode's Apply and Cancel commands of the editing window.
#include <QPointer>

#include "engine/OVLayerController.h"
#include "foundation/OVLog.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVTrace.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVPluginResult.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"

namespace ov {

void OVMainWindowController::applyPlugin() {
    if (pluginRunEnding_) return;
    pluginRunEnding_ = true;
    OVTrace("plugin-apply");
    QPointer<OVMainWindowController> self(this);
    QPointer<OVDocument> doc(document());
    // Closes the window and ends the program; the host learns whether the result was written.
    auto finish = [self, doc](bool written) {
        if (!self) return;
        if (self->window_) self->window_->hide();
        if (self->documentController_) self->documentController_->finishPluginRun(doc, written);
    };
    if (!doc) {
        OVLog("Error: Apply in plug-in mode without a document; the run ends as a cancel");
        finish(false);
        return;
    }
    // The full-size render with every layer of the window (the source's alpha layout restored in plug-in mode).
    doc->generateImageForExport(
        [doc, finish](OVCGImageRef result) {
            OVTrace("plugin-result-rendered");
            OVImageRef source = doc ? doc->layerController()->image() : nullptr;
            finish(OVWritePluginResult(result, source, nullptr));
        },
        false,
        [finish](const OVError& error) {
            OVLog("Error: the plug-in result could not be rendered: %s", error.localizedDescription.c_str());
            finish(false);
        });
}

void OVMainWindowController::cancelPlugin() {
    if (pluginRunEnding_) return;
    pluginRunEnding_ = true;
    OVTrace("plugin-cancel");
    if (window_) window_->hide();
    if (!documentController_) return;
    // Outside plug-in mode there is no host to tell: the document closes and the program ends.
    if (OVSPluginModeManager::sharedManager().isPluginMode()) documentController_->endPluginRunWithCancel();
    else documentController_->windowDidClose();
}

}  // namespace ov
