// The editing window's menu tables and their validation, the background patterns, rotation, the layer commands
// and the commands that only open a window or a place.
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QUrl>
#include <filesystem>

#include "controls/OVBackgroundView.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVLog.h"
#include "foundation/OVUndoManager.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVPresetsAdjustController.h"
#include "panels/bars/OVExifInfoBarController.h"
#include "panels/canvas/OVPreviewController.h"
#include "services/OVAbstractButton.h"
#include "services/OVAbstractMenu.h"
#include "services/OVExtensionBuild.h"
#include "services/OVImages.h"
#include "services/OVLocalServices.h"
#include "services/OVSOpenWindow.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVAuxiliaryWindows.h"
#include "shell/OVMainMenu.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVMenuTags.h"
#include "shell/OVProgress.h"
#include "shell/OVSendTo.h"
#include "shell/OVTipsWindow.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"

namespace ov {

namespace {

// The settings key under which selectBackground stores the chosen pattern's internal name, not its
// translated title, so the choice stays valid when the interface language changes.
constexpr const char* OVBackgroundNameKey = "OVBackgroundNameKey";

}  // namespace

// Builds the rows of the six menus as plain data, hands them to OVMainMenu together with the two
// validation callbacks, and lets it create the Qt menus. window_ must already exist, since its
// menu bar is used here. Commands reach the window through the lambdas below; later code finds
// menus and items again by tag, so a tag changed here must also change where it is looked up.
void OVMainWindowController::buildMenus() {
    // The row lambdas outlive this call and are stored with the menus. The QPointer becomes null
    // when the controller is destroyed, so a command that arrives late does nothing instead of
    // using a dead object.
    QPointer<OVMainWindowController> self(this);
    // Turns a member function without arguments into a row callback that checks the controller is
    // still alive before it calls. Rows that need the item or its new checked state write their
    // own lambda instead.
    auto call = [self](void (OVMainWindowController::*method)()) {
        return [self, method] {
            if (self) (self.data()->*method)();
        };
    };
    // The document is looked up when the command runs, not when the menus are built, so the same
    // rows serve whichever document is current then. Without one the result is null and the
    // callers skip the command.
    auto doc = [self]() -> OVDocument* { return self ? self->document() : nullptr; };
    // Same late lookup as for the document: the result is null when either this window controller
    // or the document controller is gone, and Open and Quit then do nothing.
    auto controller = [self]() -> OVDocumentController* { return self ? self->documentController_.data() : nullptr; };
    using A = OVMenuAction;
    using Row = OVMenuRow;
    // Takes the row by value and returns the marked copy, so a checkable row can be written inline
    // in the tables below.
    auto checkable = [](Row row) {
        row.checkable = true;
        return row;
    };

    // One row of the Send To list for an application of the same family: the program ids to look
    // for, and the settings key and fallback address of its store page. All of it is passed on to
    // exportToSiblingApplication when the row is chosen.
    struct Sibling {
        const char* title;
        OVMenuAction action;
        std::vector<std::string> ids;
        const char* storeKey;
        const char* storeFallback;
        int code;
    };
    // A further application is added by a new entry here; the loop below makes its menu row. Its
    // action must be a value of its own, because validation decides by action and these rows have
    // no tag.
    const Sibling siblings[] = {
        {"Blurwise",
         A::ExportToBlurwise,
         {"com.orvane.blurwisepro", "com.orvane.blurwise"},
         "OVBlurwiseStoreURL",
         "https://www.orvane.com/blurwise",
         9},
        {"Mendly",
         A::ExportToMendly,
         {"com.orvane.mendlypro", "com.orvane.mendly"},
         "OVMendlyStoreURL",
         "https://www.orvane.com/mendly",
         2},
        {"Filterbox",
         A::ExportToFilterbox,
         {"com.orvane.filterboxmacpro", "com.orvane.filterboxmac"},
         "OVFilterboxStoreURL",
         "https://www.orvane.com/filterbox",
         3},
        {"Greyline",
         A::ExportToGreyline,
         {"com.orvane.greylinePro", "com.orvane.greyline"},
         "OVGreylineStoreURL",
         "https://www.orvane.com/greyline",
         43},
    };
    std::vector<Row> sendTo;
    // The entry is captured by value, ids included. The table is a local array that is gone once
    // buildMenus returns, while the lambda runs much later, so a captured reference would dangle.
    for (const Sibling& s : siblings)
        sendTo.push_back({s.title, 0, s.action, {}, [self, s] {
                              if (self) self->exportToSiblingApplication(s.ids, s.storeKey, s.storeFallback, s.code);
                          }});
    sendTo.push_back(Row::separator());
    // Lightroom is looked up again at each click, so an installation made while the window is open
    // is noticed. When none of the three ids is found, an empty optional goes to
    // exportToProgramWithDesktopEntry, which is called all the same. Keep the ids equal to those
    // in menuSituation, which decides whether the row is offered.
    sendTo.push_back(
        {"Lightroom", 0, A::ExportToLightroom, {}, [self] {
             if (!self) return;
             const auto id =
                 OVFindExistingProgramID({"com.adobe.Lightroom5", "com.adobe.Lightroom4", "com.adobe.Lightroom3"});
             self->exportToProgramWithDesktopEntry(id ? OVDesktopEntryForIdentifier(*id) : std::nullopt, 8);
         }});
    // Photoshop has a single id, so its desktop entry is asked for directly. menuSituation asks
    // for the same id to fill photoshopKnown; the two have to stay in step.
    sendTo.push_back({"Photoshop", 0, A::ExportToPhotoshop, {}, [self] {
                          if (self)
                              self->exportToProgramWithDesktopEntry(OVDesktopEntryForIdentifier("com.adobe.Photoshop"),
                                                                    6);
                      }});

    // File. Items kept in plug-in mode carry tags from 2000 to 2999.
    Row openRecent =
        Row::submenu("Open Recent", OVMainMenuTagOpenRecent, {}, call(&OVMainWindowController::rebuildOpenRecentMenu));
    // rebuildOpenRecentMenu makes the rows of this submenu and sets their enabled state itself,
    // for example turning Clear Menu off for an empty list, so the submenu is marked as keeping
    // its own states.
    openRecent.keepsOwnStates = true;
    std::vector<Row> file = {
        {"Open…", OVMenuTagOpen, A::None, QKeySequence::Open,
         [controller] {
             if (auto* c = controller()) c->openDocument(OVDocumentController::Sender::MenuItem);
         }},
        openRecent,
        Row::separator(),
        {"Save", OVMenuTagSave, A::None, QKeySequence::Save,
         [doc] {
             if (auto* d = doc()) d->saveDocument();
         }},
        {"Save As…", OVMenuTagSaveAs, A::None, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
         [doc] {
             if (auto* d = doc()) d->saveDocumentAs();
         }},
        Row::separator(OVMainMenuTagExportAnchor),
        {"Export…", OVMenuTagExport, A::Export, QKeySequence(Qt::CTRL | Qt::Key_E),
         call(&OVMainWindowController::exportImage)},
        // The installed image editors that take TIFF are looked up each time the menu opens.
        Row::submenu("Send To", OVMenuTagSendTo, sendTo, call(&OVMainWindowController::refreshSendToMenu)),
        {"Share…", OVMainMenuTagShare, A::Share, {}, call(&OVMainWindowController::share)},
    };
    // The batch window: not offered to a host's run (untagged, so the plug-in layout hides it with the other
    // File items too) nor in the extension, which has no batch processing.
    if (!OVIsExtensionBuild()) {
        // Read once while the menus are built: the two rows below are hidden or shown for the life
        // of these menus and do not follow a later change of mode.
        const bool hostRun = OVSPluginModeManager::sharedManager().isPluginMode();
        Row batch{"Batch Processing…", 0, A::Other, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
                  call(&OVMainWindowController::openBatchProcessingWindow)};
        batch.objectName = "batchProcessingMenuItem";
        // The row is hidden rather than left out, so the item still exists in a host's run and can
        // be found by its object name. In the extension build it is not created at all.
        batch.hidden = hostRun;
        // Puts the GIMP filter and the desktop entry the bridges look for in the user's folders; a host's run
        // has no use for it.
        Row install{"Install Plug-ins…", OVMainMenuTagInstallPlugins, A::Other, {}, [self] {
                        if (!self) return;
                        // The identifier comes from the settings when one is stored there; the
                        // literal is the value used when the key is missing.
                        OVSPluginsInstallWindow("Crestel DW", "Crestel",
                                                OVUserDefaults::standardUserDefaults().stringForKey(
                                                    "OVApplicationUUID", "6F0B6A1C-5C4E-4E83-9A87-2C3D8F1D2E71"))
                            .startForWindow(self->window_);
                    }};
        install.objectName = "installPluginsMenuItem";
        install.hidden = hostRun;
        // Inserted at this point so that the block lands between Share and the separator before
        // Print. In the extension build nothing is inserted and Print's separator follows Share
        // directly.
        file.insert(file.end(), {Row::separator(), batch, install});
    }
    file.insert(file.end(), {
                                Row::separator(),
                                {"Print…", OVMenuTagPrint, A::None, QKeySequence::Print,
                                 [doc] {
                                     if (auto* d = doc()) d->printDocument();
                                 }},
                                Row::separator(),
                                {"Close", OVMenuTagClose, A::None, QKeySequence::Close,
                                 [self] {
                                     // Goes through QWidget::close, so the window's close event
                                     // still runs and can refuse, just as when the user closes the
                                     // window from its frame.
                                     if (self && self->window_) self->window_->close();
                                 }},
                                {"Quit", OVMenuTagQuit, A::None, QKeySequence::Quit,
                                 [controller] {
                                     if (auto* c = controller()) c->quitApplication();
                                 }},
                            });

    // Edit. Redo takes the desktop's own redo keys too (Ctrl+Y on some).
    Row redo{"Redo", OVMenuTagRedo, A::Redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
             call(&OVMainWindowController::doRedo)};
    redo.desktopKeys = QKeySequence::Redo;
    const std::vector<Row> edit = {
        {"Undo", OVMenuTagUndo, A::Undo, QKeySequence::Undo, call(&OVMainWindowController::doUndo)},
        redo,
        Row::separator(),
        {"Copy Layer Mask", 0, A::CopyLayerMask, {}, call(&OVMainWindowController::copyLayerMask)},
        {"Paste Layer Mask", 0, A::PasteLayerMask, {}, call(&OVMainWindowController::pasteLayerMask)},
        {"Copy Layer Settings", 0, A::CopyLayerSettings, {}, call(&OVMainWindowController::copyLayerSettings)},
        {"Paste Layer Settings", 0, A::PasteLayerSettings, {}, call(&OVMainWindowController::pasteLayerSettings)},
        Row::separator(),
        {"Revert to Original", 0, A::RevertDocument, {}, call(&OVMainWindowController::revertDocument)},
    };

    // Image: the three rotation items come first and together.
    const std::vector<Row> image = {
        {"Rotate Left", OVMainMenuTagFirstRotationItem, A::RotateLeft, QKeySequence(Qt::CTRL | Qt::Key_BracketLeft),
         call(&OVMainWindowController::rotateLeft)},
        {"Rotate Right", 0, A::RotateRight, QKeySequence(Qt::CTRL | Qt::Key_BracketRight),
         call(&OVMainWindowController::rotateRight)},
        Row::separator(),
    };

    // Layer and mask; the brush's size and softness by the keys image editors use.
    const std::vector<Row> layer = {
        {"Duplicate Layer", 0, A::DuplicateLayer, {}, call(&OVMainWindowController::duplicateLayer)},
        Row::separator(),
        {"Show Mask", 0, A::ShowMask, {}, call(&OVMainWindowController::showMask)},
        {"Invert Mask", 0, A::InvertMask, QKeySequence(Qt::CTRL | Qt::Key_I),
         call(&OVMainWindowController::invertMask)},
        {"Clear Mask", 0, A::ClearMask, {}, call(&OVMainWindowController::clearMask)},
        {"Fill Mask", 0, A::FillMask, {}, call(&OVMainWindowController::fillMask)},
        Row::separator(),
        {"Increase Brush Size", OVMenuTagIncreaseBrushSize, A::IncreaseBrushSize, QKeySequence(Qt::Key_BracketRight),
         call(&OVMainWindowController::increaseBrushSize)},
        {"Decrease Brush Size", OVMenuTagDecreaseBrushSize, A::DecreaseBrushSize, QKeySequence(Qt::Key_BracketLeft),
         call(&OVMainWindowController::decreaseBrushSize)},
        {"Increase Brush Softness", OVMenuTagIncreaseBrushSoftness, A::IncreaseBrushSoftness,
         QKeySequence(Qt::SHIFT | Qt::Key_BracketRight), call(&OVMainWindowController::increaseBrushSoftness)},
        {"Decrease Brush Softness", OVMenuTagDecreaseBrushSoftness, A::DecreaseBrushSoftness,
         QKeySequence(Qt::SHIFT | Qt::Key_BracketLeft), call(&OVMainWindowController::decreaseBrushSoftness)},
        checkable({"Smart Erase",
                   OVMenuTagSmartErase,
                   A::SmartErase,
                   {},
                   [self](QAction*, bool on) {
                       // Qt has already switched the action when it is triggered, and the new
                       // state is passed on as it is. The other checkable View rows differ: they
                       // ignore the state and hand over the item or call a plain method.
                       if (self) self->smartEraseSwitch(on);
                   }}),
    };

    // View (menu 6): background (its submenu of patterns is made at set-up, createBackgroundSelectionMenu),
    // split compare, clipping, navigator, zoom.
    const std::vector<Row> view = {
        Row::submenuHolder("Background", OVMainMenuTagBackground),
        checkable({"Split Compare",
                   OVMainMenuTagSplitCompare,
                   A::ToggleDetailedCompare,
                   {},
                   [self](QAction* item, bool) {
                       if (self) self->toggleDetailedCompare(item);
                   }}),
        checkable({"Show Clipping", OVMainMenuTagClipping, A::ShowClipping, QKeySequence(Qt::CTRL | Qt::Key_J),
                   call(&OVMainWindowController::showClipping)}),
        checkable({"Navigator",
                   OVMainMenuTagNavigator,
                   A::ShowNavigator,
                   {},
                   [self](QAction* item, bool) {
                       if (self) self->showNavigator(item);
                   }}),
        checkable({"Single View Mode",
                   OVMenuTagSingleViewMode,
                   A::ToggleSingleViewMode,
                   {},
                   [self](QAction* item, bool) {
                       // The bool is ignored because toggleSingleViewMode flips the panel's own
                       // state and then writes the result back to the item.
                       if (self) self->toggleSingleViewMode(item);
                   }}),
        Row::separator(),
        {"Zoom In", 0, A::ZoomIn, QKeySequence::ZoomIn, call(&OVMainWindowController::zoomIn)},
        {"Zoom Out", 0, A::ZoomOut, QKeySequence::ZoomOut, call(&OVMainWindowController::zoomOut)},
        {"Actual Size", 0, A::ActualSize, QKeySequence(Qt::CTRL | Qt::Key_1),
         call(&OVMainWindowController::actualSize)},
        {"Fit to Screen", 0, A::FitToScreen, QKeySequence(Qt::CTRL | Qt::Key_0),
         call(&OVMainWindowController::fitToScreen)},
    };

    // Help. The product family's help, tutorials and support items are appended by the document controller
    // (configureHelpMenu).
    const std::vector<Row> help = {
        {"Welcome Screen", 0, A::ShowWelcomeScreen, {}, call(&OVMainWindowController::showWelcomeScreen)},
        {"Getting Started", OVMenuTagAppHelp, A::None, QKeySequence::HelpContents,
         call(&OVMainWindowController::showAppHelp)},
        {"Contact Us", OVMenuTagSupport, A::None, {}, call(&OVMainWindowController::support)},
        Row::separator(),
        {"Show Presets Folder", 0, A::ShowPresetsFolder, {}, call(&OVMainWindowController::showPresetsFolder)},
        {"Show Current File", 0, A::ShowCurrentFile, {}, call(&OVMainWindowController::showCurrentFile)},
        Row::separator(),
        {"Acknowledgements",
         OVMenuTagAcknowledgements,
         A::None,
         {},
         call(&OVMainWindowController::showAcknowledgments)},
        {"About Crestel DW", OVMenuTagAbout, A::None, {}, call(&OVMainWindowController::onAbout)},
    };

    // The two callbacks answer whether an entry is enabled: one for plain items, one for the
    // entries that hold a submenu. Both answer no once the controller is gone.
    OVMainMenu::Validation validation;
    validation.item = [self](QAction* item) { return self && self->validateMenuItem(item); };
    // A submenu of the File menu follows the File rule; Open Recent is offered without a document.
    validation.submenu = [self](QMenu* in, QAction* holder) {
        if (!self) return false;
        // canEditMask is false during the gradient mode, so the submenus of File are off then,
        // Open Recent included. Outside that mode Open Recent is enabled without a document, while
        // Send To and Background need one.
        const bool fileSub = in == self->fileMenu() && !self->canEditMask();
        return !fileSub && (holder->menu() == self->openRecentMenu() || self->document() != nullptr);
    };
    // The controller is passed as parent and so owns the menu object. The accessors below test
    // menus_ because they may be called before this line has run.
    menus_ = new OVMainMenu(window_->menuBar(), std::move(validation), this);
    // From here on menus and items can be found by tag. createBackgroundSelectionMenu and
    // removeRotationMenuItems rely on that and return without effect when called earlier.
    menus_->build({
        {"File", OVMainMenuTagFile, file},
        {"Edit", OVMainMenuTagEdit, edit},
        {"Image", OVMainMenuTagRotation, image},
        {"Layer", OVMenuTagLayerMenu, layer},
        {"View", OVMainMenuTagView, view},
        {"Help", OVMainMenuTagHelp, help},
    });
}

QMenuBar* OVMainWindowController::mainMenu() const { return window_ ? window_->menuBar() : nullptr; }
QMenu* OVMainWindowController::fileMenu() const { return menus_ ? menus_->menuWithTag(OVMainMenuTagFile) : nullptr; }
// Returns null until the menus are built; rebuildOpenRecentMenu and the submenu validation both
// use this lookup to recognise the menu.
QMenu* OVMainWindowController::openRecentMenu() const {
    return menus_ ? menus_->menuWithTag(OVMainMenuTagOpenRecent) : nullptr;
}
QMenu* OVMainWindowController::helpMenu() const { return menus_ ? menus_->menuWithTag(OVMainMenuTagHelp) : nullptr; }

// Gives null both before the menus exist and when no item has the tag, so callers must test the
// result.
QAction* OVMainWindowController::menuItemWithTag(int64_t tag) const {
    return menus_ ? menus_->itemWithTag(tag) : nullptr;
}

// Fills Open Recent from scratch out of the document controller's list: one item per path, then a
// separator if there were paths, then Clear Menu. Without a document controller the menu is left
// empty.
void OVMainWindowController::rebuildOpenRecentMenu() {
    QMenu* recent = openRecentMenu();
    if (!recent) return;
    // The items are created with this menu as parent, so QMenu::clear deletes them along with
    // their connections and repeated rebuilding does not pile up old actions.
    recent->clear();
    if (!documentController_) return;
    const auto list = documentController_->recentDocumentURLs();
    // The items may be clicked after the document controller has gone, so their lambdas hold a
    // guarded pointer and test it.
    QPointer<OVDocumentController> controller(documentController_);
    for (const std::string& path : list) {
        // The title is the bare file name. Two files called photo.jpg in different folders
        // therefore look alike, and the full path in the tooltip tells them apart. The lambda
        // opens by its own copy of the path, not by the title.
        auto* action = new QAction(QString::fromStdString(std::filesystem::path(path).filename().string()), recent);
        action->setToolTip(QString::fromStdString(path));
        OVSetMenuItemTag(action, OVMenuTagRecentDocument);
        action->setData(QString::fromStdString(path));
        connect(action, &QAction::triggered, this, [controller, path] {
            if (controller) controller->openDocumentWithContentsOfURL(path, true, {});
        });
        recent->addAction(action);
    }
    if (!list.empty()) recent->addSeparator();
    auto* clear = new QAction(OVLocalized("Clear Menu", "Clear Menu"), recent);
    OVSetMenuItemTag(clear, OVMenuTagClearRecent);
    // Clear Menu is present even with no recent files, but disabled, so the submenu is not blank.
    clear->setEnabled(!list.empty());
    connect(clear, &QAction::triggered, this, [controller] {
        if (controller) controller->clearRecentDocuments();
    });
    recent->addAction(clear);
}

// Collects the window state on which the enabled rules depend into one plain value, so
// OVValidateMenuAction can decide without touching the window. It is taken afresh for each item,
// because inFileMenu depends on where the item sits. The item must not be null.
OVMenuSituation OVMainWindowController::menuSituation(QAction* item) const {
    OVMenuSituation s;
    // A document whose image has not been loaded counts as no document, so image commands stay off
    // until loading is done.
    s.hasDocument = document() != nullptr && isImageLoaded();
    // Either a modal dialog anywhere in the application or a progress display on this window sets
    // the flag.
    s.modalOrSheet = QApplication::activeModalWidget() != nullptr || OVProgress::isProgressActive(window_);
    // In the File menu or one of its submenus.
    QMenu* file = fileMenu();
    // An action knows the widgets it was added to, not its place in the menu tree. A direct File
    // item is matched by its own menu. For Lightroom the menu is Send To, whose menuAction was
    // added to File, so the inner loop matches it. The search goes one level deep; an item in a
    // submenu of a submenu would not be found.
    for (QObject* o : item->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(o);
        if (!menu) continue;
        if (menu == file) s.inFileMenu = true;
        if (QAction* owner = menu->menuAction())
            for (QObject* up : owner->associatedObjects())
                if (up == file) s.inFileMenu = true;
    }
    s.canEditMask = canEditMask();
    s.gradientMode = isGradientModeEnabled();
    // The draw and erase modes count as having the brush bar even when it is not reported visible,
    // so the brush commands follow the mode too.
    s.brushBarVisible = brushBarVisible() || actionState() == OVActionStateDraw || actionState() == OVActionStateErase;
    s.zoomPreviewButtonEnabled = zoomPreviewButton_->buttonEnabled();
    s.detailedCompareButtonEnabled = detailedCompareButton_->buttonEnabled();
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    auto mask = layer ? layer->mask() : nullptr;
    // With no active layer, or a layer without a mask, the flag stays false.
    s.maskDrawing = mask && mask->isDrawing();
    OVUndoManager* undo = currentUndoManager();
    // Without an undo manager both flags are false, which covers the time when nothing is open.
    s.canUndo = undo && undo->canUndo();
    s.canRedo = undo && undo->canRedo();
    s.specialModeActive = specialModeActive();
    s.canPasteMask = OVLayerCoordinator::sharedCoordinator()->canPasteMask();
    s.canPasteParameters = OVLayerCoordinator::sharedCoordinator()->canPasteParameters();
    // One installed version out of the three is enough.
    s.lightroomKnown =
        OVFindExistingProgramID({"com.adobe.Lightroom5", "com.adobe.Lightroom4", "com.adobe.Lightroom3"}).has_value();
    s.photoshopKnown = OVDesktopEntryForIdentifier("com.adobe.Photoshop").has_value();
    return s;
}

// Sets the check mark of the items that have one here, then returns whether the item is enabled.
// Items with an action are judged by OVValidateMenuAction from the collected situation; items with
// the action None are judged by the document controller and the tag rules below.
bool OVMainWindowController::validateMenuItem(QAction* item) {
    const OVMenuAction action = OVMenuItemAction(item);
    // States follow the window whatever the enabled answer.
    if (action == OVMenuAction::ShowClipping) {
        auto controller = currentLayerController();
        // The single check mark stands for two overlays and shows only when both are on: with
        // highlights on and shadows off the item is unchecked.
        item->setChecked(controller && controller->showHighlightsClipping() && controller->showShadowsClipping());
    } else if (action == OVMenuAction::ShowNavigator) {
        item->setChecked(isZoomPreviewVisible());
    } else if (action == OVMenuAction::ToggleSingleViewMode) {
        // Reads the member directly and tests it for null, so the item is simply unchecked while
        // there is no panel.
        item->setChecked(presetsAdjustController_ && presetsAdjustController_->singleViewMode());
    } else if (action == OVMenuAction::SmartErase) {
        item->setChecked(isSmartEraseOn());
    }
    if (action == OVMenuAction::None) {
        // Items of the document controller (open, save, print, quit...).
        bool enabled = documentController_ ? documentController_->validateMenuItem(item) : true;
        const int64_t tag = OVMenuItemTag(item);
        if (tag == OVMenuTagSave || tag == OVMenuTagSaveAs || tag == OVMenuTagPrint) {
            const OVMenuSituation s = menuSituation(item);
            // Saving and printing need a loaded image. Inside the File menu they are also off
            // during the gradient mode, when canEditMask is false, because a gradient is then
            // neither applied nor dropped.
            enabled = enabled && s.hasDocument && !(s.inFileMenu && !s.canEditMask);
        } else if (tag == OVMenuTagClose) {
            enabled = enabled && window_->isVisible();
        }
        return enabled;
    }
    return OVValidateMenuAction(action, menuSituation(item));
}

// Can be called at any time, also before the menus exist. The background submenu calls it each
// time it is about to open.
void OVMainWindowController::validateMenus() {
    if (menus_) menus_->validate();
}

// ---- Backgrounds --------------------------------------------------------------------------------------------

void OVMainWindowController::createBackgroundSelectionMenu() {
    // The View table leaves only an empty holder for this submenu. Without the holder there is
    // nowhere to attach the patterns, so buildMenus has to run first.
    QAction* holder = menuItemWithTag(OVMainMenuTagBackground);
    if (!holder) return;
    QMenu* old = holder->menu();
    QMenu* patterns = makeBackgroundSelectionMenu();
    // In the extension build no menu is made, and the holder keeps whatever it had.
    if (!patterns) return;
    // The menu was made as a child of the window and now moves under the View menu. The flags are
    // passed along because QWidget::setParent without them clears the window flags, and a QMenu
    // without its popup flag would no longer open as a popup.
    patterns->setParent(menus_->menuWithTag(OVMainMenuTagView), patterns->windowFlags());
    holder->setMenu(patterns);
    // This submenu is made after OVMainMenu has built its tables, so it is connected to the
    // validation by hand.
    connect(patterns, &QMenu::aboutToShow, this, &OVMainWindowController::validateMenus);
    // Deleted only after the holder points to the new menu, and from the event loop, so a menu
    // that is still handling an event is not destroyed under it.
    if (old) old->deleteLater();
}

// The names serve as image names, as item data and as the stored setting, and their order is the
// menu order. A new one also needs a title in localizedBackgroundName. back_dark_grey has to stay
// in the list, since selectBackground falls back to it.
const QStringList& OVMainWindowController::backgroundNames() {
    static const QStringList names = {"back_dark_grey", "back_grey", "back_medium_grey", "back_light_grey"};
    return names;
}

QString OVMainWindowController::localizedBackgroundName(const QString& name) {
    static const std::map<QString, const char*> titles = {{"back_dark_grey", "Dark Gray"},
                                                          {"back_grey", "Gray"},
                                                          {"back_medium_grey", "Medium Gray"},
                                                          {"back_light_grey", "Light Gray"}};
    const auto it = titles.find(name);
    // A name without a title is returned unchanged, so the caller still gets a text to show.
    return it == titles.end() ? name : OVLocalized(it->second, it->second);
}

// Makes a new menu with one checkable item per pattern, the current one checked, each with a small
// swatch. The window owns the menu until createBackgroundSelectionMenu moves it.
QMenu* OVMainWindowController::makeBackgroundSelectionMenu() {
    if (OVIsExtensionBuild()) return nullptr;  // the extension offers no background choice
    auto* menu = new QMenu(window_);
    QPointer<OVMainWindowController> self(this);
    for (const QString& name : backgroundNames()) {
        auto* item = new QAction(localizedBackgroundName(name), menu);
        OVSetMenuItemAction(item, OVMenuAction::SelectBackground);
        // The internal name travels in the item's data, which is what selectBackground reads; the
        // visible text is translated and would not do as a key.
        item->setData(name);
        item->setCheckable(true);
        item->setChecked(name == backgroundName_);
        // 40 by 40 device pixels at a ratio of 2 give 20 by 20 logical units, which is why the
        // rectangle painted below is 20 wide and still covers the whole swatch.
        QPixmap swatch(40, 40);
        swatch.setDevicePixelRatio(2);
        {
            const QPixmap pattern = OVImageNamed(name);
            OVParameterAssert(!pattern.isNull());
            // The painter lives in a block of its own so that it has finished before the pixmap is
            // copied into the icon. A new QPixmap has undefined content, and the Source mode
            // replaces that content instead of blending a translucent pattern over it.
            QPainter p(&swatch);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawTiledPixmap(QRectF(0, 0, 20, 20), pattern);
        }
        item->setIcon(QIcon(swatch));
        // The raw item pointer is sound here because the connection belongs to the item and ends
        // with it. The guarded self covers the controller.
        connect(item, &QAction::triggered, this, [self, item] {
            if (self) self->selectBackground(item);
        });
        menu->addAction(item);
    }
    return menu;
}

// Makes a pattern current: resolves the name, stores it, remembers it for menus made later and
// hands it to the background view. With an item the name comes from its data; with null it comes
// from the settings, or is back_dark_grey if none is stored.
void OVMainWindowController::selectBackground(QAction* sender) {
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    QString name = sender ? sender->data().toString()
                          : QString::fromStdString(defaults.stringForKey(OVBackgroundNameKey, "back_dark_grey"));
    // A name from an older or edited settings file that has no pattern falls back to the default.
    if (!backgroundNames().contains(name)) name = QStringLiteral("back_dark_grey");
    // Written after the name was checked, so an unknown stored value is also repaired in the
    // settings: back_blue, say, would be stored as back_dark_grey from then on.
    defaults.setString(name.toStdString(), OVBackgroundNameKey);
    defaults.synchronize();
    backgroundName_ = name;
    // The cast gives null for a missing view or one of another class; the choice is then stored
    // and remembered all the same.
    if (auto* view = qobject_cast<OVBackgroundView*>(backgroundView_)) view->setPatternImageName(name);
    if (QAction* holder = menuItemWithTag(OVMainMenuTagBackground))
        if (QMenu* submenu = holder->menu())
            for (QAction* item : submenu->actions())
                item->setChecked(sender && item->text() == localizedBackgroundName(name));
}

// Takes the rotation block out of its menu. It relies on the order of the Image table: Rotate Left
// carries the tag, and Rotate Right and the separator follow it, which makes the three entries
// removed.
void OVMainWindowController::removeRotationMenuItems() {
    QAction* first = menuItemWithTag(OVMainMenuTagFirstRotationItem);
    if (!first) return;
    for (QObject* owner : first->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(owner);
        if (!menu) continue;
        // A copy of the list is kept because removeAction changes the menu's own list; indexing
        // that one while removing would skip entries. If the item is not found the index is -1 and
        // the loop does not run.
        const QList<QAction*> actions = menu->actions();
        const qsizetype index = actions.indexOf(first);
        // The first rotation item and the two that follow it.
        for (qsizetype k = index; k >= 0 && k < index + 3 && k < actions.size(); ++k) menu->removeAction(actions[k]);
        return;
    }
}

// ---- Rotation -----------------------------------------------------------------------------------------------

void OVMainWindowController::rotateLeft() { rotateBy(-1); }
// The step is +1 here and -1 for a turn to the left; rotateBy handles both.
void OVMainWindowController::rotateRight() { rotateBy(1); }

// Shows the current image's data in the info bar, along with its orientation. It does nothing
// without a layer controller or before that controller has an image.
void OVMainWindowController::presentImageInfo() {
    const auto controller = currentLayerController();
    if (!controller || !controller->image()) return;
    exifInfoBarController()->presentImageData(controller->image(), controller->orientation());
}

void OVMainWindowController::rotateBy(int step) {
    auto controller = currentLayerController();
    if (!controller) return;
    // Works from the present orientation value, so repeated turns add up and no pixels are touched
    // here.
    controller->setOrientation(OVRotatedOrientation(controller->orientation(), step));
}

// ---- Layer commands -----------------------------------------------------------------------------------------

void OVMainWindowController::copyLayerMask() { OVLayerCoordinator::sharedCoordinator()->copyLayerMaskFromLayer(); }
void OVMainWindowController::pasteLayerMask() { OVLayerCoordinator::sharedCoordinator()->pasteLayerMaskIntoLayer(); }
void OVMainWindowController::copyLayerSettings() {
    OVLayerCoordinator::sharedCoordinator()->copyLayerParametersFromLayer();
}
void OVMainWindowController::pasteLayerSettings() {
    OVLayerCoordinator::sharedCoordinator()->pasteLayerParametersIntoLayer();
}

// Does nothing unless there are both a layer controller and an active layer. The active layer is
// passed for both arguments of insertCopiedLayer.
void OVMainWindowController::duplicateLayer() {
    auto controller = currentLayerController();
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    if (controller && layer) controller->insertCopiedLayer(layer, layer);
}

// Brings the document back to its starting state: presets, orientation, parameters and gradient
// handle are reset, the extra layers go, the mask is filled and the move mode is switched on.
void OVMainWindowController::revertDocument() {
    auto controller = currentLayerController();
    if (!controller) return;
    OVLayerCoordinator::sharedCoordinator()->resetAllPresets();
    // 1 is the EXIF value for an image shown as stored, neither turned nor mirrored.
    controller->setOrientation(1);
    controller->resetParameters();
    previewController()->resetGradientView();
    // This is a copy of the layer list, so removing layers from the controller does not disturb
    // the loop.
    const auto layers = controller->layers();
    // Starts at 1 to keep the bottom entry of the list: of three layers, those at index 1 and 2
    // are removed and the one at 0 stays.
    for (size_t i = 1; i < layers.size(); ++i) controller->removeLayer(layers[i]);
    // Comes after the removals, when the extra layers and their masks are out of the document.
    fillMask();
    toggleActionState(OVActionStateMove);
}

// ---- Other commands -----------------------------------------------------------------------------------------

void OVMainWindowController::openURLAddress(const char* settingKey, const char* fallback) {
    // An address stored in the settings under the key wins over the built-in fallback, so a page
    // can be redirected without a change to the code.
    const QString address =
        QString::fromStdString(OVUserDefaults::standardUserDefaults().stringForKey(settingKey, fallback));
    // The desktop's opener is watched to its end: without a browser the address is shown, to be copied.
    QPointer<OVMainWindowController> self(this);
    // The answer arrives later, possibly after the window has closed. The lambda therefore holds
    // the guarded controller and its own copy of the address.
    OVLaunchWatched(QStringLiteral("xdg-open"), {address}, [self, address](bool ok, const QString& reason) {
        // Nothing is shown on success, nor when the window controller has gone and there is no
        // window to show the alert in.
        if (ok || !self) return;
        QMessageBox* box =
            OVShowAlert(self->window_,
                        OVLocalized("The address could not be opened", "The address could not be opened"),
                        reason + QStringLiteral("\n\n") + address, {OVLocalized("OK", "OK")});
        // The address can be selected and copied.
        for (QLabel* label : box->findChildren<QLabel*>()) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        OVTrace("address-not-opened");
    });
}

void OVMainWindowController::toggleSingleViewMode(QAction* sender) {
    OVPresetsAdjustController* panel = presetsAdjustController();
    if (!panel) return;
    panel->setSingleViewMode(!panel->singleViewMode());
    // The mark is taken from the panel after the change, not from the click, so the item shows
    // what the panel really did even if the two were out of step before.
    if (sender) sender->setChecked(panel->singleViewMode());
}

void OVMainWindowController::showAcknowledgments() { OVOverlayWindow::showInWindow<OVAcknowledgementWindow>(window_); }

// This and the other help commands differ only in the settings key and fallback given to
// openURLAddress, which also deals with a failure to open.
void OVMainWindowController::showAppHelp() {
    openURLAddress("OVGettingStartedURL", "https://www.orvane.com/crestel-dw/getting-started");
}

void OVMainWindowController::support() { openURLAddress("OVContactURL", "https://www.orvane.com/contact"); }

void OVMainWindowController::showDesignWorksHelp() {
    openURLAddress("OVDesignWorksHelpURL", "https://www.orvane.com/design-works/help");
}

void OVMainWindowController::showWatchVideoTutorials() {
    openURLAddress("OVVideoTutorialsURL", "https://www.orvane.com/design-works/tutorials");
}

void OVMainWindowController::showCustomerSupport() {
    openURLAddress("OVCustomerSupportURL", "https://www.orvane.com/support");
}

void OVMainWindowController::onAbout() { OVSAboutWindow::showInWindow(window_); }

void OVMainWindowController::showWelcomeScreen() { OVOverlayWindow::showInWindow<OVTipsWindow>(window_); }

void OVMainWindowController::showPresetsFolder() {
    const std::string path = OVPresetManager::sharedManager()->presetsPath();
    // An empty path would give an empty address to open, so the command does nothing then.
    if (!path.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void OVMainWindowController::showCurrentFile() {
    OVDocument* doc = document();
    if (!doc) return;
    // The document's file URL is preferred; the plain file path stands in when there is none. If
    // that is empty too, there is no folder to show and the command ends.
    const std::string path = doc->fileURL() ? *doc->fileURL() : doc->filePath();
    if (path.empty()) return;
    // The file viewer shows the folder holding the file.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
}

}  // namespace ov
