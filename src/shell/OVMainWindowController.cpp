// The editing window's controller, first form: window, menus, documents and their loading, undo, help.
#include "shell/OVMainWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"
#include "foundation/OVUserDefaults.h"
#include "services/OVAbstractMenu.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVLocalServices.h"
#include "services/OVSOpenWindow.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVDocument.h"
#include "shell/OVDocumentController.h"
#include "shell/OVMenuTags.h"
#include "shell/OVPicturePreview.h"
#include "shell/OVProgress.h"

namespace ov {

namespace {

constexpr int kTopBarHeight = 40;

// The strip above the picture: the "top_bar" image with the document's name.
class OVTopBar : public QWidget {
public:
    explicit OVTopBar(QWidget* parent) : QWidget(parent) {
        setObjectName("OVTopBar");
        setFixedHeight(kTopBarHeight);
        background_ = OVImageNamed("top_bar");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!background_.isNull()) p.drawTiledPixmap(rect(), background_);
        else p.fillRect(rect(), ovColorWithRed(36, 36, 38));
    }

private:
    QPixmap background_;
};

OVSPluginModeManager& manager() { return OVSPluginModeManager::sharedManager(); }

QString titleFor(const QString& name) { return name + QStringLiteral("[*] — Crestel DW"); }

}  // namespace

// ---- Window -------------------------------------------------------------------------------------------------

OVMainWindow::OVMainWindow(OVMainWindowController* controller) : controller_(controller) {
    setObjectName("OVMainWindow");
    setWindowTitle(QStringLiteral("Crestel DW"));
}

void OVMainWindow::closeEvent(QCloseEvent* event) {
    // The controller decides, possibly after a question; it closes the window itself when it may.
    event->ignore();
    if (controller_) controller_->windowShouldClose();
}

void OVMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (controller_ && !controller_->windowCanResize() && keptSize_.isValid() && size() != keptSize_) {
        resize(keptSize_);
        return;
    }
    keptSize_ = size();
}

void OVMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ModifiedChange || event->type() == QEvent::WindowTitleChange) return;
}

// ---- Controller ---------------------------------------------------------------------------------------------

OVMainWindowController::OVMainWindowController(OVDocumentController* documentController)
    : OVWindowController(documentController), documentController_(documentController) {
    buildWindow();
    buildMenus();
    OVPanelHost::setShared(this);
}

OVMainWindowController::~OVMainWindowController() {
    if (observedUndo_) observedUndo_->removeChangeObserver(undoObserver_);
    if (OVPanelHost::shared() == this) OVPanelHost::setShared(nullptr);
    delete window_;
}

QWidget* OVMainWindowController::window() { return window_; }

void OVMainWindowController::discard() {
    if (window_) window_->hide();
    deleteLater();
}

void OVMainWindowController::buildWindow() {
    window_ = new OVMainWindow(this);
    window_->setMinimumSize(800, 500);
    QSize size(1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        size = size.boundedTo(available.size() - QSize(40, 60));
        window_->resize(size);
        window_->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    } else {
        window_->resize(size);
    }
    auto* central = new QWidget(window_);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* topBar = new OVTopBar(central);
    auto* barLayout = new QHBoxLayout(topBar);
    barLayout->setContentsMargins(16, 0, 16, 0);
    titleLabel_ = new QLabel(topBar);
    titleLabel_->setObjectName("OVDocumentTitle");
    titleLabel_->setFont(OVInterfaceFont(13, QFont::Medium));
    titleLabel_->setStyleSheet("color: rgb(200, 200, 204); background: transparent;");
    titleLabel_->setAlignment(Qt::AlignCenter);
    barLayout->addWidget(titleLabel_, 1);
    preview_ = new OVPicturePreview(central);
    layout->addWidget(topBar);
    layout->addWidget(preview_, 1);
    window_->setCentralWidget(central);
    updateTitle();
}

void OVMainWindowController::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    QPointer<OVMainWindowController> self(this);
    auto item = [&](QMenu* menu, const char* title, int64_t tag, QKeySequence shortcut, std::function<void()> fn) {
        auto* action = new QAction(OVLocalized(title, title), menu);
        OVSetMenuItemTag(action, tag);
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        QObject::connect(action, &QAction::triggered, this, [fn] { fn(); });
        menu->addAction(action);
        return action;
    };
    auto doc = [self]() -> OVDocument* { return self ? self->document() : nullptr; };
    auto controller = [self]() -> OVDocumentController* { return self ? self->documentController_.data() : nullptr; };

    fileMenu_ = bar->addMenu(OVLocalized("File", "File"));
    OVSetMenuItemTag(fileMenu_->menuAction(), OVMainMenuTagFile);
    item(fileMenu_, "Open…", OVMenuTagOpen, QKeySequence::Open, [controller] {
        if (auto* c = controller()) c->openDocument(OVDocumentController::Sender::MenuItem);
    });
    openRecentMenu_ = fileMenu_->addMenu(OVLocalized("Open Recent", "Open Recent"));
    OVSetMenuItemTag(openRecentMenu_->menuAction(), OVMainMenuTagOpenRecent);
    connect(openRecentMenu_, &QMenu::aboutToShow, this, &OVMainWindowController::rebuildOpenRecentMenu);
    fileMenu_->addSeparator();
    item(fileMenu_, "Save", OVMenuTagSave, QKeySequence::Save, [doc] {
        if (auto* d = doc()) d->saveDocument();
    });
    item(fileMenu_, "Save As…", OVMenuTagSaveAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [doc] {
        if (auto* d = doc()) d->saveDocumentAs();
    });
    QAction* anchor = fileMenu_->addSeparator();
    OVSetMenuItemTag(anchor, OVMainMenuTagExportAnchor);
    item(fileMenu_, "Print…", OVMenuTagPrint, QKeySequence::Print, [doc] {
        if (auto* d = doc()) d->printDocument();
    });
    fileMenu_->addSeparator();
    item(fileMenu_, "Close", OVMenuTagClose, QKeySequence::Close, [self] {
        if (self && self->window_) self->window_->close();
    });
    item(fileMenu_, "Quit", OVMenuTagQuit, QKeySequence::Quit, [controller] {
        if (auto* c = controller()) c->quitApplication();
    });

    editMenu_ = bar->addMenu(OVLocalized("Edit", "Edit"));
    OVSetMenuItemTag(editMenu_->menuAction(), OVMainMenuTagEdit);
    item(editMenu_, "Undo", OVMenuTagUndo, QKeySequence::Undo, [self] {
        if (self) self->doUndo();
    });
    item(editMenu_, "Redo", OVMenuTagRedo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [self] {
        if (self) self->doRedo();
    });

    helpMenu_ = bar->addMenu(OVLocalized("Help", "Help"));
    OVSetMenuItemTag(helpMenu_->menuAction(), OVMainMenuTagHelp);
    item(helpMenu_, "About Crestel DW", OVMenuTagAbout, QKeySequence(), [self] {
        if (self) self->onAbout();
    });

    for (QMenu* menu : {fileMenu_, editMenu_, helpMenu_})
        connect(menu, &QMenu::aboutToShow, this, &OVMainWindowController::validateMenus);
    validateMenus();
}

QMenuBar* OVMainWindowController::mainMenu() const { return window_ ? window_->menuBar() : nullptr; }
QMenu* OVMainWindowController::fileMenu() const { return fileMenu_; }
QMenu* OVMainWindowController::openRecentMenu() const { return openRecentMenu_; }
QMenu* OVMainWindowController::helpMenu() const { return helpMenu_; }

QAction* OVMainWindowController::menuItemWithTag(int64_t tag) const {
    for (QMenu* menu : {fileMenu_, openRecentMenu_, editMenu_, helpMenu_}) {
        if (!menu) continue;
        if (OVMenuItemTag(menu->menuAction()) == tag) return menu->menuAction();
        if (QAction* a = OVMenuItemWithTag(menu, tag)) return a;
    }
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

void OVMainWindowController::validateMenus() {
    const bool hasDocument = document() != nullptr && imageLoaded_;
    for (QMenu* menu : {fileMenu_, editMenu_, helpMenu_}) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            bool enabled = documentController_ ? documentController_->validateMenuItem(action) : true;
            switch (OVMenuItemTag(action)) {
                case OVMenuTagSave:
                case OVMenuTagSaveAs:
                case OVMenuTagPrint:
                    enabled = enabled && hasDocument;
                    break;
                case OVMenuTagClose:
                    enabled = enabled && window_->isVisible();
                    break;
                default:
                    break;
            }
            action->setEnabled(enabled);
        }
    }
    validateUndoRedo();
}

void OVMainWindowController::showWindow() {
    if (!window_) return;
    const bool first = !window_->isVisible();
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (first) OVTrace("window-shown");
}

// ---- Documents ----------------------------------------------------------------------------------------------

void OVMainWindowController::setDocument(OVDocument* document) {
    OVDocument* previous = this->document();
    if (previous == document) return;
    if (previous) disconnect(previous, nullptr, this, nullptr);
    OVWindowController::setDocument(document);
    if (observedUndo_) observedUndo_->removeChangeObserver(undoObserver_);
    observedUndo_.reset();
    imageLoaded_ = false;
    if (!document) {
        preview_->setLayerController(nullptr);
        updateTitle();
        validateMenus();
        return;
    }
    OVLayerCoordinator::sharedCoordinator()->reset();
    observedUndo_ = document->undoManager();
    observedUndo_->setLevelsOfUndo(kUndoLevels);
    QPointer<OVMainWindowController> self(this);
    undoObserver_ = observedUndo_->addChangeObserver([self](OVUndoChange) {
        OVMainQueue::async([self] {
            if (self) self->validateUndoRedo();
        });
    });
    connect(document, &OVDocument::editedChanged, this, [this] { updateTitle(); });
    connect(document, &OVDocument::displayNameChanged, this, [this] { updateTitle(); });
    auto controller = document->layerController();
    preview_->setLayerController(controller);
    updateTitle();
    validateMenus();
    if (!controller->image()) {
        QPointer<QWidget> window(window_);
        OVMainQueue::async([window] {
            if (window) OVProgress::beginProgressForWindow(window, OVLocalized("Loading...", "Loading..."));
        });
        loadingDocument_ = document;
        QPointer<OVDocument> doc(document);
        document->load([self, doc](OVImageRef image) {
            if (self && doc && self->document() == doc) self->loadCompletion(image);
        });
    } else {
        imageLoaded_ = true;
    }
    if (!manager().isPluginMode()) {
        OVMainQueue::async([self] {
            if (self)
                OVSPluginsInstallWindow::checkIfNeedsForApplicationWithName("Crestel DW", "Crestel",
                                                                            "6F0B6A1C-5C4E-4E83-9A87-2C3D8F1D2E71",
                                                                            self->window_);
        });
    }
}

void OVMainWindowController::loadCompletion(OVImageRef image) {
    QPointer<QWidget> window(window_);
    OVMainQueue::async([window] {
        if (window && OVProgress::isProgressActive(window)) OVProgress::endProgressForWindow(window);
    });
    OVDocument* doc = document();
    if (manager().isPluginMode() && image && manager().pluginOwner() == 0 && manager().presetName() &&
        manager().presetID()) {
        OVLayerCoordinator::sharedCoordinator()->activatePresetWithName(*manager().presetName(), *manager().presetID());
    }
    if (!image) {
        const std::string failed = doc ? (doc->fileURL() ? *doc->fileURL() : doc->filePath()) : std::string();
        QPointer<OVDocumentController> controller(documentController_);
        OVShowAlert(nullptr, OVLocalized("Unable to open document", "Unable to open document"),
                    OVLocalized("It may be damaged or use a file format that program doesn’t recognize.",
                                "It may be damaged or use a file format that program doesn’t recognize."),
                    {OVLocalized("OK", "OK")}, [controller](int) {
                        // With the window gone, the open screen offers the next photograph.
                        if (controller && !controller->isShowingSomething() && !manager().isPluginMode())
                            controller->runOpenScreen();
                    });
        if (doc) {
            doc->removeWindowController(this);
            doc->close();
        }
        window_->hide();
        if (documentController_) documentController_->removeLastRecentURL(failed);
        if (!manager().isPluginMode()) {
            OVUserDefaults::standardUserDefaults().setBool(true, kShouldOpenCustomOpenDialog);
            OVUserDefaults::standardUserDefaults().synchronize();
        } else if (documentController_) {
            documentController_->endPluginRunWithCancel();
        }
        emit imageLoaded(false);
        return;
    }
    if (!manager().isPluginMode()) {
        OVUserDefaults::standardUserDefaults().setBool(false, kShouldOpenCustomOpenDialog);
        OVUserDefaults::standardUserDefaults().synchronize();
    }
    if (doc) {
        const auto layers = doc->layerController()->layers();
        if (!layers.empty() && !OVLayerCoordinator::sharedCoordinator()->activeLayer())
            OVLayerCoordinator::sharedCoordinator()->activateLayer(layers.back());
    }
    imageLoaded_ = true;
    OVStatistics::imageDidLoad();
    OVTrace("image-loaded");
    validateMenus();
    emit imageLoaded(true);
}

void OVMainWindowController::updateTitle() {
    OVDocument* doc = document();
    const QString name = doc ? doc->displayName() : QString();
    window_->setWindowTitle(doc ? titleFor(name) : QStringLiteral("Crestel DW"));
    window_->setWindowModified(doc && doc->isDocumentEdited());
    titleLabel_->setText(name);
}

void OVMainWindowController::showBrokenImageAlertWithImagePath(const std::string& path) {
    OVParameterAssert(!path.empty());
    const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    const QString message = OVLocalized("The file “%@” could not be opened.",
                                        "Format of alert message text after user has tried to open broken image")
                                .replace(QStringLiteral("%@"), name);
    const QString informative =
        OVLocalized("It may be damaged or use a file format that %@ doesn’t recognize.",
                    "Format of informative text of alert message text after user has tried to open broken image")
            .replace(QStringLiteral("%@"), QStringLiteral("Crestel DW"));
    QWidget* parent = window_ && window_->isVisible() ? window_ : nullptr;
    QPointer<OVDocumentController> controller(documentController_);
    OVShowAlert(parent, message, informative, {OVLocalized("OK", "Title for OK button")}, [controller](int) {
        if (!controller) return;
        // Nothing else to show: the open screen lets the user pick another photograph.
        if (manager().isPluginMode()) return;
        if (!controller->isShowingSomething()) controller->runOpenScreen();
    });
}

// ---- Panel host ---------------------------------------------------------------------------------------------

std::shared_ptr<OVLayerController> OVMainWindowController::currentLayerController() const {
    OVDocument* doc = document();
    return doc ? doc->layerController() : nullptr;
}

OVUndoManager* OVMainWindowController::currentUndoManager() const {
    OVDocument* doc = document();
    return doc ? doc->undoManager().get() : nullptr;
}

// ---- Commands -----------------------------------------------------------------------------------------------

void OVMainWindowController::validateUndoRedo() {
    OVDocument* doc = document();
    auto undo = doc ? doc->undoManager() : nullptr;
    if (QAction* a = menuItemWithTag(OVMenuTagUndo)) a->setEnabled(undo && undo->canUndo());
    if (QAction* a = menuItemWithTag(OVMenuTagRedo)) a->setEnabled(undo && undo->canRedo());
}

void OVMainWindowController::doUndo() { undoOrRedo(false); }
void OVMainWindowController::doRedo() { undoOrRedo(true); }

void OVMainWindowController::undoOrRedo(bool redo) {
    OVDocument* doc = document();
    if (!doc) return;
    // Not in the middle of a brush stroke: the stroke's own undo step is not complete yet.
    if (auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer())
        if (auto mask = layer->mask(); mask && mask->isDrawing()) return;
    if (redo) doc->undoManager()->redo();
    else doc->undoManager()->undo();
    validateUndoRedo();
}

void OVMainWindowController::openURLAddress(const char* settingKey, const char* fallback) {
    const std::string address = OVUserDefaults::standardUserDefaults().stringForKey(settingKey, fallback);
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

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

// ---- Window delegate ----------------------------------------------------------------------------------------

void OVMainWindowController::windowShouldClose() {
    QPointer<OVMainWindowController> self(this);
    OVDocument* doc = document();
    auto closeAll = [self] {
        if (!self) return;
        self->window_->hide();
        if (self->documentController_) self->documentController_->windowDidClose();
    };
    if (!doc) {
        closeAll();
        return;
    }
    doc->canCloseDocument([closeAll](bool shouldClose) {
        if (shouldClose) closeAll();
    });
}

bool OVMainWindowController::windowCanResize() const { return !OVProgress::isProgressActive(window_); }

}  // namespace ov
