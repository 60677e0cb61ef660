// Default window-controller behaviour.
#include "shell/OVWindowController.h"

#include <QWidget>

#include "shell/documents/OVDocument.h"

namespace ov {

OVDocument* OVWindowController::document() const { return static_cast<OVDocument*>(document_.data()); }

void OVWindowController::setDocument(OVDocument* document) { document_ = document; }

void OVWindowController::showWindow() {
    if (QWidget* w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void OVWindowController::close() {
    if (QWidget* w = window()) w->hide();
}

}  // namespace ov
