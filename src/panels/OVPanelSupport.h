// What the right-hand panels share: the undo manager and layer controller of the open document, alerts for
// errors, and string conversions.
#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "foundation/OVError.h"

class QWidget;

namespace ov {

class OVLayerController;
class OVUndoManager;

// The open document's undo manager (the panel host's), else the given layer controller's; null without either.
OVUndoManager* OVPanelUndoManager(const std::shared_ptr<OVLayerController>& fallback = nullptr);
// The open document's layer controller (the panel host's), else `fallback`.
std::shared_ptr<OVLayerController> OVPanelLayerController(const std::shared_ptr<OVLayerController>& fallback = nullptr);
// The window sheets and alerts of a panel belong to: the host's editing window, else the panel's own window.
QWidget* OVPanelAlertParent(QWidget* panel);
// A modal alert with the error's text.
void OVPanelShowError(QWidget* panel, const OVError& error);
// A modal question with two buttons; true for the first (`yes`).
bool OVPanelAsk(QWidget* panel, const QString& message, const QString& informative, const QString& yes,
                const QString& no);
// The two above go through these (message boxes by default); tests put recorders in their place. Empty members
// restore the message boxes.
struct OVPanelDialogs {
    std::function<void(QWidget* parent, const OVError& error)> showError;
    std::function<bool(QWidget* parent, const QString& message, const QString& informative, const QString& yes,
                       const QString& no)>
        ask;
};
void OVSetPanelDialogs(OVPanelDialogs dialogs);

inline QString OVQString(const std::string& s) { return QString::fromStdString(s); }
inline std::string OVStdString(const QString& s) { return s.toStdString(); }

}  // namespace ov
