// OVDocumentController: the application's one controller of documents. It sets the application up at launch,
// owns the single main window controller and keeps exactly one document open at a time: every path that opens
// something (the command line, the Open panel, Open Recent, the open screen, a launch without a file, plug-in
// mode) ends in the delayed show step, which shows the document and closes all others. It also carries the
// windowless plug-in road: apply a named preset to the image the program was started with, write the result
// and quit without a window.
#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/OVError.h"
#include "foundation/OVQueue.h"

class QAction;
class QFileDialog;
class QWidget;

namespace ov {

class OVPreset;
using OVPresetPtr = std::shared_ptr<OVPreset>;

class OVDocument;
class OVMainWindowController;

// User-defaults flag: show the open screen at launch instead of reopening the newest recent image.
inline constexpr const char* kShouldOpenCustomOpenDialog = "kShouldOpenCustomOpenDialog";

class OVDocumentController : public QObject {
    Q_OBJECT
public:
    // Who asked for the Open panel: a button, a menu item or this controller run the panel; anything else (the
    // open screen) asks for the untitled-document path instead.
    enum class Sender { Button, MenuItem, Controller, Other };
    using OpenCompletion = std::function<void(OVDocument* document, bool alreadyOpen, std::optional<OVError> error)>;
    // Runs the open screen: a path, or none with `canceled` set or not (then the Open panel is wanted).
    using OpenWindowRunner = std::function<std::optional<std::string>(bool* canceled)>;

    // The controller of the running program (the first one made); null before.
    static OVDocumentController* sharedDocumentController();
    explicit OVDocumentController(QObject* parent = nullptr);
    ~OVDocumentController() override;

    // ---- Launch ----
    void applicationWillFinishLaunching();
    // After launch: with files handed over they are opened; otherwise the untitled-document path runs.
    void applicationDidFinishLaunching(const std::vector<std::string>& handedOverFiles);
    // Closing the window does not quit by itself; the controller decides (see windowDidClose).
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    void applicationOpenFiles(const std::vector<std::string>& paths);
    void continueOpeFiles(const std::vector<std::string>& paths);

    // ---- Documents ----
    const std::vector<OVDocument*>& documents() const { return documents_; }
    void addDocument(OVDocument* document);
    void removeDocument(OVDocument* document);
    // The document shown in the editing window.
    OVDocument* currentDocument() const;
    // Made on first access.
    OVMainWindowController* mainWindowController();
    bool hasMainWindowController() const { return mainWindowController_ != nullptr; }
    void releaseMainWindowController();

    OVDocument* makeUntitledDocumentOfType(const QString& type, OVError* error);
    OVDocument* openUntitledDocumentAndDisplay(bool display, OVError* error);
    void newDocument();
    // The open screen and what its answer asks for (a file, the Open panel, or, with nothing open, the end).
    void runOpenScreen();
    // A document is open or about to be shown, or the editing window is up.
    bool isShowingSomething() const;
    void openDocument(Sender sender);
    void openDocumentWithContentsOfURL(const std::string& path, bool display, OpenCompletion completion);
    OVDocument* makeDocumentWithContentsOfURL(const std::string& path, const QString& type, OVError* error);
    void openWithURL(const std::string& path);
    // "ImageType" for images, the native type for ".ovd" files (any letter case).
    static QString typeForPath(const std::string& path);

    void showDocumentAndCloseOther(OVDocument* document);
    void showDocument(OVDocument* document);
    OVDocument* lastShowedDocument() const { return lastShowedDocument_; }
    bool hasPendingShow() const { return pendingShow_ != nullptr; }

    // ---- Open Recent ----
    std::vector<std::string> recentDocumentURLs();
    void noteNewRecentDocumentURL(const std::string& path);
    void clearRecentDocuments();
    // Removes the entry of the file that failed (the newest entry when none is named). Plug-in runs leave the
    // list alone.
    void removeLastRecentURL(const std::optional<std::string>& failingPath = std::nullopt);

    // ---- Open panel ----
    bool isOpenPanelPresented() const { return openPanelPresented_; }
    void beginOpenPanel(QFileDialog* panel, const QStringList& types, std::function<void(bool accepted)> completion);
    // The frame the panel gets on a screen of that size: half the screen's height, 1.6 times as wide, centred.
    static QRect openPanelFrameForScreenSize(QSize screen);
    // The name filters of every readable file.
    static QStringList readableTypes();

    // ---- Save-changes sheet ----
    void showSaveChangesSheet();
    // Legacy answer codes: 1 Yes, 0 No, -1 Cancel.
    void alertDidEnd(int returnCode);
    void documentDidSave(bool didSave);
    std::function<void()> saveCallback() const { return saveCallback_; }
    void setSaveCallback(std::function<void()> callback) { saveCallback_ = std::move(callback); }

    // ---- Menus and quitting ----
    bool validateMenuItem(QAction* item);
    void configureHelpMenu();
    void quitApplication();
    void exitApp() { quitApplication(); }
    // Ends the program after asking to save unsaved changes (plug-in mode never asks).
    void terminate();
    // The editing window was closed by the user: the document closes and, with no window left, the program ends.
    void windowDidClose();

    // Replaceable for tests.
    void setOpenWindowRunner(OpenWindowRunner runner) { openWindowRunner_ = std::move(runner); }
    // Ends the program with a status (the default asks the Qt application to exit).
    void setTerminationHandler(std::function<void(int status)> handler) { terminationHandler_ = std::move(handler); }
    // The windowless plug-in road's end: status 0 when the result was written.
    int windowlessStatus() const { return windowlessStatus_; }
    // Ends a plug-in run that cannot go on: the host is told "cancel" and the program ends with status 1.
    void endPluginRunWithCancel();
    // Ends a plug-in run after its result was written or not: the outcome goes to the host once, the document
    // closes and the program ends (status 0 when written, else 1).
    void finishPluginRun(OVDocument* document, bool written);

signals:
    void documentShown(OVDocument* document);
    void recentDocumentsChanged();

private:
    void superOpenDocumentWithContentsOfURL(const std::string& path, bool display, OpenCompletion completion);
    bool runWindowlessRoad(OVDocument* document);
    // The preset of a windowless run: the filter's recorded settings, or the named preset; *refused when a
    // recording is there but cannot be used.
    OVPresetPtr windowlessPreset(bool* refused);
    bool isWindowlessRun() const;
    void prepareMainWindow();
    void end(int status);
    void documentClosed(OVDocument* document);

    std::vector<OVDocument*> documents_;
    OVMainWindowController* mainWindowController_ = nullptr;
    bool openPanelPresented_ = false;
    bool createNewDocument_ = false;
    std::function<void()> saveCallback_;
    std::function<void()> pendingOpenCancel_;  // ends a waiting open's completion when it will not happen
    QPointer<OVDocument> lastShowedDocument_;
    std::shared_ptr<OVDelayedCall> pendingShow_;
    OpenWindowRunner openWindowRunner_;
    std::function<void(int)> terminationHandler_;
    int windowlessStatus_ = -1;
    bool terminating_ = false;
};

}  // namespace ov
