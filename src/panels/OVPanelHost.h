// What the panels need of the editing window and its open document. The panels never include the shell: the
// main window controller implements this interface and registers itself as the shared host.
#pragma once
#include <functional>
#include <memory>

class QWidget;

namespace ov {

class OVLayerController;
class OVUndoManager;

// The window posts this (no object) after each change of its editing action state; the vignette cell listens.
inline constexpr const char* OVOverlayChangedNotification = "OVOverlayChangedNotification";

class OVPanelHost {
public:
    virtual ~OVPanelHost() = default;

    // The open document's layer controller and undo manager; empty / null when no document is shown.
    virtual std::shared_ptr<OVLayerController> currentLayerController() const = 0;
    virtual OVUndoManager* currentUndoManager() const = 0;

    // The editing window, parent of the panels' sheets and alerts (null: the panel's own window).
    virtual QWidget* mainWindow() const { return nullptr; }
    // False while the gradient tool is on: mask commands are off then.
    virtual bool canEditMask() const { return true; }
    // True while the gradient tool's overlay is shown over the picture.
    virtual bool isOverlayActive() const { return false; }
    // Centre picking: the callback receives the next clicked point relative to the picture (0..1 each), or
    // (-1, -1) when the pick is abandoned; an empty callback cancels a pending pick.
    using OVCenterPickCallback = std::function<void(double x, double y)>;
    virtual void pickCenterWithCallback(OVCenterPickCallback callback) {}
    virtual bool hasPendingCenterPick() const { return false; }

    // The host of the running program (null until the main window registers itself).
    static OVPanelHost* shared();
    static void setShared(OVPanelHost* host);
};

}  // namespace ov
