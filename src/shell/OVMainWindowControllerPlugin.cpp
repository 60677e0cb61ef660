// Plug-in mode's Apply and Cancel commands of the editing window.
#include "shell/OVDocument.h"
#include "shell/OVDocumentController.h"
#include "shell/OVMainWindowController.h"

namespace ov {

void OVMainWindowController::applyPlugin() {
    // Writing the result back to the host belongs to plug-in mode's own road; until it is wired here, Apply ends
    // the run as a cancel so that the host never waits for an answer that cannot come.
    cancelPlugin();
}

void OVMainWindowController::cancelPlugin() {
    if (documentController_) documentController_->endPluginRunWithCancel();
}

}  // namespace ov
