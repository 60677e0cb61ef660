// The editor inside a host's window: building it, one edit from the host's photograph to the rendered TIFF, and
// the clean-up after the edit ends either way.
#include "extension/PhotoEditingViewController.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QVBoxLayout>

#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "foundation/OVLocalization.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVExtensionBuild.h"
#include "services/OVTrace.h"
#include "shell/OVExportOptionsView.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVProgress.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"

namespace ov {

// Runs the editor inside a host's window for one photograph at a time. The view borrows the
// central widget of the main window controller's window, and a start attaches a document for the
// host's path to that controller. Finishing renders through the document and answers through the
// completion; finishing and cancelling both lead to the clean-up, which closes the document, gives
// the widget back and lets the controller go. The next start then builds the editor again. Blocks
// that run later hold QPointers, because the view or the document may be gone by then.
OVAdjustmentData OVExtensionAdjustmentData() {
    const std::string text = kOVExtensionAdjustmentText;
    // The data is the characters of the text alone, without a terminating zero.
    return {kOVExtensionAdjustmentFormat, kOVExtensionAdjustmentVersion,
            std::vector<uint8_t>(text.begin(), text.end())};
}

namespace {

OVDocumentController* sharedController() {
    // The extension has no application around it: the first editor makes the shared controller, and the engine's
    // undo registrations go to the document that controller calls current.
    if (!OVDocumentController::sharedDocumentController()) new OVDocumentController(qApp);
    // The provider looks up the controller and its current document each time it is asked, so it
    // follows a change of document and gives none when there is no document.
    OVLayerCoordinator::sharedCoordinator()->setUndoManagerProvider([]() -> std::shared_ptr<OVUndoManager> {
        OVDocumentController* c = OVDocumentController::sharedDocumentController();
        OVDocument* d = c ? c->currentDocument() : nullptr;
        return d ? d->undoManager() : nullptr;
    });
    return OVDocumentController::sharedDocumentController();
}

}  // namespace

PhotoEditingViewController::PhotoEditingViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("PhotoEditingViewController");
    OVSetExtensionBuild(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    containerView_ = new QWidget(this);
    containerView_->setObjectName("containerView");
    layout->addWidget(containerView_);
    // viewDidLoad adds the editor's content through containerView_->layout(), so this layout has
    // to exist before that call.
    auto* containerLayout = new QVBoxLayout(containerView_);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    viewDidLoad();
}

// Cleans up directly and not through a queued block, which would find its QPointer to this view
// already null and do nothing. The child widgets still exist here, since QWidget's destructor
// deletes them later.
PhotoEditingViewController::~PhotoEditingViewController() { clearContentOnMainThread(); }

// Runs from the constructor, and from a start that finds the controller released by an earlier
// clean-up. When there is no controller, mainWindowController_ stays null.
void PhotoEditingViewController::viewDidLoad() {
    OVMainWindowController* controller = sharedController()->mainWindowController();
    if (!controller) return;
    mainWindowController_ = controller;
    connect(controller, &OVMainWindowController::loadFailureAcknowledged, this,
            &PhotoEditingViewController::photoCouldNotBeOpened);
    // The editor's window never reaches the screen, whoever asks it to show.
    QMainWindow* window = controller->editingWindow();
    window->setAttribute(Qt::WA_DontShowOnScreen, true);
    // takeCentralWidget hands ownership to the caller; setParent below passes it on to the
    // container.
    QWidget* content = window->takeCentralWidget();
    editorContent_ = content;
    if (content) {
        content->setParent(containerView_);
        containerView_->layout()->addWidget(content);  // pinned to all four edges
        // Changing a widget's parent hides it, so it must be shown explicitly.
        content->show();
    }
    hideWindow();
}

void PhotoEditingViewController::hideWindow() {
    if (!mainWindowController_) return;
    if (QWidget* window = mainWindowController_->window(); window && window->isVisible()) window->close();
}

// Asking is enough to create a document; use hasDocument to test for one. The QPointer becomes
// null by itself if the document is deleted elsewhere, and the next call then makes a new one.
OVDocument* PhotoEditingViewController::document() {
    if (!document_) document_ = new OVDocument(sharedController());
    return document_;
}

// Returns a copy of the shared pointer, so the caller's input stays alive when another start
// replaces input_. The clean-up leaves input_ set: having an input does not mean that an edit is
// open.
std::shared_ptr<const OVContentEditingInput> PhotoEditingViewController::input() const {
    std::lock_guard<std::mutex> lock(inputMutex_);
    return input_;
}

void PhotoEditingViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    installUndoActions();
}

// The controller hears of the modifiers before it is offered the key. A key it does not take goes
// to QWidget, which lets it travel on to the parent widget.
void PhotoEditingViewController::keyPressEvent(QKeyEvent* event) {
    if (mainWindowController_) {
        mainWindowController_->flagsChanged(event->modifiers(), event->key(), true);
        if (mainWindowController_->keyDown(event)) return;
    }
    QWidget::keyPressEvent(event);
}

void PhotoEditingViewController::keyReleaseEvent(QKeyEvent* event) {
    if (mainWindowController_) {
        mainWindowController_->flagsChanged(event->modifiers(), event->key(), false);
        if (mainWindowController_->keyUp(event)) return;
    }
    QWidget::keyReleaseEvent(event);
}

// Gives null without a document and, unlike document(), never creates one. The raw pointer does
// not keep the manager alive.
OVUndoManager* PhotoEditingViewController::windowWillReturnUndoManager() {
    return document_ ? document_->undoManager().get() : nullptr;
}

// Does nothing while the view is its own top-level window, as there is no host then, or when the
// actions already exist, so repeated show events add no second pair.
void PhotoEditingViewController::installUndoActions() {
    QWidget* host = window();
    if (!host || host == this || undoAction_) return;
    QPointer<PhotoEditingViewController> self(this);
    auto make = [&](const QKeySequence& keys, bool redo) {
        // The host window owns the action, which would therefore outlive this view; the clean-up
        // has to delete it.
        auto* action = new QAction(host);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [self, redo] {
            // Looked up at each trigger, because the document changes from one edit to the next.
            OVUndoManager* undo = self ? self->windowWillReturnUndoManager() : nullptr;
            if (!undo) return;
            if (redo && undo->canRedo()) undo->redo();
            else if (!redo && undo->canUndo()) undo->undo();
        });
        host->addAction(action);
        return action;
    };
    undoAction_ = make(QKeySequence::Undo, false);
    redoAction_ = make(QKeySequence::Redo, true);
}

// Deleting an action also takes it out of the host window. The QPointers are null afterwards, or
// already when the host deleted its children first, so a second call does nothing.
void PhotoEditingViewController::removeUndoActions() {
    delete undoAction_.data();
    delete redoAction_.data();
}

bool PhotoEditingViewController::canHandleAdjustmentData(const OVAdjustmentData&) const {
    // Earlier edits are never resumed: the edit starts from the image the host hands over.
    return false;
}

void PhotoEditingViewController::startContentEditingWithInput(std::shared_ptr<const OVContentEditingInput> input,
                                                              const QImage&) {
    if (!mainWindowController_) viewDidLoad();  // a second edit after the first one ended
    // A start during an open edit ends that edit first. The clean-up also lets the controller go,
    // which is why the editor may have to be built again on the next line.
    if (document_) clearContentOnMainThread();
    if (!mainWindowController_) viewDidLoad();
    OVDocument* doc = document();
    OVError error;
    if (!doc->setURL(input->fullSizeImageURL, &error)) OVLog("%s", error.localizedDescription.c_str());
    // Both windows are set before addWindowController, which starts the loading and its progress
    // display.
    doc->setExtensionWindow(window());
    mainWindowController_->setExtensionMainWindow(window());
    {
        // The lock pairs with the one in input(). The parameter is empty after the move, so its
        // path has to be read before this point.
        std::lock_guard<std::mutex> lock(inputMutex_);
        input_ = std::move(input);
    }
    sharedController()->addDocument(doc);
    // Loads as in the application, with the loading progress over the host's window; a photograph that cannot be
    // read is reported by the editor's load failure.
    doc->addWindowController(mainWindowController_);
    OVTrace("extension-editing-started");
}

// The completion gets either an output or an error and runs on whichever thread ends the edit;
// only the clean-up is moved to the main thread.
void PhotoEditingViewController::finishContentEditingWithCompletionHandler(Completion completion) {
    QPointer<PhotoEditingViewController> self(this);
    QPointer<OVDocument> doc(document_);
    const auto in = input();
    const bool loaded = doc && mainWindowController_ && mainWindowController_->isImageLoaded();
    // Ends the edit once, whichever way it takes, and always clears the content afterwards.
    auto finish = [self, completion](std::shared_ptr<OVContentEditingOutput> output, std::optional<OVError> error) {
        // Logged first, because the error is moved into the completion next.
        if (error) OVLog("The edit could not be finished: %s", error->localizedDescription.c_str());
        if (completion) completion(std::move(output), std::move(error));
        if (OVMainQueue::isMainThread()) {
            if (self) self->clearContentOnMainThread();
        } else {
            // Widgets may be touched on the main thread only. The view is checked when the block
            // runs, as it may have been deleted in the meantime.
            OVMainQueue::async([self] {
                if (self) self->clearContentOnMainThread();
            });
        }
    };
    // Finishing before the photograph has loaded also ends the edit: finish clears the content
    // after reporting, so the host has to start again.
    if (!in || !loaded) {
        finish(nullptr, OVError(kOVErrorDomainCrestel, -1,
                                OVSLocalization::localizedStringForKey("The photograph is not loaded yet.",
                                                                       "The photograph is not loaded yet.")));
        return;
    }
    globalQueueAsync([doc, in, finish] {
        auto output = std::make_shared<OVContentEditingOutput>(*in);
        const OVAdjustmentData adjustment = OVExtensionAdjustmentData();
        // The document can be deleted between queuing this block and running it.
        if (!doc) {
            finish(nullptr, OVError(kOVErrorDomainCrestel, -1, "The edit was closed before it could be finished."));
            return;
        }
        OVImageRef source = doc->layerController()->image();
        // Default properties stand in when there is no source image or it carries none.
        const OVImageProperties properties =
            source ? source->imageProperties().value_or(OVImageProperties()) : OVImageProperties();
        doc->generateImageForExport(
            [output, adjustment, properties, finish](OVCGImageRef image) {
                output->adjustmentData = adjustment;
                // Encoded in memory and moved into place in one step: the host never reads half a file.
                OVError error;
                if (!image ||
                    !OVWriteExportImage(*image, output->renderedContentURL, kUTTypeTIFF, properties, &error)) {
                    // The output is withheld on failure, so the host gets no adjustment data for a
                    // picture that was not written. Without an image the writer never ran and
                    // error is still empty, hence the separate message.
                    finish(nullptr,
                           image ? error : OVError(kOVErrorDomainCrestel, -1, "The picture could not be rendered."));
                    return;
                }
                OVTrace("extension-rendered-content-written");
                finish(output, std::nullopt);
            },
            false, [finish](const OVError& error) { finish(nullptr, error); });
    });
}

void PhotoEditingViewController::cancelContentEditing() {
    if (QWidget* host = window(); host && OVProgress::isProgressActive(host)) {
        QPointer<QWidget> target(host);
        // Asked again inside the block, because the progress may have ended or the window may have
        // gone since it was queued.
        OVMainQueue::async([target] {
            if (target && OVProgress::isProgressActive(target)) OVProgress::endProgressForWindow(target);
        });
    }
    clearContent();
}

void PhotoEditingViewController::clearContent() {
    if (OVMainQueue::isMainThread()) {
        clearContentOnMainThread();
        return;
    }
    QPointer<PhotoEditingViewController> self(this);
    OVMainQueue::async([self] {
        if (self) self->clearContentOnMainThread();
    });
}

// Each part checks its own pointer, so repeated calls are harmless: when the destructor follows a
// cancel, document_ and mainWindowController_ are already null and only the removal of the undo
// actions runs again.
void PhotoEditingViewController::clearContentOnMainThread() {
    OVDocumentController* controller = OVDocumentController::sharedDocumentController();
    if (OVDocument* doc = document_) {
        if (controller) controller->removeDocument(doc);
        if (mainWindowController_) doc->removeWindowController(mainWindowController_);
        doc->close();  // deletes the temporary copy of the photograph
        document_ = nullptr;
    }
    removeUndoActions();
    if (!mainWindowController_) return;
    // The content goes back into the editor's window, which is deleted with its controller.
    if (editorContent_) {
        // Has to happen before the controller is let go; otherwise the old content would stay in
        // the container and the next viewDidLoad would add new content beside it.
        containerView_->layout()->removeWidget(editorContent_);
        mainWindowController_->editingWindow()->setCentralWidget(editorContent_);
    }
    mainWindowController_->setExtensionMainWindow(nullptr);
    // When the shared controller still holds this window controller, the release goes through it;
    // a window controller it does not hold is discarded directly.
    if (controller && controller->hasMainWindowController() &&
        controller->mainWindowController() == mainWindowController_.data())
        controller->releaseMainWindowController();
    else mainWindowController_->discard();
    // Null tells the next start to build the editor again.
    mainWindowController_ = nullptr;
}

}  // namespace ov
