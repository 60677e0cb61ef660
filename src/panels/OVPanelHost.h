// What the panels need of the editing window and its open document. The panels never include the shell: the
// main window controller implements this interface and registers itself as the shared host.
#pragma once
#include <memory>

namespace ov {

class OVLayerController;
class OVUndoManager;

class OVPanelHost {
public:
    virtual ~OVPanelHost() = default;

    // The open document's layer controller and undo manager; empty / null when no document is shown.
    virtual std::shared_ptr<OVLayerController> currentLayerController() const = 0;
    virtual OVUndoManager* currentUndoManager() const = 0;

    // The host of the running program (null until the main window registers itself).
    static OVPanelHost* shared();
    static void setShared(OVPanelHost* host);
};

}  // namespace ov
