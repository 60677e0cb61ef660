// OVMainWindowController: the controller of the single editing window. This first form builds the window (top
// bar, the picture, the menu bar with tagged items), receives each document in turn and loads its picture
// behind a progress sheet, shows the broken-image alert, and carries undo, redo and the Help items. The panels
// reach the open document through it (OVPanelHost).
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <string>

#include "engine/OVImage.h"
#include "panels/OVPanelHost.h"
#include "shell/OVWindowController.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;

namespace ov {

class OVDocument;
class OVDocumentController;
class OVPicturePreview;
class OVMainWindowController;

// The editing window: its close button asks the controller first, and its size stays put while a progress
// sheet is up.
class OVMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit OVMainWindow(OVMainWindowController* controller);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointer<OVMainWindowController> controller_;
    QSize keptSize_;
};

class OVMainWindowController : public OVWindowController, public OVPanelHost {
    Q_OBJECT
public:
    static constexpr size_t kUndoLevels = 50;

    explicit OVMainWindowController(OVDocumentController* documentController);
    ~OVMainWindowController() override;

    QWidget* window() override;
    OVMainWindow* mainWindow() const { return window_; }
    void setDocument(OVDocument* document) override;
    void showWindow() override;
    // Closes and deletes the window and this controller (a new one is made on the next access).
    void discard();

    // The alert for a file that cannot be opened.
    void showBrokenImageAlertWithImagePath(const std::string& path);

    QMenuBar* mainMenu() const;
    QMenu* fileMenu() const;
    QMenu* openRecentMenu() const;
    QMenu* helpMenu() const;
    QAction* menuItemWithTag(int64_t tag) const;
    bool isGradientModeEnabled() const { return false; }
    bool canEditMask() const { return true; }
    OVPicturePreview* preview() const { return preview_; }
    bool isImageLoaded() const { return imageLoaded_; }

    // OVPanelHost
    std::shared_ptr<OVLayerController> currentLayerController() const override;
    OVUndoManager* currentUndoManager() const override;

    // Commands.
    void doUndo();
    void doRedo();
    void showDesignWorksHelp();
    void showWatchVideoTutorials();
    void showCustomerSupport();
    void onAbout();
    void validateUndoRedo();
    // Enables the items of every menu for the current state.
    void validateMenus();
    void rebuildOpenRecentMenu();

    // The window's close button: true when the window may close.
    void windowShouldClose();
    bool windowCanResize() const;

signals:
    void imageLoaded(bool ok);

private:
    void undoOrRedo(bool redo);
    void buildWindow();
    void buildMenus();
    void loadCompletion(OVImageRef image);
    void updateTitle();
    void openURLAddress(const char* settingKey, const char* fallback);

    QPointer<OVDocumentController> documentController_;
    OVMainWindow* window_ = nullptr;
    OVPicturePreview* preview_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* openRecentMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    std::shared_ptr<OVUndoManager> observedUndo_;
    uint64_t undoObserver_ = 0;
    QPointer<OVDocument> loadingDocument_;
    bool imageLoaded_ = false;
};

}  // namespace ov
