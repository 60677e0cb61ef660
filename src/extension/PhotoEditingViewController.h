// PhotoEditingViewController: the whole editor inside a host program's window. It builds the application's main
// window controller, moves that window's content into its own view (the editor's window is never shown), makes a
// document of the photograph the host hands over, and when the user is done renders the result at full size
// through the document's export path, writes it as a TIFF where the host asks and answers with a fixed
// adjustment-data record. Set up before it, the extension build flag switches the shared classes to their
// extension behaviour.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>
#include <mutex>

#include "extension/OVContentEditing.h"
#include "shell/OVMainWindowController.h"
#include "shell/documents/OVDocument.h"

class QAction;

namespace ov {

// The record returned with every edit; it holds no edit state.
inline constexpr const char* kOVExtensionAdjustmentFormat = "com.orvane.crestion.photoextension";
inline constexpr const char* kOVExtensionAdjustmentVersion = "1.0";
inline constexpr const char* kOVExtensionAdjustmentText = "CrestelExtentionAdjustData";
OVAdjustmentData OVExtensionAdjustmentData();

class PhotoEditingViewController : public QWidget, public OVContentEditingController {
    Q_OBJECT
public:
    // Sets the extension build flag, makes the shared document controller when there is none, and builds the
    // editor into the view.
    explicit PhotoEditingViewController(QWidget* parent = nullptr);
    ~PhotoEditingViewController() override;

    // OVContentEditingController
    bool canHandleAdjustmentData(const OVAdjustmentData& data) const override;
    void startContentEditingWithInput(std::shared_ptr<const OVContentEditingInput> input,
                                      const QImage& placeholderImage) override;
    void finishContentEditingWithCompletionHandler(Completion completion) override;
    void cancelContentEditing() override;
    bool shouldShowCancelConfirmation() const override { return false; }
    OVUndoManager* windowWillReturnUndoManager() override;

    // Keeps the editor's own window off the screen; the editor's content stays in this view.
    void hideWindow();
    // Ends the edit's state: the document leaves the shared controller and is closed (its temporary copy is
    // deleted), and the editor is released. On the main thread; at once when called there.
    void clearContent();

    QWidget* containerView() const { return containerView_; }
    OVMainWindowController* mainWindowController() const { return mainWindowController_; }
    // The document of the photograph; a new, empty one when there is none.
    OVDocument* document();
    bool hasDocument() const { return document_ != nullptr; }
    std::shared_ptr<const OVContentEditingInput> input() const;

signals:
    // The photograph handed over could not be opened and its alert has been answered: the edit cannot go on.
    void photoCouldNotBeOpened();

protected:
    // The host window's Undo and Redo reach the editor once the view is in that window.
    void showEvent(QShowEvent* event) override;
    // The editor's keys (modes, compare, brush opacity) arrive here from its content, as in its own window.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void viewDidLoad();
    void clearContentOnMainThread();
    void installUndoActions();
    void removeUndoActions();

    QPointer<QWidget> containerView_;
    QPointer<OVMainWindowController> mainWindowController_;
    QPointer<QWidget> editorContent_;  // the editor window's content, moved into containerView_
    QPointer<OVDocument> document_;
    mutable std::mutex inputMutex_;
    std::shared_ptr<const OVContentEditingInput> input_;
    QPointer<QAction> undoAction_;
    QPointer<QAction> redoAction_;
};

}  // namespace ov
