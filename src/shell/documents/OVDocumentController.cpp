// The document controller: launch, the one-document rule, the delayed show step, Open Recent, the open panel,
// the save-changes sheet, quitting, and the windowless plug-in road.
#include "shell/documents/OVDocumentController.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVLog.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVAbstractMenu.h"
#include "services/OVExtensionBuild.h"
#include "services/OVLocalServices.h"
#include "services/OVSOpenWindow.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVServiceUtils.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVMenuTags.h"
#include "shell/OVPluginResult.h"
#include "shell/OVRecordedPreset.h"
#include "shell/OVWindowController.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVNativeArchive.h"
#include "shell/documents/OVRecentDocuments.h"

namespace ov {

namespace {

using namespace std::chrono_literals;

// Set by the first controller constructed and cleared when that same one is destroyed, so
// sharedDocumentController() returns null before and after its lifetime. It does not own the
// controller.
OVDocumentController* gShared = nullptr;

OVSPluginModeManager& manager() { return OVSPluginModeManager::sharedManager(); }

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which bytes above 127 become where char is signed.
std::string lowercase(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

OVRecentDocuments recents() { return OVRecentDocuments(OVUserDefaults::standardUserDefaults()); }

// A sheet shown on the window: any visible window-modal child.
bool windowHasSheet(QWidget* window) {
    if (!window) return false;
    // A parented dialog is a child widget and also a window of its own, so the isWindow() test
    // separates sheets from the ordinary widgets laid out inside the window.
    for (QWidget* w : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isWindow() && w->isVisible() && w->windowModality() != Qt::NonModal) return true;
    return false;
}

}  // namespace

OVDocumentController* OVDocumentController::sharedDocumentController() { return gShared; }

OVDocumentController::OVDocumentController(QObject* parent) : QObject(parent) {
    if (!gShared) gShared = this;
    // The open screen offers the recent documents too.
    QPointer<OVDocumentController> self(this);
    // The closure is handed to a static function and may outlive this controller, so it holds a
    // QPointer and answers with an empty list once the controller is gone.
    OVSOpenWindow::setRecentDocumentsProvider(
        [self] { return self ? self->recentDocumentURLs() : std::vector<std::string>(); });
    // Its menu bar gets the Help items that open pages outside the program (the others show over the editing
    // window, which is not up while the screen is).
    OVSOpenWindow::setMenuBarFiller([self](QMenuBar* bar) {
        // (The editing window is made here when it is not yet: it holds the items, hidden until a photo opens.)
        QMenu* help = self ? self->mainWindowController()->helpMenu() : nullptr;
        if (!help) return;
        // The menu is new but the actions put in it are the editing window's own, not copies, so
        // triggering one here runs the same handler. Tags with no item in the Help menu are
        // skipped.
        QMenu* menu = bar->addMenu(help->title());
        for (int64_t tag : {OVMenuTagAppHelp, OVMenuTagSupport, OVMenuTagDesignWorksHelp, OVMenuTagWatchVideoTutorials,
                            OVMenuTagCustomerSupport})
            if (QAction* item = OVMenuItemWithTag(help, tag)) menu->addAction(item);
    });
}

// The delayed show is cancelled first so that it cannot fire during teardown. The documents are
// deleted directly here rather than closed and left to deleteLater().
OVDocumentController::~OVDocumentController() {
    if (pendingShow_) pendingShow_->cancel();
    delete mainWindowController_;
    mainWindowController_ = nullptr;
    for (OVDocument* d : documents_) delete d;
    documents_.clear();
    if (gShared == this) gShared = nullptr;
}

// ---- Launch -------------------------------------------------------------------------------------------------

void OVDocumentController::applicationWillFinishLaunching() {
    OVServiceUtils::setProVersionSuffix("DW");
    std::string buildType = "appstore";
    // The build type stays "appstore" unless ServiceName is present, is a string and is not empty;
    // only then does its lowercased value replace the default.
    if (const OVPlistValue* name = OVServiceUtils::externalProperties().find("ServiceName");
        name && name->isString() && !name->stringValue().empty())
        buildType = lowercase(name->stringValue());
    OVStatistics::startWithBuildType(buildType);
    if (manager().isPluginMode()) OVStatistics::openedInPluginMode();
}

void OVDocumentController::applicationDidFinishLaunching(const std::vector<std::string>& handedOverFiles) {
    OVPushNotification::start(std::string());
    OVLaunchTab::start();
    // A window controller built before this point is brought up to date here; one built later gets
    // its Help items in mainWindowController(). Doing both is harmless, since configureHelpMenu()
    // returns when the items exist.
    if (mainWindowController_) configureHelpMenu();
    // A plug-in run ignores the handed-over files and takes its picture from the plug-in manager,
    // by way of makeUntitledDocumentOfType().
    if (!manager().isPluginMode() && !handedOverFiles.empty()) applicationOpenFiles(handedOverFiles);
    else openUntitledDocumentAndDisplay(true, nullptr);
}

void OVDocumentController::applicationOpenFiles(const std::vector<std::string>& paths) {
    if (OVSOpenWindow::isShown()) OVSOpenWindow::close();
    if (manager().isPluginMode()) {
        openUntitledDocumentAndDisplay(true, nullptr);
        return;
    }
    QPointer<OVDocumentController> self(this);
    // The files are opened from a later turn of the main queue, not inside this call, so the
    // checks in continueOpeFiles() see the state of that later moment.
    OVMainQueue::async([self, paths] {
        if (self) self->continueOpeFiles(paths);
    });
}

void OVDocumentController::continueOpeFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // While a modal widget or a sheet on the main window is up, the request is dropped, not
    // queued.
    if (QApplication::activeModalWidget()) return;
    if (mainWindowController_ && windowHasSheet(mainWindowController_->window())) return;
    // One document is shown at a time, so the first path is used and the rest of the list is
    // ignored.
    const std::string first = paths.front();
    OVDocument* shown = mainWindowController_ ? mainWindowController_->document() : nullptr;
    if (!shown || !shown->hasUnautosavedChanges()) {
        openWithURL(first);
        return;
    }
    // The open is parked here while the sheet asks. alertDidEnd() runs it when the changes are
    // discarded, documentDidSave() when they were saved.
    saveCallback_ = [this, first] { openWithURL(first); };
    showSaveChangesSheet();
}

// ---- Documents ----------------------------------------------------------------------------------------------

void OVDocumentController::addDocument(OVDocument* document) {
    // Ignoring a document already in the list also keeps its signals from being connected twice,
    // which would run documentClosed() twice for one close.
    if (!document || std::find(documents_.begin(), documents_.end(), document) != documents_.end()) return;
    documents_.push_back(document);
    connect(document, &OVDocument::documentClosed, this, [this, document] { documentClosed(document); });
    connect(document, &OVDocument::saved, this, [this](const QString& path) {
        if (!manager().isPluginMode()) noteNewRecentDocumentURL(path.toStdString());
    });
}

void OVDocumentController::removeDocument(OVDocument* document) {
    documents_.erase(std::remove(documents_.begin(), documents_.end(), document), documents_.end());
}

// This runs inside a signal the document itself emits, so it must not delete the sender on the
// spot; deleteLater() waits for the event loop. It also shrinks documents_, which is why loops
// that close documents walk a copy of the list.
void OVDocumentController::documentClosed(OVDocument* document) {
    removeDocument(document);
    if (lastShowedDocument_ == document) lastShowedDocument_ = nullptr;
    document->deleteLater();
}

OVDocument* OVDocumentController::currentDocument() const {
    // In a host's window the editor's window is never key: the document the extension added is the current one.
    if (OVIsExtensionBuild()) return documents_.empty() ? nullptr : documents_.front();
    return mainWindowController_ ? mainWindowController_->document() : nullptr;
}

// Builds the window controller on first use. The member is assigned before configureHelpMenu() is
// called because that method calls back into this one; without the assignment the two would
// recurse without end.
OVMainWindowController* OVDocumentController::mainWindowController() {
    if (!mainWindowController_) {
        mainWindowController_ = new OVMainWindowController(this);
        configureHelpMenu();
    }
    return mainWindowController_;
}

// The member is cleared before the old controller is detached and discarded, so a call to
// mainWindowController() from then on builds a new one instead of returning the one being thrown
// away.
void OVDocumentController::releaseMainWindowController() {
    if (!mainWindowController_) return;
    OVMainWindowController* old = mainWindowController_;
    mainWindowController_ = nullptr;
    if (OVDocument* d = old->document()) d->removeWindowController(old);
    old->discard();
}

// Decides by the extension alone, ignoring case, and never looks at the contents. Whatever is not
// the native extension counts as an image, including a path with no extension, so unreadable files
// are found out later, when loading.
QString OVDocumentController::typeForPath(const std::string& path) {
    return lowercase(OVPathExtension(path)) == kOVNativeDocumentExtension ? QString(kOVNativeDocumentType)
                                                                          : QString(kOVImageDocumentType);
}

// Returns a document in both outcomes; failure is reported through createNewDocument_, which this
// method sets to true when no picture was loaded. The caller must clear the flag first and read it
// afterwards.
OVDocument* OVDocumentController::makeUntitledDocumentOfType(const QString& type, OVError* error) {
    auto* document = new OVDocument(this);
    document->setFileType(type);
    std::optional<std::string> candidate;
    if (manager().isPluginMode()) {
        candidate = manager().imagePath();
    } else {
        // In an ordinary run the candidate is the front entry of the recent list, so launching or
        // asking for a new document reopens that picture.
        const auto list = recentDocumentURLs();
        if (!list.empty()) candidate = list.front();
    }
    const bool customOpen = OVUserDefaults::standardUserDefaults().boolForKey(kShouldOpenCustomOpenDialog, false);
    // The custom-open setting turns this reopening off in ordinary runs but has no effect on a
    // plug-in run. A candidate with the native extension is not loaded on this road and falls
    // through to the flag below.
    if (candidate && (manager().isPluginMode() || !customOpen) &&
        lowercase(OVPathExtension(*candidate)) != kOVNativeDocumentExtension) {
        if (document->setURL(*candidate, error)) {
            document->setDisplayName(QString::fromStdString(lastComponent(*candidate)));
            return document;
        }
    }
    createNewDocument_ = true;
    return document;
}

// Ends in one of three ways: the last open document is returned if there is one, a document with a
// picture is added and scheduled for showing, or null is returned after the open screen ran or the
// plug-in run was ended.
OVDocument* OVDocumentController::openUntitledDocumentAndDisplay(bool, OVError* error) {
    if (!documents_.empty()) return documents_.back();
    createNewDocument_ = false;
    OVDocument* document = makeUntitledDocumentOfType(kOVNativeDocumentType, error);
    if (!createNewDocument_) {
        addDocument(document);
        showDocumentAndCloseOther(document);
        return document;
    }
    createNewDocument_ = false;
    // This document was never passed to addDocument(), so its closing does not reach
    // documentClosed() and no deleteLater() is pending. That is why it is deleted directly here.
    document->close();
    delete document;
    if (manager().isPluginMode()) {
        // The image a host handed over cannot be read: tell it so and end.
        OVLog("Error: the image of this plug-in run cannot be read: %s", manager().imagePath().value_or("").c_str());
        endPluginRunWithCancel();
        return nullptr;
    }
    runOpenScreen();
    return nullptr;
}

void OVDocumentController::runOpenScreen() {
    bool canceled = false;
    // The result has three meanings: a path means open it, no path without canceled means the user
    // wants the file panel, and no path with canceled means the screen was dismissed. A runner,
    // when set, takes the place of the real screen.
    const std::optional<std::string> url =
        openWindowRunner_ ? openWindowRunner_(&canceled) : OVSOpenWindow::runWithReturnURL(&canceled);
    QPointer<OVDocumentController> self(this);
    if (url) {
        dispatchAfterOnMain(10ms, [self, path = *url] {
            if (self) self->openWithURL(path);
        });
    } else if (!canceled) {
        // The sender must be Controller here. Sender::Other would lead back through
        // openUntitledDocumentAndDisplay() to this screen instead of presenting the panel.
        openDocument(Sender::Controller);
    } else if (!isShowingSomething()) {
        // Closed with nothing open: a program without any window could not be reached again.
        dispatchAfterOnMain(0ms, [self] {
            // The test is repeated when the timer fires, because a file handed over in the
            // meantime may have opened a document, and quitting then would lose it.
            if (self && !self->isShowingSomething()) self->end(0);
        });
    }
}

// A pending show counts as showing something. It covers the half second in which a document was
// accepted but no window is visible yet.
bool OVDocumentController::isShowingSomething() const {
    return !documents_.empty() || pendingShow_ != nullptr ||
           (mainWindowController_ && mainWindowController_->window()->isVisible());
}

void OVDocumentController::newDocument() { openUntitledDocumentAndDisplay(true, nullptr); }

void OVDocumentController::openDocument(Sender sender) {
    // One panel at a time: beginOpenPanel() sets this flag and its finished handler clears it.
    if (openPanelPresented_) return;
    if (sender == Sender::Other) {
        openUntitledDocumentAndDisplay(true, nullptr);
        return;
    }
    // The panel is attached to the main window only if that window is on screen; otherwise it
    // stands alone instead of hanging from a hidden parent.
    QWidget* parent = mainWindowController_ && mainWindowController_->window()->isVisible()
                          ? mainWindowController_->window()
                          : nullptr;
    auto* panel = new QFileDialog(parent, OVLocalized("Open"));
    panel->setObjectName("OVOpenPanel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    if (auto last = OVLastUsedFolder(OVLastOpenFolderKey)) panel->setDirectory(QString::fromStdString(*last));
    QPointer<OVDocumentController> self(this);
    QPointer<QFileDialog> guard(panel);
    // The panel deletes itself on close, so the callback reaches it through a guarded pointer and
    // copies the chosen path into a string before going on.
    beginOpenPanel(panel, readableTypes(), [self, guard](bool accepted) {
        if (!self) return;
        if (accepted && guard && !guard->selectedFiles().isEmpty()) {
            const std::string chosen = guard->selectedFiles().first().toStdString();
            OVRememberUsedFolder(OVLastOpenFolderKey, chosen);
            // This goes through the checking entry point, not openWithURL(), so a document with
            // unsaved changes brings up the sheet before it is replaced.
            self->openDocumentWithContentsOfURL(chosen, true, {});
        } else if (self->documents_.empty()) {
            // Nothing open and nothing chosen: back to the open screen.
            OVMainQueue::async([self] {
                if (self && !self->isShowingSomething()) self->runOpenScreen();
            });
        }
    });
}

void OVDocumentController::openDocumentWithContentsOfURL(const std::string& path, bool display,
                                                         OpenCompletion completion) {
    if (manager().isPluginMode()) return;
    OVSOpenWindow::close();
    // The completion runs exactly once, whichever way the request ends.
    auto once = std::make_shared<bool>(false);
    // The wrapper is copied into both the save and the cancel closure. The shared flag lives on
    // the heap so all copies see the same value, and whichever is called first silences the
    // others.
    OpenCompletion report = [once, completion](OVDocument* d, bool alreadyOpen, std::optional<OVError> e) {
        if (*once) return;
        *once = true;
        if (completion) completion(d, alreadyOpen, std::move(e));
    };
    OVDocument* shown = mainWindowController_ ? mainWindowController_->document() : nullptr;
    if (mainWindowController_ && shown && shown->hasUnautosavedChanges()) {
        // The sheet answers later, so both endings are stored now: saveCallback_ carries the open
        // through, pendingOpenCancel_ reports a cancelled request. alertDidEnd() and
        // documentDidSave() pick between them.
        saveCallback_ = [this, path, display, report] { superOpenDocumentWithContentsOfURL(path, display, report); };
        pendingOpenCancel_ = [report] {
            report(nullptr, false, OVError(kOVErrorDomainCrestel, -128, "The user cancelled opening the file."));
        };
        showSaveChangesSheet();
        return;
    }
    // A window controller without a document is thrown away, so the next document is shown in a
    // newly built one.
    if (!shown) releaseMainWindowController();
    superOpenDocumentWithContentsOfURL(path, display, report);
}

void OVDocumentController::superOpenDocumentWithContentsOfURL(const std::string& path, bool,
                                                              OpenCompletion completion) {
    const QString type = typeForPath(path);
    if (type == kOVNativeDocumentType) {
        std::error_code ec;
        // Paths are compared in canonical form, so a symbolic link or a "../" detour to an open
        // native document is recognised as that document. Images skip this check, and opening the
        // same picture again makes a new document.
        const auto canonical = std::filesystem::weakly_canonical(path, ec);
        for (OVDocument* d : documents_) {
            if (!d->fileURL()) continue;
            std::error_code ec2;
            // An error in resolving either path counts as no match, so the file is opened normally
            // rather than mistaken for another.
            if (std::filesystem::weakly_canonical(*d->fileURL(), ec2) == canonical && !ec && !ec2) {
                if (mainWindowController_ && mainWindowController_->document() == d)
                    mainWindowController_->showWindow();
                if (completion) completion(d, true, std::nullopt);
                return;
            }
        }
    }
    OVError error;
    OVDocument* document = makeDocumentWithContentsOfURL(path, type, &error);
    if (!document) {
        if (completion) completion(nullptr, false, error);
        return;
    }
    // The show was already scheduled while the document was being made, but it runs from a timer
    // on the main queue, so the document is in documents_ by the time it is shown.
    addDocument(document);
    if (completion) completion(document, false, std::nullopt);
}

// The type argument only picks the loader: setURL() for an image, readFromURL() for a native
// document. The document's own file type is native either way. On failure the document is gone and
// the alert already requested, so callers need only pass the error on.
OVDocument* OVDocumentController::makeDocumentWithContentsOfURL(const std::string& path, const QString& type,
                                                                OVError* error) {
    OVDocument* document = new OVDocument(this);
    document->setFileType(kOVNativeDocumentType);
    bool ok = false;
    if (type == kOVImageDocumentType) {
        ok = document->setURL(path, error);
        if (ok) {
            document->setDisplayName(QString::fromStdString(lastComponent(path)));
            if (!manager().isPluginMode()) noteNewRecentDocumentURL(path);
        }
    } else {
        ok = document->readFromURL(path, type, error);
        if (ok && !manager().isPluginMode()) noteNewRecentDocumentURL(path);
    }
    if (!ok) {
        // Direct deletion works because the document has not been added to documents_ or connected
        // yet.
        delete document;
        if (!manager().isPluginMode()) removeLastRecentURL(path);
        mainWindowController()->showBrokenImageAlertWithImagePath(path);
        return nullptr;
    }
    showDocumentAndCloseOther(document);
    return document;
}

// Asks nothing about unsaved changes. A caller that may have an edited document open must settle
// that first, as continueOpeFiles() does.
void OVDocumentController::openWithURL(const std::string& path) { superOpenDocumentWithContentsOfURL(path, true, {}); }

// Each request replaces the one still waiting. If A is asked for at 0 ms and B at 200 ms, A's
// timer is cancelled and B is shown at about 700 ms; A stays in documents_ until showDocument()
// closes it along with the others.
void OVDocumentController::showDocumentAndCloseOther(OVDocument* document) {
    if (pendingShow_) pendingShow_->cancel();
    lastShowedDocument_ = document;
    QPointer<OVDocumentController> self(this);
    QPointer<OVDocument> target(document);
    pendingShow_ = dispatchAfterOnMain(500ms, [self, target] {
        if (!self) return;
        // Cleared before showing, so that isShowingSomething() no longer reports a pending show
        // while, or after, this one runs.
        self->pendingShow_.reset();
        if (target) self->showDocument(target);
    });
    prepareMainWindow();
}

// The show step waits half a second while the main window, built on first use, takes a few hundred milliseconds:
// it is built meanwhile, hidden, so the document appears as soon as the wait ends. Nothing else changes: the
// window shows no document and stays hidden until the show step, and a run without a window never builds one.
void OVDocumentController::prepareMainWindow() {
    if (mainWindowController_ || OVIsExtensionBuild() || isWindowlessRun()) return;
    QPointer<OVDocumentController> self(this);
    OVMainQueue::async([self] {
        // All conditions are checked again when the queued step runs: by then the show may have
        // happened or been cancelled by quitting, or the window controller may have been built by
        // another caller.
        if (self && self->pendingShow_ && !self->mainWindowController_ && !self->terminating_)
            self->mainWindowController();
    });
}

// Order matters: the windowless road is tried before anything that would build a window, then the
// picture is checked, and only then is the window shown and handed to the document.
void OVDocumentController::showDocument(OVDocument* document) {
    if (!document || document->isClosed()) return;
    if (runWindowlessRoad(document)) return;
    if (!document->canReadOriginalImage()) {
        OVMainWindowController* mwc = mainWindowController();
        mwc->showBrokenImageAlertWithImagePath(document->filePath());
        document->removeWindowController(mwc);
        const std::string failed = document->filePath();
        document->close();
        removeLastRecentURL(failed);
        // Documents whose show was superseded by this one are not shown either: they close too.
        for (OVDocument* other : std::vector<OVDocument*>(documents_))
            if (other != mwc->document()) other->close();
        return;
    }
    OVMainWindowController* mwc = mainWindowController();
    if (!mwc->window()->isVisible()) mwc->showWindow();
    document->addWindowController(mwc);
    const std::vector<OVDocument*> others = documents_;
    for (OVDocument* other : others) {
        if (other == document) continue;
        // The shared window controller is taken from the other document before that one closes,
        // leaving the window with the new document alone.
        other->removeWindowController(mwc);
        other->close();
    }
    OVTrace("document-shown");
    emit documentShown(document);
}

// ---- Windowless plug-in road --------------------------------------------------------------------------------

bool OVDocumentController::isWindowlessRun() const {
    // True only in plug-in mode, and the owner picks the deciding setting: owner 1 needs automatic
    // processing, owner 0 needs the hidden window. Any other owner gets a window.
    const OVSPluginModeManager& m = manager();
    if (!m.isPluginMode()) return false;
    // The filter's dialog-less run (an action replayed without dialogs): its recorded settings are rendered and
    // applied without a window.
    if (m.pluginOwner() == 1) return m.isProcessAutomatically();
    return m.pluginOwner() == 0 && m.isHideWindow();
}

// A null result needs the refused flag to be understood. Refused means a recording exists but
// cannot be used; null without it means there was no recording for owner 1, or no usable preset
// name, ID or match for owner 0.
OVPresetPtr OVDocumentController::windowlessPreset(bool* refused) {
    OVSPluginModeManager& m = manager();
    *refused = false;
    if (m.pluginOwner() == 1) {
        const OVRecordedPresetRead recorded = OVReadRecordedPreset(m.presetPath().value_or(std::string()));
        if (recorded.present && !recorded.preset) {
            OVLog("Error: the recorded settings cannot be used: %s", recorded.error.c_str());
            *refused = true;
        }
        return recorded.preset;  // none: the picture is applied as it is
    }
    const auto name = m.presetName();
    if (!name) {
        OVLog("Error: Preset name does not specified.");
        return nullptr;
    }
    const auto presetID = m.presetID();
    if (!presetID) {
        OVLog("Error: Preset id does not specified.");
        return nullptr;
    }
    OVPresetPtr preset = OVPresetManager::sharedManager()->presetWithName(*name, *presetID);
    if (!preset) OVLog("Error: Could not find preset with name %s.", name->c_str());
    return preset;
}

// Returns true when this road has taken over the document, even if the run then fails; false sends
// showDocument() on to the ordinary window.
bool OVDocumentController::runWindowlessRoad(OVDocument* document) {
    if (!isWindowlessRun()) return false;
    const bool recorded = manager().pluginOwner() == 1;
    bool refused = false;
    OVPresetPtr preset = windowlessPreset(&refused);
    if (refused) {
        // A recording that cannot be read is an error the host sees, never an unedited "success".
        finishPluginRun(document, false);
        return true;
    }
    // Without a preset, owner 0 falls back to the window, while owner 1 continues and delivers the
    // picture without one.
    if (!preset && !recorded) return false;
    auto controller = document->layerController();
    const auto layers = controller->layers();
    // The preset goes to the front layer, so the road goes on only if that is the sole layer.
    if (layers.size() != 1) {
        OVLog("Error: number of layers at this state should be 1.");
        return false;
    }
    if (preset) OVLayerCoordinator::sharedCoordinator()->applyPreset(preset, layers.front());
    // The parameters are copied by value because the callbacks below run after this method's
    // locals are gone. With no preset, default parameters are what gets recorded.
    const OVPresetParameters applied = preset && preset->parameters() ? *preset->parameters() : OVPresetParameters();
    QPointer<OVDocumentController> self(this);
    QPointer<OVDocument> doc(document);
    // From here the run is a chain: load, render for export, write the result, finish. Each
    // failure ends in finishPluginRun() with false, and the settings are recorded only after the
    // result was written.
    document->load([self, doc, applied](OVImageRef image) {
        if (!self || !doc) return;
        if (!image) {
            OVLog("Error: the image of this plug-in run could not be decoded");
            self->finishPluginRun(doc, false);
            return;
        }
        doc->generateImageForExport(
            [self, doc, applied](OVCGImageRef result) {
                if (!self || !doc) return;
                const bool written = OVWritePluginResult(result, doc->layerController()->image(), nullptr);
                if (written) OVRecordAppliedSettings(applied);
                self->finishPluginRun(doc, written);
            },
            true,
            [self, doc](const OVError& error) {
                OVLog("Error: the result could not be rendered: %s", error.localizedDescription.c_str());
                if (self) self->finishPluginRun(doc, false);
            });
    });
    return true;
}

// The outcome is reported before end(), since end() may stop the event loop. The exit status is 1,
// the same as for a result that was not written.
void OVDocumentController::endPluginRunWithCancel() {
    OVReportPluginOutcome(false);
    end(1);
}

void OVDocumentController::finishPluginRun(OVDocument* document, bool written) {
    // Never "ok" for a result that was not written: the host sees a cancel.
    OVReportPluginOutcome(written);
    windowlessStatus_ = written ? 0 : 1;
    // The document is closed only after the outcome has been reported, and end() comes last
    // because it leaves the event loop.
    if (document) document->close();
    end(windowlessStatus_);
}

// ---- Open Recent --------------------------------------------------------------------------------------------

std::vector<std::string> OVDocumentController::recentDocumentURLs() { return recents().recentDocumentURLs(); }

void OVDocumentController::noteNewRecentDocumentURL(const std::string& path) {
    if (manager().isPluginMode()) return;
    recents().noteNewRecentDocumentURL(path);
    emit recentDocumentsChanged();
}

void OVDocumentController::clearRecentDocuments() {
    recents().clearRecentDocuments();
    emit recentDocumentsChanged();
}

// With a path, removes that entry and signals only if the list really changed. Without one, or
// with an empty one, it drops the front entry instead. Plug-in runs leave the list alone.
void OVDocumentController::removeLastRecentURL(const std::optional<std::string>& failingPath) {
    if (manager().isPluginMode()) return;
    OVRecentDocuments list = recents();
    if (failingPath && !failingPath->empty()) {
        if (list.removeRecentDocumentURL(*failingPath)) emit recentDocumentsChanged();
        return;
    }
    const auto all = list.recentDocumentURLs();
    if (all.empty()) return;
    list.removeRecentDocumentURL(all.front());
    emit recentDocumentsChanged();
}

// ---- Open panel ---------------------------------------------------------------------------------------------

QRect OVDocumentController::openPanelFrameForScreenSize(QSize screen) {
    if (!screen.isValid()) screen = QSize(0, 0);
    const int h = int(std::floor(screen.height() * 0.5));
    const int w = int(std::floor(1.6 * h));
    return QRect(int(std::floor((screen.width() - w) * 0.5)), int(std::floor((screen.height() - h) * 0.5)), w, h);
}

QStringList OVDocumentController::readableTypes() {
    // The set drops extensions that several types share and keeps the list sorted.
    std::set<std::string> extensions;
    for (const auto& info : OVTypeIdentifierTable())
        for (const char* e : info.extensions) extensions.insert(e);
    extensions.insert(kOVNativeDocumentExtension);
    QStringList patterns;
    for (const auto& e : extensions) {
        patterns << QStringLiteral("*.") + QString::fromStdString(e);
        // Both spellings are listed for matching that respects case: "jpg" gives "*.jpg" and
        // "*.JPG". A mixed form such as "Jpg" can still be reached through the second filter,
        // which takes all files.
        patterns << QStringLiteral("*.") + QString::fromStdString(e).toUpper();
    }
    return {OVLocalized("Images and Crestel documents") + QStringLiteral(" (") + patterns.join(' ') + ')',
            OVLocalized("All files") + QStringLiteral(" (*)")};
}

void OVDocumentController::beginOpenPanel(QFileDialog* panel, const QStringList& types,
                                          std::function<void(bool)> completion) {
    if (!panel) return;
    // The exact class is compared, so a subclass of QFileDialog keeps the geometry it came with.
    if (panel->metaObject() == &QFileDialog::staticMetaObject) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect frame = openPanelFrameForScreenSize(screen ? screen->geometry().size() : QSize());
        // The frame was computed as if the screen began at 0, 0; shifting it by the screen's top
        // left corner puts it on the primary screen in a layout with several monitors.
        panel->setGeometry(frame.translated(screen ? screen->geometry().topLeft() : QPoint()));
    }
    panel->setNameFilters(types);
    openPanelPresented_ = true;
    QPointer<OVDocumentController> self(this);
    connect(panel, &QDialog::finished, this, [self, completion](int result) {
        if (!self) return;
        self->openPanelPresented_ = false;
        if (completion) completion(result == QDialog::Accepted);
    });
    // open() returns at once, so the answer arrives through the finished handler connected above,
    // which must be in place first.
    panel->open();
}

// ---- Save-changes sheet -------------------------------------------------------------------------------------

void OVDocumentController::showSaveChangesSheet() {
    QWidget* window = mainWindowController()->window();
    QPointer<OVDocumentController> self(this);
    OVShowSaveChangesAlert(window, [self](int index) {
        // Translates button positions into the codes alertDidEnd() expects: 0 becomes 1 (save), 1
        // becomes 0 (discard), and anything else becomes -1 (cancel).
        if (self) self->alertDidEnd(index == 0 ? 1 : index == 1 ? 0 : -1);
    });
}

void OVDocumentController::alertDidEnd(int returnCode) {
    if (returnCode == 1) {
        QPointer<OVDocumentController> self(this);
        OVMainQueue::async([self] {
            if (!self) return;
            // The document is looked up when the queued step runs, not when the button was
            // pressed. If none is left, the request ends like a failed save, so a waiting open is
            // reported as cancelled.
            OVDocument* document = self->currentDocument();
            if (!document) {
                self->documentDidSave(false);
                return;
            }
            document->saveDocumentWithDelegate([self](bool didSave) {
                if (self) self->documentDidSave(didSave);
            });
        });
    } else if (returnCode == 0) {
        // The callback is moved out and the member emptied before the call, because the callback
        // opens a document and may lead to a new request being stored. A moved-from std::function
        // has no defined content, hence the explicit null.
        auto callback = std::move(saveCallback_);
        saveCallback_ = nullptr;
        pendingOpenCancel_ = nullptr;
        if (callback) callback();
    } else {
        // Cancel: the current document stays; a waiting open ends without a document.
        auto cancel = std::move(pendingOpenCancel_);
        pendingOpenCancel_ = nullptr;
        if (cancel) cancel();
    }
}

// Both stored endings are taken out before either runs, so at most one of them is used and neither
// is left for a later request. A save that failed or was cancelled must not run the callback, or
// the unsaved changes would be lost.
void OVDocumentController::documentDidSave(bool didSave) {
    auto callback = std::move(saveCallback_);
    saveCallback_ = nullptr;
    auto cancel = std::move(pendingOpenCancel_);
    pendingOpenCancel_ = nullptr;
    if (didSave) {
        if (callback) callback();
    } else if (cancel) {
        cancel();
    }
}

// ---- Menus and quitting -------------------------------------------------------------------------------------

bool OVDocumentController::validateMenuItem(QAction* item) {
    if (!item) return false;
    OVMainWindowController* mwc = mainWindowController_;
    QMenu* file = mwc ? mwc->fileMenu() : nullptr;
    const int64_t tag = OVMenuItemTag(item);
    const bool isOpen = tag == OVMenuTagOpen;
    // Open is judged first and on its own: it depends on modal widgets and sheets, not on gradient
    // mode.
    if (isOpen) return !QApplication::activeModalWidget() && !(mwc && windowHasSheet(mwc->window()));
    if (mwc && mwc->isGradientModeEnabled() && file) {
        QMenu* recent = mwc->openRecentMenu();
        bool inFile = false, inRecent = false;
        for (QObject* o : item->associatedObjects()) {
            auto* menu = qobject_cast<QMenu*>(o);
            if (!menu) continue;
            if (menu == recent) inRecent = true;
            // An item counts as part of the File menu if it sits there directly or in a submenu
            // whose own action is in the File menu.
            if (menu == file || (menu->menuAction() && file->actions().contains(menu->menuAction()))) inFile = true;
        }
        // The entry that opens the recent submenu sits in the File menu itself, so it needs its
        // own test to stay enabled in gradient mode.
        if (item == (recent ? recent->menuAction() : nullptr)) inRecent = true;
        if (inFile && !inRecent) return false;
    }
    return true;
}

void OVDocumentController::configureHelpMenu() {
    OVMainWindowController* mwc = mainWindowController();
    QMenu* help = mwc->helpMenu();
    // The presence of one of the added items marks the menu as done, so repeated calls do not add
    // the group twice.
    if (!help || OVMenuItemWithTag(help, OVMenuTagDesignWorksHelp)) return;
    struct Item {
        const char* title;
        int64_t tag;
        void (OVMainWindowController::*action)();
    };
    const Item items[] = {
        {"Design Works Help…", OVMenuTagDesignWorksHelp, &OVMainWindowController::showDesignWorksHelp},
        {"Watch Video Tutorials…", OVMenuTagWatchVideoTutorials, &OVMainWindowController::showWatchVideoTutorials},
        {"Contact Customer Support…", OVMenuTagCustomerSupport, &OVMainWindowController::showCustomerSupport},
    };
    help->addSeparator();
    for (const Item& item : items) {
        auto* action = new QAction(OVLocalized(item.title, ""), help);
        OVSetMenuItemTag(action, item.tag);
        // The connection belongs to this controller, which can outlive the window controller when
        // that one is released, so the target is checked before the call. The method pointer is
        // copied because the items array ends with this function.
        QPointer<OVMainWindowController> target(mwc);
        auto fn = item.action;
        connect(action, &QAction::triggered, this, [target, fn] {
            if (target) (target->*fn)();
        });
        help->addAction(action);
    }
}

void OVDocumentController::quitApplication() {
    // An overlay running modally is closed first, and termination follows 50 ms later from the
    // event loop, once this call has returned.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->inherits("ov::OVOverlayWindow"))
        modal->close();
    QPointer<OVDocumentController> self(this);
    dispatchAfterOnMain(50ms, [self] {
        if (self) self->terminate();
    });
}

void OVDocumentController::terminate() {
    if (terminating_) return;
    OVDocument* document = currentDocument();
    // Only an edited document in an ordinary run is asked about. If the answer is not to close,
    // nothing further happens and the program keeps running.
    if (document && !manager().isPluginMode() && document->isDocumentEdited()) {
        QPointer<OVDocumentController> self(this);
        QPointer<OVDocument> doc(document);
        doc->canCloseDocument([self](bool shouldClose) {
            if (self && shouldClose) self->end(0);
        });
        return;
    }
    end(0);
}

void OVDocumentController::windowDidClose() {
    // A host waits for the outcome: closing the window of a plug-in run is its Cancel.
    if (manager().isPluginMode()) {
        endPluginRunWithCancel();
        return;
    }
    for (OVDocument* d : std::vector<OVDocument*>(documents_)) d->close();
    end(0);
}

// The one exit for every road. The flag turns away nested calls, which closing the documents below
// could otherwise cause.
void OVDocumentController::end(int status) {
    if (terminating_) return;
    terminating_ = true;
    if (pendingShow_) pendingShow_->cancel();
    // Closing deletes every document's temporary copy.
    for (OVDocument* d : std::vector<OVDocument*>(documents_)) d->close();
    // An installed handler receives the status in place of the exit. The flag is reset afterwards
    // because the program goes on, and a later end() must work again.
    if (terminationHandler_) {
        terminationHandler_(status);
        terminating_ = false;
        return;
    }
    // This asks the event loop to return with the status; it does not stop the process here, so
    // the code that called end() still runs to its end.
    QCoreApplication::exit(status);
}

}  // namespace ov
