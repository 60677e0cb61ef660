// Plug-in mode's Apply and Cancel commands of the editing window.
#include <QPointer>

#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "foundation/OVLog.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVPluginResult.h"
#include "shell/OVRecordedPreset.h"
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
        [self, doc, finish](OVCGImageRef result) {
            OVTrace("plugin-result-rendered");
            OVImageRef source = doc ? doc->layerController()->image() : nullptr;
            std::string failure;
            const bool written = OVWritePluginResult(result, source, &failure);
            if (written) {
                OVRecordAppliedSettings(OVLayerCoordinator::sharedCoordinator()->preparePresetParameters());
                finish(true);
                return;
            }
            if (!result || !self || !self->window_) {
                finish(false);
                return;
            }
            // A result that cannot be written keeps the window and the edit: the user may try again (after
            // freeing the disk, say) or cancel, and the host learns which.
            OVTrace("plugin-result-not-written");
            OVShowAlert(self->window_, OVLocalized("Image cannot be saved", "Image cannot be saved"),
                        QString::fromStdString(failure),
                        {OVLocalized("Try Again", "Try Again"), OVLocalized("Cancel", "Cancel")}, [self](int index) {
                            if (!self) return;
                            self->pluginRunEnding_ = false;
                            if (index == 0) self->applyPlugin();
                            else self->cancelPlugin();
                        });
        },
        false,
        [finish](const OVError& error) {
            OVLog("Error: the plug-in result could not be rendered: %s", error.localizedDescription.c_str());
            finish(false);
        });
}

void OVMainWindowController::applyRecordedSettings() {
    if (!OVSPluginModeManager::sharedManager().isPluginMode() ||
        OVSPluginModeManager::sharedManager().pluginOwner() != 1)
        return;
    const OVRecordedPresetRead recorded =
        OVReadRecordedPreset(OVSPluginModeManager::sharedManager().presetPath().value_or(std::string()));
    if (recorded.preset) {
        OVLayerCoordinatorPtr coordinator = OVLayerCoordinator::sharedCoordinator();
        coordinator->applyPreset(recorded.preset, coordinator->activeLayer());
        OVTrace("plugin-recorded-settings-applied");
        return;
    }
    if (!recorded.present) return;
    // The picture stays as the host sent it; the user sees why the recorded settings are missing.
    OVLog("Error: the recorded settings cannot be used: %s", recorded.error.c_str());
    OVShowAlert(window_, OVLocalized("The recorded settings cannot be used", "The recorded settings cannot be used"),
                QString::fromStdString(recorded.error), {OVLocalized("OK", "OK")});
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
