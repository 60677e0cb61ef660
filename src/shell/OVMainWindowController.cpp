// The editing window's controller: window and top bar, child controllers, documents and their loading, panels,
// compare and zoom, clipping, undo, the window's delegate duties and the panels' host.
#include "shell/OVMainWindowController.h"
#include "shell/OVCompareAndZoom.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "controls/OVBackgroundView.h"
#include "controls/OVButton.h"
#include "controls/OVSlider.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPresetsAdjustController.h"
#include "panels/adjust/OVAdjustController.h"
#include "panels/bars/OVBrushControlController.h"
#include "panels/bars/OVExifInfoBarController.h"
#include "panels/canvas/OVPreviewController.h"
#include "panels/canvas/OVZoomViewController.h"
#include "panels/layers/OVLayersViewController.h"
#include "panels/presets/OVPresetCellView.h"
#include "panels/presets/OVPresetsController.h"
#include "services/OVAbstractButton.h"
#include "services/OVAbstractMenu.h"
#include "services/OVExtensionBuild.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVLocalServices.h"
#include "services/OVSOpenWindow.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVServiceUtils.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVDocumentLoading.h"
#include "shell/OVMainWindowTopBar.h"
#include "shell/OVMenuTags.h"
#include "shell/OVProgress.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"

namespace ov {

const char* const OVOverlayChangedNotificationName = OVOverlayChangedNotification;

namespace {

constexpr int kBottomBarHeight = 30;
constexpr int kRightPanelWidth = int(kOVRightPanelWidth);

OVSPluginModeManager& manager() { return OVSPluginModeManager::sharedManager(); }

// Qt shows the "[*]" as an asterisk, or the platform's own mark, only while windowModified is set,
// and drops it otherwise. The name "sky.jpg" gives "sky.jpg[*] — Crestel DW", so updateTitle() can
// switch the mark without rebuilding the text.
QString titleFor(const QString& name) { return name + QStringLiteral("[*] — Crestel DW"); }

// A view whose children all take its whole area (the picture over its background, the two bottom bars).
class OVFillView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Only direct children marked by fill() are resized. Any other child keeps the geometry it was
    // given, and isWindow() leaves out popups and dialogs that merely have this view as parent.
    void resizeEvent(QResizeEvent*) override {
        for (QObject* child : children())
            if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow() && w->property("ovFills").toBool())
                w->setGeometry(rect());
    }
};

// The topmost shown widget of class T lying wholly inside the list's area (null: none).
template <class T>
QWidget* topmostInSight(QWidget* list) {
    // Positions are mapped into the list's own coordinates, so rows nested at any depth compare
    // correctly. With rows 24 high at y = -10, 14 and 38 in a tall enough list, the first is cut
    // by the top edge and the one at 14 wins.
    QWidget* best = nullptr;
    int bestY = 0;
    for (T* w : list->findChildren<T*>()) {
        const QRect r(w->mapTo(list, QPoint(0, 0)), w->size());
        if (!w->isVisible() || !list->rect().contains(r)) continue;
        if (!best || r.y() < bestY) best = w, bestY = r.y();
    }
    return best;
}

// Call this after the child has its parent. The mark takes effect at the parent's next resize, and
// the geometry is set here as well because a parent that already has its final size may not send
// another resize event.
QWidget* fill(QWidget* child) {
    child->setProperty("ovFills", true);
    if (child->parentWidget()) child->setGeometry(child->parentWidget()->rect());
    return child;
}

}  // namespace

// ---- Window -------------------------------------------------------------------------------------------------

OVMainWindow::OVMainWindow(OVMainWindowController* controller) : controller_(controller) {
    setObjectName("OVMainWindow");
    setWindowTitle(QStringLiteral("Crestel DW"));
    setMouseTracking(true);
}

void OVMainWindow::closeEvent(QCloseEvent* event) {
    // The controller decides, possibly after a question; it closes the window itself when it may.
    event->ignore();
    // On approval the controller hides the window and does not call close(), so this handler is
    // not entered a second time. If the question is refused nothing more happens, and the ignored
    // event leaves the window open.
    if (controller_) controller_->windowShouldClose();
}

void OVMainWindow::setDimmed(bool dimmed, bool animated) { dimming_.setDimmed(dimmed, animated); }

void OVMainWindow::saveFrame() {
    // A window that was never shown still has the size from buildWindow(), which must not
    // overwrite the stored frame. A minimized window is skipped too, which also covers the hide
    // event that minimizing can send.
    if (!wasShown_ || isMinimized()) return;
    // For a maximized or full-screen window the normal geometry is stored, so the next run opens
    // at the size the user had before enlarging it and not at the size of the screen.
    const QRect frame = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    if (frame.isValid())
        OVUserDefaults::standardUserDefaults().setString(OVStringFromWindowFrame(frame), kFrameAutosaveKey);
}

void OVMainWindow::showEvent(QShowEvent* event) {
    wasShown_ = true;
    QMainWindow::showEvent(event);
}

void OVMainWindow::hideEvent(QHideEvent* event) {
    // Closing ends in hide(), so this is where the frame is stored in an ordinary close. The
    // destructor of the controller saves it again for a window deleted without being hidden.
    saveFrame();
    QMainWindow::hideEvent(event);
}

void OVMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    dimming_.hostResized();
    // While the controller forbids resizing, the window returns to the last accepted size. With
    // 1360 x 860 kept, a drag to 1200 x 800 calls resize(1360, 860); the event that follows finds
    // the sizes equal and passes through, so the recursion ends. The first resize is accepted
    // because keptSize_ is not valid yet.
    if (controller_ && !controller_->windowCanResize() && keptSize_.isValid() && size() != keptSize_) {
        resize(keptSize_);
        return;
    }
    keptSize_ = size();
}

void OVMainWindow::keyPressEvent(QKeyEvent* event) {
    // The controller gets the key first and a true result ends the handling. Only keys it declines
    // go on to QMainWindow and the default treatment.
    if (controller_ && controller_->keyDown(event)) return;
    QMainWindow::keyPressEvent(event);
}

void OVMainWindow::keyReleaseEvent(QKeyEvent* event) {
    if (controller_ && controller_->keyUp(event)) return;
    QMainWindow::keyReleaseEvent(event);
}

bool OVMainWindow::event(QEvent* event) {
    // The Option (Alt) modifier: any key event tells whether it is held; leaving the window lets it go.
    if (controller_) {
        // This runs before QMainWindow::event(), which is what dispatches to keyPressEvent() and
        // keyReleaseEvent(). The controller therefore knows the new modifier state by the time its
        // keyDown() or keyUp() is called for the same event.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            controller_->flagsChanged(key->modifiers(), key->key(), event->type() == QEvent::KeyPress);
        } else if (event->type() == QEvent::WindowDeactivate) {
            // Once the window is inactive, the release of a held modifier goes to another window
            // and is not seen here. Reporting no modifiers now keeps the controller from treating
            // the key as still held on return.
            controller_->flagsChanged(Qt::NoModifier, 0, false);
        }
    }
    return QMainWindow::event(event);
}

// ---- Controller ---------------------------------------------------------------------------------------------

OVMainWindowController::OVMainWindowController(OVDocumentController* documentController)
    : OVWindowController(documentController), documentController_(documentController) {
    // The loading hooks look up window_ when they are called, so they can be made before the
    // window exists. The rest depends on order: buildWindow() makes the containers, buttons and
    // compare_, buildMenus() the File menu, and awakeFromNib() uses all of these.
    makeDocumentLoading();
    buildWindow();
    buildMenus();
    // The controller is published as the panels' host before awakeFromNib() builds the panels, so
    // a host is already set while they are constructed.
    OVPanelHost::setShared(this);
    awakeFromNib();
    // The bar's pixel size follows the picture as it is turned (the menus, revert, a restored document).
    observations_.observeLater(OVLayerControllerDidChangeOrientationNotification, nullptr, this,
                               &OVMainWindowController::presentImageInfo);
}

OVMainWindowController::~OVMainWindowController() {
    removeUnclaimedHandOverFiles();
    // The undo manager is shared with the document and may outlive this controller. Its observer
    // and the undo steps aimed at modes_, a member of this object, are both taken out so that it
    // keeps no reference to either.
    if (observedUndo_) observedUndo_->removeChangeObserver(undoObserver_);
    // The shared host is cleared only if it is still this controller. Another one may have
    // registered since, and its registration must stand.
    if (OVPanelHost::shared() == this) OVPanelHost::setShared(nullptr);
    if (auto undo = observedUndo_) undo->removeAllActionsWithTarget(&modes_);
    // These two are created without a parent and so are deleted by hand. They go before the
    // window, while the containers that hold their views still exist.
    delete previewController_;
    delete exifInfoBarController_;
    // The frame has to be saved explicitly. When the QWidget base destructor runs, the
    // OVMainWindow part is already gone, so its hideEvent() can no longer be reached from there.
    if (window_) window_->saveFrame();
    delete window_;
}

QWidget* OVMainWindowController::window() { return window_; }
QWidget* OVMainWindowController::mainWindow() const { return window_; }

void OVMainWindowController::discard() {
    // Hiding takes effect at once and stores the frame, while deleteLater() waits for the event
    // loop. Callers further up the stack can therefore still finish with this object.
    if (window_) window_->hide();
    deleteLater();
}

OVPreviewController* OVMainWindowController::previewController() {
    // The controller is made on first use and its callbacks are wired before anyone receives it.
    // Code that must not cause its creation reads previewController_ directly, as the
    // existingPreview hook does.
    if (!previewController_) {
        previewController_ = new OVPreviewController();
        wirePreviewCallbacks(previewController_);
    }
    return previewController_;
}

OVExifInfoBarController* OVMainWindowController::exifInfoBarController() {
    if (!exifInfoBarController_) {
        exifInfoBarController_ = new OVExifInfoBarController();
        QPointer<OVMainWindowController> self(this);
        // Zoom travels both ways. A choice in the bar sets the preview's zoom here, and the
        // preview reports its zoom back through the callback set in wirePreviewCallbacks(). Each
        // side reaches the other through its accessor, so either may be created first.
        exifInfoBarController_->setZoomSwitchCallback([self](int64_t percent) {
            if (self) self->previewController()->setZoom(percent);
        });
    }
    return exifInfoBarController_;
}

OVPresetsAdjustController* OVMainWindowController::presetsAdjustController() {
    if (!presetsAdjustController_) {
        // This one belongs to the right container and is deleted with the window, unlike the
        // preview and EXIF controllers. It can only be requested after buildWindow() has made that
        // container.
        presetsAdjustController_ = new OVPresetsAdjustController(rightViewContainer_);
        presetsAdjustController_->setObjectName("presetsAdjustController");
    }
    return presetsAdjustController_;
}

QWidget* OVMainWindowController::layersPanel() { return presetsAdjustController()->layersViewController(); }

void OVMainWindowController::wirePreviewCallbacks(OVPreviewController* preview) {
    // Each callback that touches the controller goes through this guarded pointer. The preview may
    // call back after the controller has begun to go away, and a null pointer then turns the call
    // into nothing.
    QPointer<OVMainWindowController> self(this);
    preview->setBackgroundClickCallback([self](const OVCanvasEvent& event, bool inside) {
        if (self) self->backgroundClick(event, inside);
    });
    preview->setZoomCallback([self](int64_t percent) {
        if (!self) return;
        self->exifInfoBarController()->setZoom(double(percent));
    });
    preview->setDrawCallback([self](char phase, double x, double y, double scale, double pressure) {
        if (self) self->drawCallback(phase, x, y, scale, pressure);
    });
    preview->setGradientCallback([self](double tilt, double length, double x, double y) {
        if (self) self->gradientCallback(tilt, length, x, y);
    });
    preview->setCursorCallback([]() { return QCursor(Qt::CrossCursor); });
    // The radius is read from the active layer's mask at each request, so switching layers needs
    // no update here. Without an active layer or a mask the answer is 0.
    preview->setRadiusRequestCallback([self]() -> double {
        auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
        auto mask = layer ? layer->mask() : nullptr;
        return mask ? mask->brushRadius() : 0.0;
    });
}

void OVMainWindowController::buildWindow() {
    window_ = new OVMainWindow(this);
    window_->setMinimumSize(900, 560);
    QSize size(1360, 860);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // The default size is limited to the free screen area less a margin, then centred. On an
        // available area of 1280 x 800 the limit is 1240 x 740, so 1360 x 860 becomes 1240 x 740.
        size = size.boundedTo(available.size() - QSize(40, 60));
        window_->resize(size);
        window_->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    } else {
        window_->resize(size);
    }
    // The frame of the last run, brought inside a screen that exists now.
    if (auto stored = OVWindowFrameFromString(
            OVUserDefaults::standardUserDefaults().stringForKey(OVMainWindow::kFrameAutosaveKey))) {
        // The stored frame is checked against the screens connected now, since the one it was
        // saved on may be gone. If no usable frame comes back, the centred default set above
        // stays.
        QList<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
        if (auto frame = OVRestoredWindowFrame(*stored, screens, window_->minimumSize())) window_->setGeometry(*frame);
    }
    auto* central = new QWidget(window_);
    central->setObjectName("contentView");
    central->setAutoFillBackground(true);
    QPalette pal = central->palette();
    pal.setColor(QPalette::Window, OVInterfaceColor(OVColorRole::ContentBackground));
    central->setPalette(pal);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    topBarView_ = new OVMainWindowTopBar(central);
    buildTopBar(topBarView_);
    layout->addWidget(topBarView_);

    auto* body = new QWidget(central);
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    auto* leftColumn = new QWidget(body);
    auto* columnLayout = new QVBoxLayout(leftColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    imageViewContainer_ = new OVFillView(leftColumn);
    imageViewContainer_->setObjectName("imageViewContainer");
    // The background is created first and so lies lowest. The preview is given the same parent
    // later, in awakeFromNib(), and is stacked above it while both fill the container.
    auto* background = new OVBackgroundView(imageViewContainer_);
    background->setObjectName("backgroundView");
    backgroundView_ = fill(background);
    brushViewContainer_ = new OVFillView(leftColumn);
    brushViewContainer_->setObjectName("brushViewContainer");
    brushViewContainer_->setFixedHeight(kBottomBarHeight);
    // The picture takes the stretch and the bottom bar keeps its fixed height, so extra window
    // height goes to the picture alone.
    columnLayout->addWidget(imageViewContainer_, 1);
    columnLayout->addWidget(brushViewContainer_);
    rightViewContainer_ = new QWidget(body);
    rightViewContainer_->setObjectName("rightViewContainer");
    rightViewContainer_->setFixedWidth(kRightPanelWidth);
    rightViewContainer_->setAutoFillBackground(true);
    QPalette panel = rightViewContainer_->palette();
    panel.setColor(QPalette::Window, OVInterfaceColor(OVColorRole::PanelBackground));
    rightViewContainer_->setPalette(panel);
    bodyLayout->addWidget(leftColumn, 1);
    bodyLayout->addWidget(rightViewContainer_);
    layout->addWidget(body, 1);
    window_->setCentralWidget(central);
    updateTitle();
}

void OVMainWindowController::buildTopBar(OVMainWindowTopBar* bar) {
    QPointer<OVMainWindowController> self(this);
    // These fields only borrow the bar's widgets, which the bar owns. They must be set before the
    // connections below and before compare_ is made, because both use them.
    openFileButton_ = bar->openFileButton;
    exportButton_ = bar->exportButton;
    exportLoadContainer_ = bar->exportLoadContainer;
    applyPluginButton_ = bar->applyPluginButton;
    cancelPluginButton_ = bar->cancelPluginButton;
    applyCancelContainer_ = bar->applyCancelContainer;
    moveButton_ = bar->moveButton;
    drawButton_ = bar->drawButton;
    eraseButton_ = bar->eraseButton;
    gradientButton_ = bar->gradientButton;
    modeButtonsContainerView_ = bar->modeButtonsContainer;
    undoButton_ = bar->undoButton;
    redoButton_ = bar->redoButton;
    quickCompareButton_ = bar->quickCompareButton;
    detailedCompareButton_ = bar->detailedCompareButton;
    previewCompareContainer_ = bar->previewCompareContainer;
    zoomPreviewButton_ = bar->zoomPreviewButton;
    previewControlButtonContainer_ = bar->previewControlButtonContainer;
    shareButton_ = bar->shareButton;
    rightPanelToggleButton_ = bar->rightPanelToggleButton;

    connect(openFileButton_, &QAbstractButton::clicked, this, [self] {
        if (!self || !self->documentController_) return;
        self->documentController_->openDocument(OVDocumentController::Sender::MenuItem);
        // The button stays pushed while the open panel is up. If no panel is showing after the
        // call, because none was presented or it has already closed, nothing later in this handler
        // would release the button, so it is released here.
        if (!self->documentController_->isOpenPanelPresented()) self->openFileButton_->setPushed(false);
    });
    connect(exportButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->exportImage();
    });
    connect(applyPluginButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->applyPlugin();
    });
    connect(cancelPluginButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->cancelPlugin();
    });
    const std::pair<OVAbstractButton*, OVActionState> modes[] = {{moveButton_, OVActionStateMove},
                                                                 {drawButton_, OVActionStateDraw},
                                                                 {eraseButton_, OVActionStateErase},
                                                                 {gradientButton_, OVActionStateGradient}};
    for (auto [button, state] : modes)
        connect(button, &QAbstractButton::clicked, this, [self, button, state] {
            if (self) self->toggleMaskControlButton(button, state);
        });
    connect(undoButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->doUndo();
    });
    connect(redoButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->doRedo();
    });
    // Quick compare lasts while the button is held: pressing toggles it on and releasing toggles
    // it off. The two connections belong together, since one without the other would leave the
    // state reversed after a click.
    connect(quickCompareButton_, &QAbstractButton::pressed, this, [self] {
        if (self) self->toggleQuickCompare();
    });
    connect(quickCompareButton_, &QAbstractButton::released, this, [self] {
        if (self) self->toggleQuickCompare();
    });
    connect(detailedCompareButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->toggleDetailedCompare(self->detailedCompareButton_);
    });
    connect(zoomPreviewButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->toggleZoomPreview();
    });
    connect(shareButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->share();
    });
    connect(rightPanelToggleButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->toggleRightView();
    });

    // compare_ does not know this class and reaches it only through these hooks. The preview hook
    // creates the preview on demand, while existingPreview may return null and suits checks that
    // must not create one.
    OVCompareAndZoom::Hooks hooks;
    hooks.preview = [self]() -> OVPreviewController* { return self ? self->previewController() : nullptr; };
    hooks.existingPreview = [self]() -> OVPreviewController* { return self ? self->previewController_ : nullptr; };
    hooks.layerController = [self] {
        return self ? self->currentLayerController() : std::shared_ptr<OVLayerController>();
    };
    hooks.menuItem = [self](int64_t tag) { return self ? self->menuItemWithTag(tag) : nullptr; };
    hooks.compareModeChanged = [self] {
        if (self) self->updateSwitchButton();
    };
    // With the controller gone the answer is true, so zoom counts as locked and not as free.
    // Otherwise it is locked during gradient mode.
    hooks.zoomLocked = [self] { return !self || self->isGradientModeEnabled(); };
    compare_ = std::make_unique<OVCompareAndZoom>(
        OVCompareAndZoom::Buttons{quickCompareButton_, detailedCompareButton_, zoomPreviewButton_}, std::move(hooks));
}

void OVMainWindowController::awakeFromNib() {
    // The set-up runs once. A second pass would put another layout on the right container and
    // connect the tab signal again, so each tab change would be traced twice.
    if (isAlreadyLoaded_) return;
    isAlreadyLoaded_ = true;
    selectBackground(nullptr);

    // The bottom bar: the EXIF bar, then the switch button over it.
    QWidget* exif = exifInfoBarController()->view();
    // The order matters: fill() takes its size from the parent, so setParent() comes first, and
    // setParent() hides a widget, so show() has to follow. The preview's view below is placed in
    // the same three steps.
    exif->setParent(brushViewContainer_);
    fill(exif);
    exif->show();
    configureSwitchButton();
    setUpBrushBar();

    // The right-hand panel: the Presets and Adjust tabs over the layers panel, filling the right container.
    auto* rightLayout = new QVBoxLayout(rightViewContainer_);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(presetsAdjustController());
    // The search is limited to direct children so that it finds the tab stack itself and not a
    // stacked widget used somewhere inside one of the panels.
    if (auto* tabs = presetsAdjustController()->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly))
        connect(tabs, &QStackedWidget::currentChanged, this, [this] {
            // The shown tab's rows are placed on the next turn.
            QPointer<OVMainWindowController> self(this);
            OVMainQueue::async([self] {
                if (self) self->traceLayout();
            });
        });
    setRightViewVisible(true, false);

    // The picture.
    QWidget* preview = previewController()->view();
    preview->setParent(imageViewContainer_);
    fill(preview);
    preview->show();
    QPointer<OVMainWindowController> self(this);
    previewController()->zoomViewController()->setCloseCallback([self] {
        if (!self) return;
        // Here the close comes from the zoom preview and not from the top bar's button, so the
        // button is released by hand before the toggle.
        self->zoomPreviewButton_->setPushed(false);
        self->toggleZoomPreview();
    });

    // Plug-in mode: only the File items kept for it, no rotation, Apply and Cancel in place of Open and Export.
    std::vector<std::string> arguments;
    // Arguments kept by the plug-in manager replace those of the process; the two lists are not
    // merged. The process arguments are read only when the manager has none.
    if (auto managed = manager().arguments()) arguments = *managed;
    else
        for (const QString& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
    for (const std::string& argument : arguments) {
        if (argument == "-OVPluginMode") {
            pluginMode_ = true;
            for (QAction* item : fileMenu()->actions()) {
                // Both ends of the tag range are included. Items outside it are hidden and not
                // removed, so their actions remain in the menu and can still be found by tag.
                const int64_t tag = OVMenuItemTag(item);
                if (tag < kOVPluginModeFileTagFirst || tag > kOVPluginModeFileTagLast) item->setVisible(false);
            }
        } else if (argument == "-OVPhotoshopPluginOwner") {
            isPhotoshopPlugin_ = true;
        }
    }
    createBackgroundSelectionMenu();
    toggleActionState(OVActionStateMove);
    if (pluginMode_ && !OVIsExtensionBuild()) {
        removeRotationMenuItems();
        topBarView_->setLogoWanted(false);
    }
    if (OVIsExtensionBuild()) {
        // The host owns undo, sharing, files and help: their buttons and the logo go; the top bar's layout
        // closes the gaps they leave.
        for (QWidget* button : std::initializer_list<QWidget*>{undoButton_, redoButton_, shareButton_,
                                                               zoomPreviewButton_, openFileButton_})
            if (button) button->hide();
        topBarView_->setLogoWanted(false);
    }
    configureForActionState(actionState());
    // The two containers are exact opposites, so the bar shows either Open and Export or Apply and
    // Cancel. This comes after the arguments are read, since pluginMode_ is final only then.
    exportLoadContainer_->setVisible(!pluginMode_);
    applyCancelContainer_->setVisible(pluginMode_);
    configureQuickCompareButton();
}

// ---- Panels -------------------------------------------------------------------------------------------------

void OVMainWindowController::setRightViewVisible(bool visible, bool animated) {
    // The flag changes at once, before any animation. A second toggle within the 200 ms therefore
    // starts from the intended state and turns the panel back, whatever width it has reached.
    rightBarVisible_ = visible;
    rightPanelToggleButton_->setPictogram(OVImageNamed(visible ? "panel_filters" : "panel_filters_off"));
    const int target = visible ? kRightPanelWidth : 0;
    // A hidden window gets the final width directly. This is also the path at start-up, where
    // awakeFromNib() asks for the panel without animation.
    if (!animated || !window_->isVisible()) {
        rightViewContainer_->setFixedWidth(target);
        return;
    }
    auto* animation = new QPropertyAnimation(rightViewContainer_, "maximumWidth", rightViewContainer_);
    // A fixed width sets both the minimum and the maximum. The minimum must drop to 0 first, or it
    // would hold the panel at its old width while the animated maximum shrinks.
    rightViewContainer_->setMinimumWidth(0);
    animation->setDuration(200);
    animation->setStartValue(rightViewContainer_->width());
    animation->setEndValue(target);
    QPointer<QWidget> container(rightViewContainer_);
    connect(animation, &QPropertyAnimation::finished, rightViewContainer_, [container, target] {
        // Pinning the width again at the end restores equal minimum and maximum, so the layout
        // cannot give the panel another width later.
        if (container) container->setFixedWidth(target);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OVMainWindowController::toggleRightView() { setRightViewVisible(!rightBarVisible_, true); }

void OVMainWindowController::configureSwitchButton() {
    if (switchButton_) return;
    QWidget* bar = exifInfoBarController()->view();
    switchButton_ = new OVButton(bar);
    switchButton_->setObjectName("switchButton");
    switchButton_->setBordered(false);
    switchButton_->setText(OVLocalized("view", "view"));
    switchButton_->setFontColor(OVInterfaceColor(OVColorRole::BarButtonText));
    switchButton_->setPictogram(OVImageNamed("vert_comp"));
    switchButton_->setTextOffset(QPointF(3, 1));
    switchButton_->setFocusPolicy(Qt::NoFocus);
    const QSize fitted = switchButton_->sizeHint();
    switchButton_->setGeometry(OVSwitchButtonFrame(fitted, bar->size()));
    // Kept centred as the bar resizes (flexible left and right margins).
    bar->installEventFilter(this);
    QPointer<OVMainWindowController> self(this);
    connect(switchButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->switchCompare();
    });
    switchButton_->hide();
    updateSwitchButton();
}

void OVMainWindowController::updateSwitchButton() {
    if (!switchButton_) return;
    const OVCompareMode mode = previewController()->mode();
    switchButton_->setVisible(mode != OVCompareModeSingle);
    switchButton_->setPictogram(OVImageNamed(mode == OVCompareModeSideBySide ? "hor_comp" : "vert_comp"));
    // The frame is computed again because the button's size hint can change with the pictogram and
    // because the bar may have been resized since the last call.
    if (QWidget* bar = switchButton_->parentWidget())
        switchButton_->setGeometry(OVSwitchButtonFrame(switchButton_->sizeHint(), bar->size()));
    // The switch button and the zoom display take turns in the bar. In single mode the button is
    // hidden and the zoom is shown if there is a picture; with a visible button the zoom gives
    // way. isVisible() is also false while the bar or the window is hidden.
    if (!switchButton_->isVisible()) {
        auto controller = currentLayerController();
        exifInfoBarController()->setShowZoom(controller && controller->image());
    } else {
        exifInfoBarController()->setShowZoom(false);
    }
}

QString OVMainWindowController::quickCompareShortcut() const {
    return OVQuickCompareShortcut(QString::fromStdString(OVServiceUtils::currentLocalization()));
}

void OVMainWindowController::configureQuickCompareButton() {
    // The tool tip's text names the backslash as the shortcut. In German each backslash in it is
    // replaced by the upper-case form of the localized shortcut, and other languages keep the text
    // as it is.
    if (OVServiceUtils::currentLocalization() != "de") return;
    QString tip = quickCompareButton_->toolTip();
    tip.replace(QLatin1Char('\\'), quickCompareShortcut().toUpper());
    quickCompareButton_->setToolTip(tip);
}

void OVMainWindowController::setGeneralControlButtonsEnabled(bool enabled) {
    // Buttons inside the two containers are found at any depth, so one added there is covered
    // without a change here. The loop below names its buttons singly. Undo and redo are set
    // without asking the undo manager; validateUndoRedo() is what fits them to it.
    for (QWidget* container : {applyCancelContainer_, previewControlButtonContainer_})
        for (auto* b : container->findChildren<OVAbstractButton*>()) b->setButtonEnabled(enabled);
    for (OVAbstractButton* b : {shareButton_, detailedCompareButton_, undoButton_, redoButton_, zoomPreviewButton_})
        if (b) b->setButtonEnabled(enabled);
}

void OVMainWindowController::setExifViewVisible(bool visible) { exifInfoBarController()->view()->setVisible(visible); }

void OVMainWindowController::setBrushViewVisible(bool visible) {
    if (brushBarView_) brushBarView_->setVisible(visible);
}

bool OVMainWindowController::brushBarVisible() const { return brushBarView_ && brushBarView_->isVisible(); }

void OVMainWindowController::setLayerControlsEnabled(bool enabled) {
    presetsAdjustController()->setLayerControlsEnabled(enabled);
}

bool OVMainWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The switch button stays centred in the EXIF bar as the bar resizes.
    if (event->type() == QEvent::Resize && switchButton_ && watched == switchButton_->parentWidget())
        switchButton_->setGeometry(
            OVSwitchButtonFrame(switchButton_->sizeHint(), switchButton_->parentWidget()->size()));
    // The filter only watches. Returning the base class's answer without consuming the event lets
    // the bar handle its own resize as usual.
    return OVWindowController::eventFilter(watched, event);
}

// ---- Compare and zoom ---------------------------------------------------------------------------------------

void OVMainWindowController::switchCompare() { compare_->switchCompare(); }
void OVMainWindowController::toggleQuickCompare() { compare_->toggleQuickCompare(); }
// This query and isZoomPreviewVisible() answer false while compare_ does not exist yet. The
// commands around them use compare_ unchecked, so they may be called only after buildTopBar() has
// made it.
bool OVMainWindowController::isDetailedCompareActive() const { return compare_ && compare_->isDetailedCompareActive(); }
void OVMainWindowController::setDetailedCompareActive(bool active) { compare_->setDetailedCompareActive(active); }

void OVMainWindowController::toggleDetailedCompare(QObject* sender) {
    // The sender's state is read after the click has changed it, so it is the state the user
    // wants. A sender that is neither a menu item nor a button counts as a request to leave the
    // comparison.
    bool requested = false;
    if (auto* item = qobject_cast<QAction*>(sender)) requested = item->isChecked();
    else if (auto* button = qobject_cast<OVAbstractButton*>(sender)) requested = button->pushed();
    OVActionState state = OVActionStateMove;
    if (requested) {
        // Comparing always runs in the Move state, and leaving it goes back to the previous state.
        // When Move is already current it is recorded as the previous one, so leaving returns to
        // Move and not to a state remembered from before.
        if (actionState() == OVActionStateMove) modes_.setPreviousActionState(OVActionStateMove);
        state = OVActionStateMove;
    } else {
        state = modes_.previousActionState();
    }
    toggleActionState(state);
    setDetailedCompareActive(requested);
}

void OVMainWindowController::setDetailedCompareEnabled(bool enabled) { compare_->setDetailedCompareEnabled(enabled); }
void OVMainWindowController::setQuickCompareEnabled(bool enabled) { compare_->setQuickCompareEnabled(enabled); }
bool OVMainWindowController::isZoomPreviewVisible() const { return compare_ && compare_->isZoomPreviewVisible(); }
void OVMainWindowController::setZoomPreviewVisible(bool visible) { compare_->setZoomPreviewVisible(visible); }
void OVMainWindowController::toggleZoomPreview() { compare_->toggleZoomPreview(); }
void OVMainWindowController::showNavigator(QObject* sender) { compare_->showNavigator(sender); }
void OVMainWindowController::zoomIn() { compare_->zoomIn(); }
void OVMainWindowController::zoomOut() { compare_->zoomOut(); }
void OVMainWindowController::actualSize() { compare_->actualSize(); }
void OVMainWindowController::fitToScreen() { compare_->fitToScreen(); }
void OVMainWindowController::showClipping() { compare_->showClipping(); }

// ---- Documents ----------------------------------------------------------------------------------------------

void OVMainWindowController::setDocument(OVDocument* document) {
    // Setting the same document again does nothing. Otherwise loading_ takes over and has
    // attachDocument() and showLoadedDocument() among its hooks, so this method does not touch the
    // panels itself.
    if (this->document() == document) return;
    loading_->setDocument(document);
    if (document && !manager().isPluginMode() && !OVIsExtensionBuild()) {
        QPointer<OVMainWindowController> self(this);
        // The check is put off to a later turn of the main queue, so the document change returns
        // first. The controller may be gone by then, hence the guarded pointer.
        OVMainQueue::async([self] {
            if (self)
                OVSPluginsInstallWindow::checkIfNeedsForApplicationWithName(
                    "Crestel DW", "Crestel",
                    OVUserDefaults::standardUserDefaults().stringForKey("OVApplicationUUID",
                                                                        "6F0B6A1C-5C4E-4E83-9A87-2C3D8F1D2E71"),
                    self->window_);
        });
    }
}

void OVMainWindowController::attachDocument(OVDocument* document) {
    // The old document is read and disconnected before the base class replaces it. Afterwards it
    // could no longer be reached from here, and its title signals would go on updating this
    // window.
    if (OVDocument* previous = this->document()) disconnect(previous, nullptr, this, nullptr);
    removeUnclaimedHandOverFiles();
    OVWindowController::setDocument(document);
    if (shareButton_) shareButton_->setPushed(false);
    if (observedUndo_) {
        // The observer's handle belongs to the old undo manager, so it must be removed before
        // observedUndo_ is reset or given the new manager. The steps aimed at modes_ leave with
        // it.
        observedUndo_->removeChangeObserver(undoObserver_);
        observedUndo_->removeAllActionsWithTarget(&modes_);
    }
    observedUndo_.reset();
    if (!document) {
        // Without a document the three panels let go of the layer controller, and the title and
        // menus are brought up to date. The coordinator and the action state are left as they are.
        previewController()->setLayerController(nullptr);
        brushControlController()->setLayerController(nullptr);
        presetsAdjustController()->setLayerController(nullptr);
        updateTitle();
        validateMenus();
        return;
    }
    // The coordinator is shared, so the old document's active layer is cleared before the panels
    // receive the new controller. showLoadedDocument() also relies on this when it tests whether a
    // layer is active yet.
    OVLayerCoordinator::sharedCoordinator()->reset();
    observedUndo_ = document->undoManager();
    observedUndo_->setLevelsOfUndo(kUndoLevels);
    QPointer<OVMainWindowController> self(this);
    // The observer is called from within the undo manager's change. Queuing the validation lets
    // that change finish first, so canUndo() and canRedo() are asked about the settled state.
    undoObserver_ = observedUndo_->addChangeObserver([self](OVUndoChange) {
        OVMainQueue::async([self] {
            if (self) self->validateUndoRedo();
        });
    });
    connect(document, &OVDocument::editedChanged, this, [this] { updateTitle(); });
    connect(document, &OVDocument::displayNameChanged, this, [this] { updateTitle(); });
    auto controller = document->layerController();
    previewController()->setLayerController(controller);
    brushControlController()->setLayerController(controller);
    presetsAdjustController()->setLayerController(controller);
    // The zoom display stays off while the picture loads. showLoadedDocument() turns it on again
    // if the preview is in single mode.
    exifInfoBarController()->setShowZoom(false);
    previewController()->resetGradientView();
    compare_->leaveDetailedCompare();
    toggleActionState(OVActionStateMove);
    updateTitle();
    validateUndoRedo();
    validateMenus();
}

void OVMainWindowController::showLoadedDocument(OVDocument* document) {
    const auto layers = document->layerController()->layers();
    // The last layer is activated only when none is active, so a choice already made is respected.
    // A document without layers is skipped, because back() on an empty list is undefined.
    if (!layers.empty() && !OVLayerCoordinator::sharedCoordinator()->activeLayer())
        OVLayerCoordinator::sharedCoordinator()->activateLayer(layers.back());
    applyRecordedSettings();
    exifInfoBarController()->setShowZoom(previewController()->mode() == OVCompareModeSingle);
    traceLayout();
    // The EXIF bar and the brush controls are given the same limits from the zoom view, so both
    // offer the range the picture can really take.
    if (OVZoomViewController* zoom = previewController()->zoomViewController()) {
        exifInfoBarController()->setMinZoom(zoom->min(), zoom->max());
        brushControlController()->setMinZoom(zoom->min(), zoom->max());
    }
}

void OVMainWindowController::makeDocumentLoading() {
    QPointer<OVMainWindowController> self(this);
    OVDocumentLoading::Hooks hooks;
    hooks.window = [self]() -> QWidget* { return self ? self->window_ : nullptr; };
    hooks.attach = [self](OVDocument* document) {
        if (self) self->attachDocument(document);
    };
    hooks.detach = [self](OVDocument* document) {
        if (self) document->removeWindowController(self);
    };
    hooks.present = [self](const OVImageRef& image) {
        if (!self) return;
        // The orientation is read when the picture is presented, so it matches the document
        // attached at that moment. Without a layer controller, 1 is passed in its place.
        const auto shown = self->currentLayerController();
        self->exifInfoBarController()->presentImageData(image, shown ? shown->orientation() : 1);
    };
    hooks.show = [self](OVDocument* document) {
        if (self) self->showLoadedDocument(document);
    };
    hooks.validateMenus = [self] {
        if (self) self->validateMenus();
    };
    hooks.applyPlugin = [self] {
        if (self) self->applyPlugin();
    };
    hooks.finished = [self](bool ok) {
        if (self) emit self->imageLoaded(ok);
    };
    hooks.failureAcknowledged = [self] {
        if (self) emit self->loadFailureAcknowledged();
    };
    loading_ = std::make_unique<OVDocumentLoading>(documentController_, std::move(hooks));
}

bool OVMainWindowController::isImageLoaded() const { return loading_->isImageLoaded(); }
QWidget* OVMainWindowController::extensionMainWindow() const { return loading_->extensionMainWindow(); }
void OVMainWindowController::setExtensionMainWindow(QWidget* window) { loading_->setExtensionMainWindow(window); }

void OVMainWindowController::updateTitle() {
    OVDocument* doc = document();
    QString name = doc ? doc->displayName() : QString();
    // A host's run shows the host's own title for its document, not the name of the exchange file.
    const auto hostTitle = manager().isPluginMode() ? manager().originalImageName() : std::nullopt;
    // The host's title is used only when a document is open and the title is not empty; otherwise
    // the document's own name stays. The name chosen here also goes to the top bar below.
    if (doc && hostTitle && !hostTitle->empty()) name = QString::fromStdString(*hostTitle);
    // The title is set before the modified flag because Qt expects the "[*]" mark to be in the
    // title when the flag is turned on. The plain title has no mark, and without a document the
    // flag is false.
    window_->setWindowTitle(doc ? titleFor(name) : QStringLiteral("Crestel DW"));
    window_->setWindowModified(doc && doc->isDocumentEdited());
    if (topBarView_) topBarView_->setDocumentName(name);
}

void OVMainWindowController::showWindow() {
    if (!window_) return;
    // This is true each time the window comes back from being hidden, not just the first time.
    // Calling the method on a visible window raises and activates it without another trace line.
    const bool first = !window_->isVisible();
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (first) OVTrace("window-shown");
}

void OVMainWindowController::showBrokenImageAlertWithImagePath(const std::string& path) {
    loading_->showBrokenImageAlertWithImagePath(path);
}

// ---- Undo ---------------------------------------------------------------------------------------------------

void OVMainWindowController::validateUndoRedo() {
    OVDocument* doc = document();
    auto undo = doc ? doc->undoManager() : nullptr;
    const bool special = specialModeActive();
    if (undoButton_) undoButton_->setButtonEnabled(undo && undo->canUndo() && !special);
    if (redoButton_) redoButton_->setButtonEnabled(undo && undo->canRedo() && !special);
    // Menu items are otherwise refreshed when their menu opens. Qt ignores the shortcut of a
    // disabled action, so these two must follow each undo change even while the menu stays closed.
    for (int64_t tag : {int64_t(OVMenuTagUndo), int64_t(OVMenuTagRedo)})
        if (QAction* a = menuItemWithTag(tag)) a->setEnabled(validateMenuItem(a));
}

void OVMainWindowController::doUndo() { undoOrRedo(false); }
void OVMainWindowController::doRedo() { undoOrRedo(true); }

void OVMainWindowController::undoOrRedo(bool redo) {
    OVDocument* doc = document();
    if (!doc || specialModeActive()) return;
    // Not in the middle of a brush stroke: the stroke's own undo step is not complete yet.
    if (auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer())
        if (auto mask = layer->mask(); mask && mask->isDrawing()) return;
    if (redo) doc->undoManager()->redo();
    else doc->undoManager()->undo();
    // The change observer also leads here, but only on a later turn. Calling it directly has the
    // buttons and menu items right before this method returns and before the trace line is
    // written.
    validateUndoRedo();
    OVTrace(redo ? "redo-done" : "undo-done");
}

// ---- Window delegate ----------------------------------------------------------------------------------------

void OVMainWindowController::windowShouldClose() {
    QPointer<OVMainWindowController> self(this);
    OVDocument* doc = document();
    // The order counts: gradient mode is left while the window is still shown, hiding stores the
    // frame, and the document controller is told last. Nothing uses this controller after that
    // call, which may lead to its removal. self is checked because the answer to the question can
    // arrive late.
    auto closeAll = [self] {
        if (!self) return;
        self->windowWillClose();
        self->window_->hide();
        if (self->documentController_) self->documentController_->windowDidClose();
    };
    if (!doc) {
        closeAll();
        return;
    }
    // The answer may come after this method has returned, which is why closeAll is copied into the
    // callback. A refusal changes nothing: the document stays attached and the window stays open.
    doc->canCloseDocument([closeAll](bool shouldClose) {
        if (shouldClose) closeAll();
    });
}

void OVMainWindowController::windowWillClose() {
    // Only the gradient state is ended before closing; the other states are left alone.
    if (actionState() == OVActionStateGradient) toggleActionState(OVActionStateMove);
}

// OVMainWindow::resizeEvent() asks this at each resize and puts the old size back while progress
// is shown over the window.
bool OVMainWindowController::windowCanResize() const { return !OVProgress::isProgressActive(window_); }

void OVMainWindowController::traceLayout() {
    if (!OVTraceEnabled()) return;
    auto trace = [](const char* name, QWidget* w) {
        if (!w || !w->isVisible()) return;
        // The traced point is the widget's centre in screen coordinates. A widget 40 x 20 at (100,
        // 200) gives 119 209, because the centre of a QRect from 0 to 39 and 0 to 19 is (19, 9) in
        // whole numbers. Hidden widgets write no line.
        const QPoint c = w->mapToGlobal(w->rect().center());
        OVTrace(QStringLiteral("widget %1 %2 %3").arg(name).arg(c.x()).arg(c.y()).toUtf8().constData());
    };
    trace("canvas", previewController()->view());
    OVPresetsAdjustController* right = presetsAdjustController();
    trace("add-layer", right->layersViewController()->addLayerButton());
    trace("presets-tab", right->presetsButton());
    trace("adjust-tab", right->adjustButton());
    // The first slider row in sight on the Adjust tab and the first preset row in sight on the Presets tab.
    trace("adjust-slider", topmostInSight<OVSliderView>(right->adjustController()->outlineView()));
    trace("preset-row", topmostInSight<OVPresetCellView>(right->presetsController()->outlineView()));
    // The Adjust tab's outline: how many slider rows show whole, whether its last row does, and how far it
    // scrolls (end-to-end tests check that a short screen still shows several and can reach every one).
    if (OVRowListView* outline = right->adjustController()->outlineView(); outline->isVisible()) {
        int whole = 0;
        for (OVSliderView* slider : outline->findChildren<OVSliderView*>())
            if (slider->isVisible() && outline->viewport()->rect().contains(
                                           QRect(slider->mapTo(outline->viewport(), QPoint(0, 0)), slider->size())))
                ++whole;
        // With no rows this is -1, and the test below then reports that the last row is not in
        // sight.
        const int64_t last = outline->numberOfRows() - 1;
        const int scrolled = outline->verticalScrollBar()->value();
        // The last row's lower edge is compared with the lower edge of the visible part, both in
        // content coordinates; half a pixel allows for fractional row heights. A row at 560 with
        // height 24 ends at 584: with a 384 high viewport it is in sight when scrolled to 200
        // (584.5) but not at 199 (583.5).
        const bool lastInSight = last >= 0 && outline->yOfRow(last) + outline->heightOfRowAt(last) <=
                                                  scrolled + outline->viewport()->height() + 0.5;
        OVTrace(QStringLiteral("adjust-outline %1 %2 %3 %4")
                    .arg(whole)
                    .arg(lastInSight ? 1 : 0)
                    .arg(scrolled)
                    .arg(outline->verticalScrollBar()->maximum())
                    .toUtf8()
                    .constData());
    }
    trace("undo", undoButton_);
    trace("redo", redoButton_);
    trace("gradient", gradientButton_);
    trace("share", shareButton_);
    // The field is tested and the accessor is not called, so these two lines are simply left out
    // while there is no brush controller.
    if (brushControlController_) {
        trace("gradient-apply", brushControlController_->applyButton());
        trace("brush-dropdown", brushControlController_->dropdownButton());
    }
    trace("apply-plugin", applyPluginButton_);
    trace("cancel-plugin", cancelPluginButton_);
    // The top bar's pieces as rectangles on the screen, and the name as shown (end-to-end tests check that
    // nothing overlaps and the name is elided in the middle).
    for (QWidget* piece : topBarView_->pieces())
        if (piece->isVisible()) {
            const QRect r(piece->mapToGlobal(QPoint(0, 0)), piece->size());
            OVTrace(QStringLiteral("rect %1 %2 %3 %4 %5")
                        .arg(piece->objectName())
                        .arg(r.x())
                        .arg(r.y())
                        .arg(r.width())
                        .arg(r.height())
                        .toUtf8()
                        .constData());
        }
    OVTrace(("topbar-title " + topBarView_->title->text()).toUtf8().constData());
}

// ---- Panel host ---------------------------------------------------------------------------------------------

std::shared_ptr<OVLayerController> OVMainWindowController::currentLayerController() const {
    // The document is looked up on every call, so the result follows a change of document. Callers
    // must expect null while none is open.
    OVDocument* doc = document();
    return doc ? doc->layerController() : nullptr;
}

OVUndoManager* OVMainWindowController::currentUndoManager() const {
    OVDocument* doc = document();
    // The returned pointer is borrowed from the document's shared one. It should be fetched again
    // for each use and not kept, since it is valid only while something still holds that undo
    // manager.
    return doc ? doc->undoManager().get() : nullptr;
}

}  // namespace ov
