// The panels' access to the open document and their alerts.
#include "panels/OVPanelSupport.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "engine/OVLayerController.h"
#include "foundation/OVUndoManager.h"
#include "panels/OVPanelHost.h"
#include "services/OVTrace.h"

namespace ov {

// Answers each lookup from the registered host first, and falls back to what the caller passed
// when there is no host or it returns null. Nothing is cached, so a change of document counts from
// the next call. Questions and errors find their parent window the same way, then go to an
// installed replacement or else to a message box that blocks until it is closed.
OVUndoManager* OVPanelUndoManager(const std::shared_ptr<OVLayerController>& fallback) {
    if (OVPanelHost* host = OVPanelHost::shared())
        if (OVUndoManager* undo = host->currentUndoManager()) return undo;
    return fallback ? fallback->undoManager().get() : nullptr;
}

std::shared_ptr<OVLayerController> OVPanelLayerController(const std::shared_ptr<OVLayerController>& fallback) {
    if (OVPanelHost* host = OVPanelHost::shared())
        if (auto controller = host->currentLayerController()) return controller;
    return fallback;
}

QWidget* OVPanelAlertParent(QWidget* panel) {
    if (OVPanelHost* host = OVPanelHost::shared())
        if (QWidget* window = host->mainWindow()) return window;
    return panel ? panel->window() : nullptr;
}

namespace {
OVPanelDialogs& dialogs() {
    // Created on first use, with both members empty, which selects the message boxes.
    static OVPanelDialogs d;
    return d;
}
}  // namespace

// Replaces both members together: passing just ask also drops an earlier showError.
void OVSetPanelDialogs(OVPanelDialogs d) { dialogs() = std::move(d); }

bool OVPanelAsk(QWidget* panel, const QString& message, const QString& informative, const QString& yes,
                const QString& no) {
    OVTrace("panel-question");
    if (dialogs().ask) return dialogs().ask(OVPanelAlertParent(panel), message, informative, yes, no);
    QMessageBox box(OVPanelAlertParent(panel));
    box.setObjectName("ovPanelQuestion");
    box.setText(message);
    box.setInformativeText(informative);
    QPushButton* yesButton = box.addButton(yes, QMessageBox::AcceptRole);
    box.addButton(no, QMessageBox::RejectRole);
    // The Return key answers yes.
    box.setDefaultButton(yesButton);
    box.exec();
    // Escape counts as no, because Qt gives it to the single button with the reject role.
    return box.clickedButton() == yesButton;
}

void OVPanelShowError(QWidget* panel, const OVError& error) {
    OVTrace("panel-alert");
    if (dialogs().showError) return dialogs().showError(OVPanelAlertParent(panel), error);
    QMessageBox box(OVPanelAlertParent(panel));
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(error.localizedDescription));
    box.setStandardButtons(QMessageBox::Ok);
    box.setObjectName("ovPanelAlert");
    box.exec();
}

}  // namespace ov
