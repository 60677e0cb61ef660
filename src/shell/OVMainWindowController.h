// OVMainWindowController: the controller of the single editing window. It builds the window (top bar with the
// open, export, mode, undo, compare and panel buttons; the picture with its compare views; the right-hand panel;
// the EXIF bar and brush bar at the bottom), binds each document in turn to panels, undo and title (its loading
// behind a progress sheet is OVDocumentLoading's), keeps panels, top bar and compare controls consistent, owns
// undo and redo, runs the editing modes and keys, the menus, export, sharing and sending to other applications.
// The panels reach the open document and the window through it (OVPanelHost).
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controls/OVEventMonitor.h"
#include "controls/OVOverlayWindow.h"
#include "engine/OVImage.h"
#include "foundation/OVObservationSet.h"
#include "imageio/OVCGImage.h"
#include "imageio/OVImageProperties.h"
#include "panels/OVPanelHost.h"
#include "shell/OVEditingModes.h"
#include "shell/OVMenuValidation.h"
#include "shell/OVWindowController.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QStackedWidget;

namespace ov {

class OVAbstractButton;
class OVBrushContextController;
class OVBrushControlController;
class OVButton;
class OVEventMonitor;
class OVDocument;
class OVDocumentController;
class OVDocumentLoading;
class OVExifInfoBarController;
struct OVGradientWork;
class OVCompareAndZoom;
class OVMainMenu;
class OVMask;
class OVMainWindowController;
class OVMainWindowTopBar;
class OVPresetsAdjustController;
class OVPreviewController;
struct OVCanvasEvent;

// Posted (object: the window controller) after every change of the editing action state.
extern const char* const OVOverlayChangedNotificationName;

// The editing window: its close button asks the controller first, its size stays put while a progress sheet is
// up, its keys go to the controller's editing shortcuts, and an overlay shown over it dims it.
class OVMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit OVMainWindow(OVMainWindowController* controller);

    bool dimmed() const { return dimming_.dimmed(); }
    const OVDimming& dimming() const { return dimming_; }
    Q_INVOKABLE void setDimmed(bool dimmed, bool animated);

    // The user-defaults key of the window's frame, kept when the window hides or goes and restored at the next
    // run (the window's frame autosave name is "BexleyMainWindow").
    static constexpr const char* kFrameAutosaveKey = "OVWindowFrame BexleyMainWindow";
    void saveFrame();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPointer<OVMainWindowController> controller_;
    QSize keptSize_;
    OVDimming dimming_{this};
    bool wasShown_ = false;  // a window never shown has no frame of the user's to keep
};

class OVMainWindowController : public OVWindowController, public OVPanelHost, private OVActionStateHost {
    Q_OBJECT
public:
    static constexpr size_t kUndoLevels = 50;

    explicit OVMainWindowController(OVDocumentController* documentController);
    ~OVMainWindowController() override;

    QWidget* window() override;
    OVMainWindow* editingWindow() const { return window_; }
    void setDocument(OVDocument* document) override;
    void showWindow() override;
    // Closes and deletes the window and this controller (a new one is made on the next access).
    void discard();
    // The one-time set-up; a second call changes nothing.
    void awakeFromNib();

    // The host's window that shows the loading progress when the editor runs inside it (extension build).
    QWidget* extensionMainWindow() const;
    void setExtensionMainWindow(QWidget* window);

    // The alert for a file that cannot be opened.
    void showBrokenImageAlertWithImagePath(const std::string& path);
    bool isImageLoaded() const;

    // ---- Child controllers (made on first use) ----
    OVPreviewController* previewController();
    OVExifInfoBarController* exifInfoBarController();
    // The right-hand panel: Presets and Adjust tabs over the layers panel.
    OVPresetsAdjustController* presetsAdjustController();
    QWidget* layersPanel();
    // The brush bar of the mask states and its pop-up (bodies in OVMainWindowControllerBrush.cpp).
    OVBrushControlController* brushControlController();
    OVBrushContextController* brushContextController();

    // ---- Layout ----
    void setRightViewVisible(bool visible, bool animated);
    bool rightBarVisible() const { return rightBarVisible_; }
    void toggleRightView();
    void configureSwitchButton();
    void updateSwitchButton();
    void configureQuickCompareButton();
    QString quickCompareShortcut() const;
    void setGeneralControlButtonsEnabled(bool enabled);
    void setExifViewVisible(bool visible);
    void setBrushViewVisible(bool visible);
    void setLayerControlsEnabled(bool enabled);

    // ---- Compare and zoom ----
    void switchCompare();
    void toggleQuickCompare();
    void toggleDetailedCompare(QObject* sender);
    void setDetailedCompareActive(bool active);
    bool isDetailedCompareActive() const;
    void setDetailedCompareEnabled(bool enabled);
    void setQuickCompareEnabled(bool enabled);
    void setZoomPreviewVisible(bool visible);
    bool isZoomPreviewVisible() const override;
    void toggleZoomPreview();
    void showNavigator(QObject* sender);
    void zoomIn();
    void zoomOut();
    void actualSize();
    void fitToScreen();
    void showClipping();

    // ---- Undo ----
    void validateUndoRedo();
    void doUndo();
    void doRedo();

    // ---- Editing modes and keys ----
    OVActionState actionState() const;
    OVActionState previousActionState() const { return modes_.previousActionState(); }
    void toggleActionState(OVActionState state);
    void configureForActionState(OVActionState state) override;
    void validateActionStateButtons(OVActionState state);
    void toggleMaskControlButton(OVAbstractButton* button, OVActionState state);
    // The state the window is laid out for (set before the preview takes the new state).
    bool specialModeActive() const { return isActionStateSpecial(actionStateBeingShown_); }
    bool isGradientModeEnabled() const;
    void setGradientModeEnabled(bool enabled);
    bool isEraseMaskEnabled() const;
    void setEraseMaskEnabled(bool enabled);
    bool isShowMaskEnabled() const;
    void setShowMaskEnabled(bool enabled);
    void dismissAllBrushPopups();
    void increaseBrushSize();
    void decreaseBrushSize();
    void increaseBrushSoftness();
    void decreaseBrushSoftness();
    // The hue-aware brush: every layer's mask of the document takes the state; the item shows the active mask's.
    void smartEraseSwitch(bool on);
    bool isSmartEraseOn() const;
    // The brush pop-up: below the bar's drop-down button (a click on it closes the pop-up again), or at a point
    // of the window (a right click on the picture); a click outside closes it.
    void showBrushContextMenuFromButton(QWidget* button);
    void showBrushContextControllerAtPoint(QPoint windowPoint, QWidget* dismissingView, bool showArrow);
    void hideBrushContextController() override;
    bool isBrushContextControllerShown() const;
    void clearMask();
    void showMask();
    void invertMask();
    void fillMask();
    bool brushBarVisible() const;
    // True when a key was taken by the editing shortcuts.
    bool keyDown(QKeyEvent* event);
    bool keyUp(QKeyEvent* event);
    void flagsChanged(Qt::KeyboardModifiers modifiers, int key, bool pressed);
    // Brush opacity (0..100) set by the digit keys on the active mask.
    double brushOpacity() const;
    void setBrushOpacity(double percent);
    void onGradientEvent(int event, double value);

    // ---- Menus ----
    QMenuBar* mainMenu() const;
    QMenu* fileMenu() const;
    QMenu* openRecentMenu() const;
    QMenu* helpMenu() const;
    QAction* menuItemWithTag(int64_t tag) const;
    // Enables every menu item for the current state.
    void validateMenus();
    bool validateMenuItem(QAction* item);
    void rebuildOpenRecentMenu();
    static const QStringList& backgroundNames();
    static QString localizedBackgroundName(const QString& name);
    QMenu* makeBackgroundSelectionMenu();
    void createBackgroundSelectionMenu();
    void removeRotationMenuItems();
    void selectBackground(QAction* sender);
    QString backgroundName() const { return backgroundName_; }
    void rotateLeft();
    void rotateRight();
    void rotateBy(int step);
    void copyLayerMask();
    void pasteLayerMask();
    void copyLayerSettings();
    void pasteLayerSettings();
    void duplicateLayer();
    void revertDocument();
    void showPresetsFolder();
    void showCurrentFile();
    void showWelcomeScreen();
    // Flips the Adjust panel's single-view mode; a menu item sender takes the new state.
    void toggleSingleViewMode(QAction* sender);
    void showAcknowledgments();
    void showAppHelp();
    void support();
    void showDesignWorksHelp();
    void showWatchVideoTutorials();
    void showCustomerSupport();
    void onAbout();

    // ---- Export, sharing, sending ----
    void exportImage();
    // Writes the picture; false (after the alert "Image cannot be saved") when it cannot be written.
    bool saveImage(const OVCGImageRef& image, const std::string& path, const std::string& type,
                   const OVImageProperties& properties);
    // Asks for the export file; replaceable so that tests and the end-to-end run can answer without a dialog.
    using ExportPanelRunner = std::function<std::optional<std::string>(QWidget* panelParent, class QFileDialog* panel)>;
    static void setExportPanelRunner(ExportPanelRunner runner);
    // Renders and writes the hand-over file, then calls back with its path (none: nothing was written, the user
    // was told).
    void prepareHandOverFile(std::function<void(std::optional<QString> path)> completion);
    // The chooser of the installed applications that accept the hand-over TIFF, and "E-mail…".
    void share();
    void exportToProgramWithDesktopEntry(const std::optional<QString>& entryPath, int statisticsCode);
    void exportToSiblingApplication(const std::vector<std::string>& identifiers, const char* storeKey,
                                    const char* storeFallback, int statisticsCode);

    // ---- Plug-in mode (bodies in OVMainWindowControllerPlugin.cpp) ----
    bool pluginMode() const { return pluginMode_; }
    void setPluginMode(bool on) { pluginMode_ = on; }
    bool isPhotoshopPlugin() const { return isPhotoshopPlugin_; }
    void setIsPhotoshopPlugin(bool on) { isPhotoshopPlugin_ = on; }
    void applyPlugin();
    void cancelPlugin();
    // The filter's recorded settings (the launch's preset exchange file) put on the picture after it loads; a
    // file that cannot be used is shown in an alert and the picture stays as it came.
    void applyRecordedSettings();
    // The batch window with this application's settings view and per-image rendering (OVMainWindowControllerBatch.cpp).
    void openBatchProcessingWindow();

    // ---- Window delegate ----
    void windowShouldClose();
    bool windowCanResize() const;
    void windowWillClose();

    // ---- Panel host ----
    std::shared_ptr<OVLayerController> currentLayerController() const override;
    OVUndoManager* currentUndoManager() const override;
    QWidget* mainWindow() const override;
    bool canEditMask() const override;
    bool isOverlayActive() const override;
    void pickCenterWithCallback(OVCenterPickCallback callback) override;
    bool hasPendingCenterPick() const override { return static_cast<bool>(centerPickCallback_); }
    void resetCenterPickCallback();

    // ---- Outlets (tests and the end-to-end run find them by object name too) ----
    OVAbstractButton* moveButton() const { return moveButton_; }
    OVAbstractButton* drawButton() const { return drawButton_; }
    OVAbstractButton* eraseButton() const { return eraseButton_; }
    OVAbstractButton* gradientButton() const { return gradientButton_; }
    OVAbstractButton* undoButton() const { return undoButton_; }
    OVAbstractButton* redoButton() const { return redoButton_; }
    OVAbstractButton* quickCompareButton() const { return quickCompareButton_; }
    OVAbstractButton* detailedCompareButton() const { return detailedCompareButton_; }
    OVAbstractButton* zoomPreviewButton() const { return zoomPreviewButton_; }
    OVButton* switchButton() const { return switchButton_; }
    QWidget* brushViewContainer() const { return brushViewContainer_; }
    QWidget* exportLoadContainer() const { return exportLoadContainer_; }
    QWidget* applyCancelContainer() const { return applyCancelContainer_; }
    QWidget* rightViewContainer() const { return rightViewContainer_; }
    QWidget* backgroundView() const { return backgroundView_; }

signals:
    void imageLoaded(bool ok);
    // The alert of a picture that could not be opened has been answered.
    void loadFailureAcknowledged();
    void imageSaved(const QString& path, bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class OVMainWindow;
    // OVActionStateHost
    OVActionState currentActionState() const override;
    void setCurrentActionState(OVActionState state) override;
    void discardPendingGradient() override;
    OVUndoManager* actionStateUndoManager() const override { return currentUndoManager(); }
    void postOverlayChanged() override;

    // The active layer's mask, if any.
    static std::shared_ptr<OVMask> activeMask();
    void buildWindow();
    void setUpBrushBar();
    // Takes the top bar's buttons and connects them to the commands.
    void buildTopBar(OVMainWindowTopBar* bar);
    void buildMenus();
    void wirePreviewCallbacks(OVPreviewController* preview);
    // The document loading with the window's parts of a document's hand-over and load.
    void makeDocumentLoading();
    // Binds the window to the document (none: unbinds it): panels, undo, compare, action state, title, menus.
    void attachDocument(OVDocument* document);
    // The document's picture has loaded: its top layer active, recorded settings applied, zoom range shown.
    void showLoadedDocument(OVDocument* document);
    void updateTitle();
    void openURLAddress(const char* settingKey, const char* fallback);
    void undoOrRedo(bool redo);
    void drawCallback(char phase, double x, double y, double scale, double pressure);
    void gradientCallback(double tilt, double length, double x, double y);
    void backgroundClick(const OVCanvasEvent& event, bool insidePreview);
    OVMenuSituation menuSituation(QAction* item) const;
    // Trace lines with the screen positions of the widgets an end-to-end run clicks.
    void traceLayout();
    // The information bar for the current picture, its size as the picture is turned now.
    void presentImageInfo();
    // A message in the bottom bar that goes away by itself.
    void showStatusMessage(const QString& text);
    // Writes the hand-over file and gives it to `launch`, which calls back whether an application took it and
    // the reason when not; a failure is told in an alert naming the file.
    void handOver(std::function<void(const QString& file, std::function<void(bool, const QString&)> taken)> launch,
                  std::function<void()> onTaken);
    void removeUnclaimedHandOverFiles();

public:
    // Send To as it opens: Lightroom and Photoshop only where their entries exist, then the installed image
    // editors (desktop category Graphics) that accept TIFF.
    void refreshSendToMenu();

private:
    QPointer<OVDocumentController> documentController_;
    OVMainWindow* window_ = nullptr;
    bool isAlreadyLoaded_ = false;
    bool pluginMode_ = false;
    bool isPhotoshopPlugin_ = false;
    bool pluginRunEnding_ = false;  // Apply or Cancel has begun; later presses do nothing
    bool rightBarVisible_ = true;
    OVActionStateMachine modes_{this};
    OVPanelHost::OVCenterPickCallback centerPickCallback_;
    QString backgroundName_;
    bool gradientMode_ = false;
    bool eraseMask_ = false;
    bool showMask_ = false;
    double gradientOpacity_ = 100;
    std::shared_ptr<OVGradientWork> gradientWork_;
    OVActionState actionStateBeingShown_ = OVActionStateMove;

    // Compare and zoom, made with the top bar's buttons.
    std::unique_ptr<OVCompareAndZoom> compare_;
    // Document hand-over and loading, made first.
    std::unique_ptr<OVDocumentLoading> loading_;

    // Child controllers.
    OVPreviewController* previewController_ = nullptr;
    OVExifInfoBarController* exifInfoBarController_ = nullptr;
    QStringList unclaimedHandOverFiles_;  // written, given to no application: removed with the document
    OVPresetsAdjustController* presetsAdjustController_ = nullptr;
    QPointer<OVBrushControlController> brushControlController_;
    QPointer<OVBrushContextController> brushContextController_;
    QPointer<OVEventMonitor> brushPopupMonitor_;

    // Views.
    OVMainWindowTopBar* topBarView_ = nullptr;
    QWidget* imageViewContainer_ = nullptr;
    QWidget* rightViewContainer_ = nullptr;
    QWidget* brushViewContainer_ = nullptr;
    QWidget* backgroundView_ = nullptr;
    QWidget* brushBarView_ = nullptr;
    QWidget* exportLoadContainer_ = nullptr;
    QWidget* applyCancelContainer_ = nullptr;
    QWidget* modeButtonsContainerView_ = nullptr;
    QWidget* previewCompareContainer_ = nullptr;
    QWidget* previewControlButtonContainer_ = nullptr;
    OVAbstractButton* openFileButton_ = nullptr;
    OVAbstractButton* exportButton_ = nullptr;
    OVAbstractButton* moveButton_ = nullptr;
    OVAbstractButton* drawButton_ = nullptr;
    OVAbstractButton* eraseButton_ = nullptr;
    OVAbstractButton* gradientButton_ = nullptr;
    OVAbstractButton* undoButton_ = nullptr;
    OVAbstractButton* redoButton_ = nullptr;
    OVAbstractButton* quickCompareButton_ = nullptr;
    OVAbstractButton* detailedCompareButton_ = nullptr;
    OVAbstractButton* zoomPreviewButton_ = nullptr;
    OVAbstractButton* shareButton_ = nullptr;
    OVAbstractButton* applyPluginButton_ = nullptr;
    OVAbstractButton* cancelPluginButton_ = nullptr;
    OVAbstractButton* rightPanelToggleButton_ = nullptr;
    OVButton* switchButton_ = nullptr;
    QWidget* gradientApplyBar_ = nullptr;

    // The menu bar, built from the tables in buildMenus.
    OVMainMenu* menus_ = nullptr;

    std::shared_ptr<OVUndoManager> observedUndo_;
    uint64_t undoObserver_ = 0;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
