// The editing window's menu bar: its items found by tag, their validation, the background patterns, rotation,
// the layer commands and the commands that only open a window or a place.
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
#include "shell/OVMainWindowController.h"
#include "shell/OVMenuTags.h"
#include "shell/OVProgress.h"
#include "shell/OVSendTo.h"
#include "shell/OVTipsWindow.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"

namespace ov {

namespace {

constexpr const char* OVBackgroundNameKey = "OVBackgroundNameKey";

// Every menu of the bar and their submenus, depth first.
void collectMenus(QMenu* menu, std::vector<QMenu*>& out) {
    if (!menu) return;
    out.push_back(menu);
    for (QAction* a : menu->actions())
        if (a->menu()) collectMenus(a->menu(), out);
}

}  // namespace

void OVMainWindowController::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    QPointer<OVMainWindowController> self(this);
    auto item = [&](QMenu* menu, const char* title, int64_t tag, OVMenuAction action, QKeySequence shortcut,
                    std::function<void()> fn) {
        auto* a = new QAction(OVLocalized(title, title), menu);
        if (tag) OVSetMenuItemTag(a, tag);
        if (action != OVMenuAction::None) OVSetMenuItemAction(a, action);
        if (!shortcut.isEmpty()) a->setShortcut(shortcut);
        QObject::connect(a, &QAction::triggered, this, [fn] { fn(); });
        menu->addAction(a);
        return a;
    };
    auto call = [self](void (OVMainWindowController::*method)()) {
        return [self, method] {
            if (self) (self.data()->*method)();
        };
    };
    auto doc = [self]() -> OVDocument* { return self ? self->document() : nullptr; };
    auto controller = [self]() -> OVDocumentController* { return self ? self->documentController_.data() : nullptr; };
    using A = OVMenuAction;

    // File. Items kept in plug-in mode carry tags from 2000 to 2999.
    fileMenu_ = bar->addMenu(OVLocalized("File", "File"));
    OVSetMenuItemTag(fileMenu_->menuAction(), OVMainMenuTagFile);
    item(fileMenu_, "Open…", OVMenuTagOpen, A::None, QKeySequence::Open, [controller] {
        if (auto* c = controller()) c->openDocument(OVDocumentController::Sender::MenuItem);
    });
    openRecentMenu_ = fileMenu_->addMenu(OVLocalized("Open Recent", "Open Recent"));
    OVSetMenuItemTag(openRecentMenu_->menuAction(), OVMainMenuTagOpenRecent);
    connect(openRecentMenu_, &QMenu::aboutToShow, this, &OVMainWindowController::rebuildOpenRecentMenu);
    fileMenu_->addSeparator();
    item(fileMenu_, "Save", OVMenuTagSave, A::None, QKeySequence::Save, [doc] {
        if (auto* d = doc()) d->saveDocument();
    });
    item(fileMenu_, "Save As…", OVMenuTagSaveAs, A::None, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [doc] {
        if (auto* d = doc()) d->saveDocumentAs();
    });
    QAction* anchor = fileMenu_->addSeparator();
    OVSetMenuItemTag(anchor, OVMainMenuTagExportAnchor);
    item(fileMenu_, "Export…", OVMenuTagExport, A::Export, QKeySequence(Qt::CTRL | Qt::Key_E),
         call(&OVMainWindowController::exportImage));
    sendToMenu_ = fileMenu_->addMenu(OVLocalized("Send To", "Send To"));
    OVSetMenuItemTag(sendToMenu_->menuAction(), OVMenuTagSendTo);
    struct Sibling {
        const char* title;
        OVMenuAction action;
        std::vector<std::string> ids;
        const char* storeKey;
        const char* storeFallback;
        int code;
    };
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
    for (const Sibling& s : siblings)
        item(sendToMenu_, s.title, 0, s.action, {}, [self, s] {
            if (self) self->exportToSiblingApplication(s.ids, s.storeKey, s.storeFallback, s.code);
        });
    sendToMenu_->addSeparator();
    item(sendToMenu_, "Lightroom", 0, A::ExportToLightroom, {}, [self] {
        if (!self) return;
        const auto id =
            OVFindExistingProgramID({"com.adobe.Lightroom5", "com.adobe.Lightroom4", "com.adobe.Lightroom3"});
        self->exportToProgramWithDesktopEntry(id ? OVDesktopEntryForIdentifier(*id) : std::nullopt, 8);
    });
    item(sendToMenu_, "Photoshop", 0, A::ExportToPhotoshop, {}, [self] {
        if (self) self->exportToProgramWithDesktopEntry(OVDesktopEntryForIdentifier("com.adobe.Photoshop"), 6);
    });
    // The installed image editors that take TIFF, looked up each time the menu opens.
    connect(sendToMenu_, &QMenu::aboutToShow, this, &OVMainWindowController::refreshSendToMenu);
    item(fileMenu_, "Share…", OVMainMenuTagShare, A::Share, {}, call(&OVMainWindowController::share));
    // The batch window: not offered to a host's run (untagged, so the plug-in layout hides it with the other
    // File items too) nor in the extension, which has no batch processing.
    if (!OVIsExtensionBuild()) {
        fileMenu_->addSeparator();
        QAction* batch =
            item(fileMenu_, "Batch Processing…", 0, A::Other, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
                 call(&OVMainWindowController::openBatchProcessingWindow));
        batch->setObjectName("batchProcessingMenuItem");
        batch->setVisible(!OVSPluginModeManager::sharedManager().isPluginMode());
        // Puts the GIMP filter and the desktop entry the bridges look for in the user's folders; a host's run
        // has no use for it.
        QAction* install = item(fileMenu_, "Install Plug-ins…", OVMainMenuTagInstallPlugins, A::Other, {}, [self] {
            if (!self) return;
            OVSPluginsInstallWindow("Crestel DW", "Crestel",
                                    OVUserDefaults::standardUserDefaults().stringForKey(
                                        "OVApplicationUUID", "6F0B6A1C-5C4E-4E83-9A87-2C3D8F1D2E71"))
                .startForWindow(self->window_);
        });
        install->setObjectName("installPluginsMenuItem");
        install->setVisible(!OVSPluginModeManager::sharedManager().isPluginMode());
    }
    fileMenu_->addSeparator();
    item(fileMenu_, "Print…", OVMenuTagPrint, A::None, QKeySequence::Print, [doc] {
        if (auto* d = doc()) d->printDocument();
    });
    fileMenu_->addSeparator();
    item(fileMenu_, "Close", OVMenuTagClose, A::None, QKeySequence::Close, [self] {
        if (self && self->window_) self->window_->close();
    });
    item(fileMenu_, "Quit", OVMenuTagQuit, A::None, QKeySequence::Quit, [controller] {
        if (auto* c = controller()) c->quitApplication();
    });

    // Edit.
    editMenu_ = bar->addMenu(OVLocalized("Edit", "Edit"));
    OVSetMenuItemTag(editMenu_->menuAction(), OVMainMenuTagEdit);
    item(editMenu_, "Undo", OVMenuTagUndo, A::Undo, QKeySequence::Undo, call(&OVMainWindowController::doUndo));
    QAction* redo = item(editMenu_, "Redo", OVMenuTagRedo, A::Redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                         call(&OVMainWindowController::doRedo));
    // The desktop's own redo keys too (Ctrl+Y on some), each once.
    QList<QKeySequence> redoKeys{redo->shortcut()};
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Redo))
        if (!redoKeys.contains(keys)) redoKeys.append(keys);
    redo->setShortcuts(redoKeys);
    editMenu_->addSeparator();
    item(editMenu_, "Copy Layer Mask", 0, A::CopyLayerMask, {}, call(&OVMainWindowController::copyLayerMask));
    item(editMenu_, "Paste Layer Mask", 0, A::PasteLayerMask, {}, call(&OVMainWindowController::pasteLayerMask));
    item(editMenu_, "Copy Layer Settings", 0, A::CopyLayerSettings, {},
         call(&OVMainWindowController::copyLayerSettings));
    item(editMenu_, "Paste Layer Settings", 0, A::PasteLayerSettings, {},
         call(&OVMainWindowController::pasteLayerSettings));
    editMenu_->addSeparator();
    item(editMenu_, "Revert to Original", 0, A::RevertDocument, {}, call(&OVMainWindowController::revertDocument));

    // Image: the three rotation items come first and together.
    imageMenu_ = bar->addMenu(OVLocalized("Image", "Image"));
    OVSetMenuItemTag(imageMenu_->menuAction(), OVMainMenuTagRotation);
    item(imageMenu_, "Rotate Left", OVMainMenuTagFirstRotationItem, A::RotateLeft,
         QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), call(&OVMainWindowController::rotateLeft));
    item(imageMenu_, "Rotate Right", 0, A::RotateRight, QKeySequence(Qt::CTRL | Qt::Key_BracketRight),
         call(&OVMainWindowController::rotateRight));
    imageMenu_->addSeparator();

    // Layer and mask.
    layerMenu_ = bar->addMenu(OVLocalized("Layer", "Layer"));
    OVSetMenuItemTag(layerMenu_->menuAction(), OVMenuTagLayerMenu);
    item(layerMenu_, "Duplicate Layer", 0, A::DuplicateLayer, {}, call(&OVMainWindowController::duplicateLayer));
    layerMenu_->addSeparator();
    item(layerMenu_, "Show Mask", 0, A::ShowMask, {}, call(&OVMainWindowController::showMask));
    item(layerMenu_, "Invert Mask", 0, A::InvertMask, QKeySequence(Qt::CTRL | Qt::Key_I),
         call(&OVMainWindowController::invertMask));
    item(layerMenu_, "Clear Mask", 0, A::ClearMask, {}, call(&OVMainWindowController::clearMask));
    item(layerMenu_, "Fill Mask", 0, A::FillMask, {}, call(&OVMainWindowController::fillMask));
    layerMenu_->addSeparator();
    // The brush's size and softness by the keys image editors use.
    item(layerMenu_, "Increase Brush Size", OVMenuTagIncreaseBrushSize, A::IncreaseBrushSize,
         QKeySequence(Qt::Key_BracketRight), call(&OVMainWindowController::increaseBrushSize));
    item(layerMenu_, "Decrease Brush Size", OVMenuTagDecreaseBrushSize, A::DecreaseBrushSize,
         QKeySequence(Qt::Key_BracketLeft), call(&OVMainWindowController::decreaseBrushSize));
    item(layerMenu_, "Increase Brush Softness", OVMenuTagIncreaseBrushSoftness, A::IncreaseBrushSoftness,
         QKeySequence(Qt::SHIFT | Qt::Key_BracketRight), call(&OVMainWindowController::increaseBrushSoftness));
    item(layerMenu_, "Decrease Brush Softness", OVMenuTagDecreaseBrushSoftness, A::DecreaseBrushSoftness,
         QKeySequence(Qt::SHIFT | Qt::Key_BracketLeft), call(&OVMainWindowController::decreaseBrushSoftness));
    QAction* smart = item(layerMenu_, "Smart Erase", OVMenuTagSmartErase, A::SmartErase, {}, [] {});
    smart->setCheckable(true);
    disconnect(smart, &QAction::triggered, this, nullptr);
    connect(smart, &QAction::triggered, this, [self](bool on) {
        if (self) self->smartEraseSwitch(on);
    });

    // View (menu 6): background, split compare, clipping, navigator, zoom.
    viewMenu_ = bar->addMenu(OVLocalized("View", "View"));
    OVSetMenuItemTag(viewMenu_->menuAction(), OVMainMenuTagView);
    // The background item; its submenu of patterns is made at set-up (createBackgroundSelectionMenu).
    auto* backgrounds = new QAction(OVLocalized("Background", "Background"), viewMenu_);
    OVSetMenuItemTag(backgrounds, OVMainMenuTagBackground);
    backgrounds->setMenu(new QMenu(viewMenu_));
    viewMenu_->addAction(backgrounds);
    QAction* split = item(viewMenu_, "Split Compare", OVMainMenuTagSplitCompare, A::ToggleDetailedCompare, {}, [] {});
    split->setCheckable(true);
    disconnect(split, &QAction::triggered, this, nullptr);
    connect(split, &QAction::triggered, this, [self, split] {
        if (self) self->toggleDetailedCompare(split);
    });
    QAction* clipping = item(viewMenu_, "Show Clipping", OVMainMenuTagClipping, A::ShowClipping,
                             QKeySequence(Qt::CTRL | Qt::Key_J), call(&OVMainWindowController::showClipping));
    clipping->setCheckable(true);
    QAction* navigator = item(viewMenu_, "Navigator", OVMainMenuTagNavigator, A::ShowNavigator, {}, [] {});
    navigator->setCheckable(true);
    disconnect(navigator, &QAction::triggered, this, nullptr);
    connect(navigator, &QAction::triggered, this, [self, navigator] {
        if (self) self->showNavigator(navigator);
    });
    QAction* single = item(viewMenu_, "Single View Mode", OVMenuTagSingleViewMode, A::ToggleSingleViewMode, {}, [] {});
    single->setCheckable(true);
    disconnect(single, &QAction::triggered, this, nullptr);
    connect(single, &QAction::triggered, this, [self, single] {
        if (self) self->toggleSingleViewMode(single);
    });
    viewMenu_->addSeparator();
    item(viewMenu_, "Zoom In", 0, A::ZoomIn, QKeySequence::ZoomIn, call(&OVMainWindowController::zoomIn));
    item(viewMenu_, "Zoom Out", 0, A::ZoomOut, QKeySequence::ZoomOut, call(&OVMainWindowController::zoomOut));
    item(viewMenu_, "Actual Size", 0, A::ActualSize, QKeySequence(Qt::CTRL | Qt::Key_1),
         call(&OVMainWindowController::actualSize));
    item(viewMenu_, "Fit to Screen", 0, A::FitToScreen, QKeySequence(Qt::CTRL | Qt::Key_0),
         call(&OVMainWindowController::fitToScreen));

    // Help.
    helpMenu_ = bar->addMenu(OVLocalized("Help", "Help"));
    OVSetMenuItemTag(helpMenu_->menuAction(), OVMainMenuTagHelp);
    // The product family's help, tutorials and support items are appended by the document controller
    // (configureHelpMenu).
    item(helpMenu_, "Welcome Screen", 0, A::ShowWelcomeScreen, {}, call(&OVMainWindowController::showWelcomeScreen));
    item(helpMenu_, "Getting Started", OVMenuTagAppHelp, A::None, QKeySequence::HelpContents,
         call(&OVMainWindowController::showAppHelp));
    item(helpMenu_, "Contact Us", OVMenuTagSupport, A::None, {}, call(&OVMainWindowController::support));
    helpMenu_->addSeparator();
    item(helpMenu_, "Show Presets Folder", 0, A::ShowPresetsFolder, {},
         call(&OVMainWindowController::showPresetsFolder));
    item(helpMenu_, "Show Current File", 0, A::ShowCurrentFile, {}, call(&OVMainWindowController::showCurrentFile));
    helpMenu_->addSeparator();
    item(helpMenu_, "Acknowledgements", OVMenuTagAcknowledgements, A::None, {},
         call(&OVMainWindowController::showAcknowledgments));
    item(helpMenu_, "About Crestel DW", OVMenuTagAbout, A::None, {}, call(&OVMainWindowController::onAbout));

    std::vector<QMenu*> menus;
    for (QAction* top : bar->actions()) collectMenus(top->menu(), menus);
    for (QMenu* menu : menus)
        if (menu != openRecentMenu_) connect(menu, &QMenu::aboutToShow, this, &OVMainWindowController::validateMenus);
    validateMenus();
}

QMenuBar* OVMainWindowController::mainMenu() const { return window_ ? window_->menuBar() : nullptr; }
QMenu* OVMainWindowController::fileMenu() const { return fileMenu_; }
QMenu* OVMainWindowController::openRecentMenu() const { return openRecentMenu_; }
QMenu* OVMainWindowController::helpMenu() const { return helpMenu_; }

QAction* OVMainWindowController::menuItemWithTag(int64_t tag) const {
    QMenuBar* bar = mainMenu();
    if (!bar) return nullptr;
    std::vector<QMenu*> menus;
    for (QAction* top : bar->actions()) {
        if (OVMenuItemTag(top) == tag) return top;
        collectMenus(top->menu(), menus);
    }
    for (QMenu* menu : menus)
        for (QAction* a : menu->actions())
            if (OVMenuItemTag(a) == tag) return a;
    return nullptr;
}

void OVMainWindowController::rebuildOpenRecentMenu() {
    openRecentMenu_->clear();
    if (!documentController_) return;
    const auto list = documentController_->recentDocumentURLs();
    QPointer<OVDocumentController> controller(documentController_);
    for (const std::string& path : list) {
        auto* action =
            new QAction(QString::fromStdString(std::filesystem::path(path).filename().string()), openRecentMenu_);
        action->setToolTip(QString::fromStdString(path));
        OVSetMenuItemTag(action, OVMenuTagRecentDocument);
        action->setData(QString::fromStdString(path));
        connect(action, &QAction::triggered, this, [controller, path] {
            if (controller) controller->openDocumentWithContentsOfURL(path, true, {});
        });
        openRecentMenu_->addAction(action);
    }
    if (!list.empty()) openRecentMenu_->addSeparator();
    auto* clear = new QAction(OVLocalized("Clear Menu", "Clear Menu"), openRecentMenu_);
    OVSetMenuItemTag(clear, OVMenuTagClearRecent);
    clear->setEnabled(!list.empty());
    connect(clear, &QAction::triggered, this, [controller] {
        if (controller) controller->clearRecentDocuments();
    });
    openRecentMenu_->addAction(clear);
}

OVMenuSituation OVMainWindowController::menuSituation(QAction* item) const {
    OVMenuSituation s;
    s.hasDocument = document() != nullptr && imageLoaded_;
    s.modalOrSheet = QApplication::activeModalWidget() != nullptr || OVProgress::isProgressActive(window_);
    // In the File menu or one of its submenus.
    for (QObject* o : item->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(o);
        if (!menu) continue;
        if (menu == fileMenu_) s.inFileMenu = true;
        if (QAction* owner = menu->menuAction())
            for (QObject* up : owner->associatedObjects())
                if (up == fileMenu_) s.inFileMenu = true;
    }
    s.canEditMask = canEditMask();
    s.gradientMode = isGradientModeEnabled();
    s.brushBarVisible = brushBarVisible() || actionState() == OVActionStateDraw || actionState() == OVActionStateErase;
    s.zoomPreviewButtonEnabled = zoomPreviewButton_->buttonEnabled();
    s.detailedCompareButtonEnabled = detailedCompareButton_->buttonEnabled();
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    auto mask = layer ? layer->mask() : nullptr;
    s.maskDrawing = mask && mask->isDrawing();
    OVUndoManager* undo = currentUndoManager();
    s.canUndo = undo && undo->canUndo();
    s.canRedo = undo && undo->canRedo();
    s.specialModeActive = specialModeActive();
    s.canPasteMask = OVLayerCoordinator::sharedCoordinator()->canPasteMask();
    s.canPasteParameters = OVLayerCoordinator::sharedCoordinator()->canPasteParameters();
    s.lightroomKnown =
        OVFindExistingProgramID({"com.adobe.Lightroom5", "com.adobe.Lightroom4", "com.adobe.Lightroom3"}).has_value();
    s.photoshopKnown = OVDesktopEntryForIdentifier("com.adobe.Photoshop").has_value();
    return s;
}

bool OVMainWindowController::validateMenuItem(QAction* item) {
    const OVMenuAction action = OVMenuItemAction(item);
    // States follow the window whatever the enabled answer.
    if (action == OVMenuAction::ShowClipping) {
        auto controller = currentLayerController();
        item->setChecked(controller && controller->showHighlightsClipping() && controller->showShadowsClipping());
    } else if (action == OVMenuAction::ShowNavigator) {
        item->setChecked(isZoomPreviewVisible());
    } else if (action == OVMenuAction::ToggleSingleViewMode) {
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
            enabled = enabled && s.hasDocument && !(s.inFileMenu && !s.canEditMask);
        } else if (tag == OVMenuTagClose) {
            enabled = enabled && window_->isVisible();
        }
        return enabled;
    }
    return OVValidateMenuAction(action, menuSituation(item));
}

void OVMainWindowController::validateMenus() {
    std::vector<QMenu*> menus;
    if (QMenuBar* bar = mainMenu())
        for (QAction* top : bar->actions()) collectMenus(top->menu(), menus);
    for (QMenu* menu : menus) {
        if (menu == openRecentMenu_) continue;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            if (action->menu()) {
                // A submenu of the File menu follows the File rule.
                const bool fileSub = menu == fileMenu_ && !canEditMask();
                action->setEnabled(!fileSub && (action->menu() == openRecentMenu_ || document() != nullptr));
                continue;
            }
            action->setEnabled(validateMenuItem(action));
        }
    }
}

// ---- Backgrounds --------------------------------------------------------------------------------------------

void OVMainWindowController::createBackgroundSelectionMenu() {
    QAction* holder = menuItemWithTag(OVMainMenuTagBackground);
    if (!holder) return;
    QMenu* old = holder->menu();
    QMenu* patterns = makeBackgroundSelectionMenu();
    if (!patterns) return;
    patterns->setParent(viewMenu_, patterns->windowFlags());
    holder->setMenu(patterns);
    connect(patterns, &QMenu::aboutToShow, this, &OVMainWindowController::validateMenus);
    if (old) old->deleteLater();
}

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
    return it == titles.end() ? name : OVLocalized(it->second, it->second);
}

QMenu* OVMainWindowController::makeBackgroundSelectionMenu() {
    if (OVIsExtensionBuild()) return nullptr;  // the extension offers no background choice
    auto* menu = new QMenu(window_);
    QPointer<OVMainWindowController> self(this);
    for (const QString& name : backgroundNames()) {
        auto* item = new QAction(localizedBackgroundName(name), menu);
        OVSetMenuItemAction(item, OVMenuAction::SelectBackground);
        item->setData(name);
        item->setCheckable(true);
        item->setChecked(name == backgroundName_);
        QPixmap swatch(40, 40);
        swatch.setDevicePixelRatio(2);
        {
            const QPixmap pattern = OVImageNamed(name);
            OVParameterAssert(!pattern.isNull());
            QPainter p(&swatch);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawTiledPixmap(QRectF(0, 0, 20, 20), pattern);
        }
        item->setIcon(QIcon(swatch));
        connect(item, &QAction::triggered, this, [self, item] {
            if (self) self->selectBackground(item);
        });
        menu->addAction(item);
    }
    return menu;
}

void OVMainWindowController::selectBackground(QAction* sender) {
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    QString name = sender ? sender->data().toString()
                          : QString::fromStdString(defaults.stringForKey(OVBackgroundNameKey, "back_dark_grey"));
    // A name from an older or edited settings file that has no pattern falls back to the default.
    if (!backgroundNames().contains(name)) name = QStringLiteral("back_dark_grey");
    defaults.setString(name.toStdString(), OVBackgroundNameKey);
    defaults.synchronize();
    backgroundName_ = name;
    if (auto* view = qobject_cast<OVBackgroundView*>(backgroundView_)) view->setPatternImageName(name);
    if (QAction* holder = menuItemWithTag(OVMainMenuTagBackground))
        if (QMenu* submenu = holder->menu())
            for (QAction* item : submenu->actions())
                item->setChecked(sender && item->text() == localizedBackgroundName(name));
}

void OVMainWindowController::removeRotationMenuItems() {
    QAction* first = menuItemWithTag(OVMainMenuTagFirstRotationItem);
    if (!first) return;
    for (QObject* owner : first->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(owner);
        if (!menu) continue;
        const QList<QAction*> actions = menu->actions();
        const qsizetype index = actions.indexOf(first);
        // The first rotation item and the two that follow it.
        for (qsizetype k = index; k >= 0 && k < index + 3 && k < actions.size(); ++k) menu->removeAction(actions[k]);
        return;
    }
}

// ---- Rotation -----------------------------------------------------------------------------------------------

void OVMainWindowController::rotateLeft() { rotateBy(-1); }
void OVMainWindowController::rotateRight() { rotateBy(1); }

void OVMainWindowController::presentImageInfo() {
    const auto controller = currentLayerController();
    if (!controller || !controller->image()) return;
    exifInfoBarController()->presentImageData(controller->image(), controller->orientation());
}

void OVMainWindowController::rotateBy(int step) {
    auto controller = currentLayerController();
    if (!controller) return;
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

void OVMainWindowController::duplicateLayer() {
    auto controller = currentLayerController();
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    if (controller && layer) controller->insertCopiedLayer(layer, layer);
}

void OVMainWindowController::revertDocument() {
    auto controller = currentLayerController();
    if (!controller) return;
    OVLayerCoordinator::sharedCoordinator()->resetAllPresets();
    controller->setOrientation(1);
    controller->resetParameters();
    previewController()->resetGradientView();
    const auto layers = controller->layers();
    for (size_t i = 1; i < layers.size(); ++i) controller->removeLayer(layers[i]);
    fillMask();
    toggleActionState(OVActionStateMove);
}

// ---- Other commands -----------------------------------------------------------------------------------------

void OVMainWindowController::openURLAddress(const char* settingKey, const char* fallback) {
    const QString address =
        QString::fromStdString(OVUserDefaults::standardUserDefaults().stringForKey(settingKey, fallback));
    // The desktop's opener is watched to its end: without a browser the address is shown, to be copied.
    QPointer<OVMainWindowController> self(this);
    OVLaunchWatched(QStringLiteral("xdg-open"), {address}, [self, address](bool ok, const QString& reason) {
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
    if (sender) sender->setChecked(panel->singleViewMode());
}

void OVMainWindowController::showAcknowledgments() { OVOverlayWindow::showInWindow<OVAcknowledgementWindow>(window_); }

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
    if (!path.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void OVMainWindowController::showCurrentFile() {
    OVDocument* doc = document();
    if (!doc) return;
    const std::string path = doc->fileURL() ? *doc->fileURL() : doc->filePath();
    if (path.empty()) return;
    // The file viewer shows the folder holding the file.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
}

}  // namespace ov
