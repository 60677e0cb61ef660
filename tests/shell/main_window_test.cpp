// The editing window with a real document: layout per action state, keys, menu validation, rotation, revert,
// backgrounds, clipping, compare, export through the options, failures of export, resizing during progress,
// centre picking, the right-hand panel, keyboard undo and redo of strokes and the gradient handle's requests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include <OpenImageIO/imageio.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "controls/OVBackgroundView.h"
#include "controls/OVButton.h"
#include "controls/OVDropView.h"
#include "controls/OVSliderControlView.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVTypeIdentifiers.h"
#include "panels/OVPresetsAdjustController.h"
#include "panels/adjust/OVAdjustController.h"
#include "panels/bars/OVBrushContextController.h"
#include "panels/bars/OVBrushControlController.h"
#include "panels/bars/OVExifInfoBarController.h"
#include "panels/canvas/OVPreviewController.h"
#include "panels/layers/OVLayersViewController.h"
#include "services/OVAbstractButton.h"
#include "services/OVAbstractMenu.h"
#include "services/OVExtensionBuild.h"
#include "services/OVSOpenWindow.h"
#include "services/OVSPluginModeManager.h"
#include "shell/OVAuxiliaryWindows.h"
#include "shell/OVExportOptionsView.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVMenuTags.h"
#include "shell/OVProgress.h"
#include "shell/OVSendTo.h"
#include "shell/OVWindowController.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

void sendKey(QWidget* window, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             QEvent::Type type = QEvent::KeyPress) {
    const int key = text.isEmpty() ? 0 : text.at(0).toUpper().unicode();
    QKeyEvent event(type, key, modifiers, text);
    QCoreApplication::sendEvent(window, &event);
}

}  // namespace

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        OVSPluginModeManager::sharedManager().reset();
        controller = std::make_unique<OVDocumentController>();
        controller->setTerminationHandler([](int) {});
        controller->setOpenWindowRunner([](bool* canceled) {
            *canceled = true;
            return std::optional<std::string>();
        });
        ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 96, 64));
    }
    void TearDown() override {
        dismissAlerts();
        OVMainWindowController::setExportPanelRunner(nullptr);
        controller.reset();
        OVSPluginModeManager::sharedManager().reset();
        ovtest::spin(20ms);
    }
    OVMainWindowController* open() {
        controller->openDocumentWithContentsOfURL(folder.file("photo.jpg"), true, {});
        EXPECT_TRUE(ovtest::runUntil(
            [&] {
                return controller->hasMainWindowController() && controller->mainWindowController()->isImageLoaded();
            },
            20s));
        OVMainWindowController* w = controller->mainWindowController();
        // The loading sheet goes away on the next turn of the main queue.
        ovtest::runUntil([&] { return !OVProgress::isProgressActive(w->mainWindow()); });
        return w;
    }
    std::shared_ptr<OVLayerController> layers() { return controller->mainWindowController()->currentLayerController(); }

    TempFolder folder;
    std::unique_ptr<OVDocumentController> controller;
};

TEST_F(MainWindowTest, SetUpRunsOnceAndShowsTheOrdinaryGroups) {
    OVMainWindowController* w = controller->mainWindowController();
    const int menus = int(w->mainMenu()->actions().size());
    w->awakeFromNib();
    EXPECT_EQ(int(w->mainMenu()->actions().size()), menus);
    EXPECT_FALSE(w->exportLoadContainer()->isHidden());
    EXPECT_TRUE(w->applyCancelContainer()->isHidden());
    EXPECT_NE(w->menuItemWithTag(OVMainMenuTagBackground), nullptr);
    EXPECT_NE(w->menuItemWithTag(OVMainMenuTagFirstRotationItem), nullptr);
}

TEST_F(MainWindowTest, ActionStatesLayTheWindowOut) {
    OVMainWindowController* w = open();
    struct Row {
        OVActionState state;
        bool exif, brush, general, compare;
    };
    const Row rows[] = {{OVActionStateDraw, false, true, true, true},
                        {OVActionStateErase, false, true, true, true},
                        {OVActionStateGradient, false, true, false, false},
                        {OVActionStateMove, true, false, true, true}};
    for (const Row& r : rows) {
        w->toggleActionState(r.state);
        SCOPED_TRACE(int(r.state));
        EXPECT_EQ(w->actionState(), r.state);
        EXPECT_EQ(w->previewController()->actionState(), r.state);
        EXPECT_EQ(!w->exifInfoBarController()->view()->isHidden(), r.exif);
        EXPECT_EQ(!w->brushViewContainer()->findChild<QWidget*>("brushControlBar")->isHidden(), r.brush);
        EXPECT_EQ(w->undoButton()->buttonEnabled() || !w->currentUndoManager()->canUndo(), r.general);
        EXPECT_EQ(w->detailedCompareButton()->buttonEnabled(), r.compare);
        EXPECT_EQ(w->presetsAdjustController()->layerControlsEnabled(), r.compare);
        for (auto [button, s] :
             {std::pair{w->moveButton(), 0}, {w->drawButton(), 1}, {w->eraseButton(), 2}, {w->gradientButton(), 3}})
            EXPECT_EQ(button->pushed(), s == r.state);
        EXPECT_EQ(w->isGradientModeEnabled(), r.state == 3);
        EXPECT_EQ(w->canEditMask(), r.state != 3);
    }
}

// The right-hand panel sits in the window's right container, shows the open document's layers and the active
// layer's groups, and lets go of the document when the window has none.
TEST_F(MainWindowTest, RightPanelFollowsTheDocument) {
    OVMainWindowController* w = open();
    OVPresetsAdjustController* right = w->presetsAdjustController();
    EXPECT_TRUE(w->rightViewContainer()->isAncestorOf(right));
    EXPECT_EQ(right->layerController(), layers());
    EXPECT_EQ(static_cast<QWidget*>(right->layersViewController()), w->layersPanel());
    right->switchChanged(false);  // the Adjust tab
    EXPECT_FALSE(right->adjustController()->rows().empty());
    w->setDocument(nullptr);
    EXPECT_EQ(right->layerController(), nullptr);
}

TEST_F(MainWindowTest, UndoAndRedoStayOffInTheGradientState) {
    OVMainWindowController* w = open();
    w->toggleActionState(OVActionStateDraw);
    ovtest::spin(5ms);
    ASSERT_TRUE(w->currentUndoManager()->canUndo());
    w->toggleActionState(OVActionStateGradient);
    EXPECT_FALSE(w->undoButton()->buttonEnabled());
    EXPECT_FALSE(w->menuItemWithTag(OVMenuTagUndo)->isEnabled());
    w->onGradientEvent(0, 0);  // cancelled: back to the brush
    EXPECT_EQ(w->actionState(), 1);
    EXPECT_TRUE(w->undoButton()->buttonEnabled());
    w->doUndo();
    EXPECT_EQ(w->actionState(), 0);
}

TEST_F(MainWindowTest, KeysDriveStatesOpacityAndTheAlternateView) {
    OVMainWindowController* w = open();
    QWidget* window = w->mainWindow();
    auto mask = OVLayerCoordinator::sharedCoordinator()->activeLayer()->mask();
    sendKey(window, "b");
    EXPECT_EQ(w->actionState(), 1);
    sendKey(window, "x");
    EXPECT_EQ(w->actionState(), 2);
    sendKey(window, "5");
    EXPECT_DOUBLE_EQ(mask->opacity(), 0.5);
    sendKey(window, "0");
    EXPECT_DOUBLE_EQ(mask->opacity(), 1.0);
    sendKey(window, "h", Qt::AltModifier);  // Option held: no shortcut
    EXPECT_EQ(w->actionState(), 2);
    sendKey(window, "h");
    EXPECT_EQ(w->actionState(), 0);
    sendKey(window, "3");  // state 0: digits are passed on
    EXPECT_DOUBLE_EQ(mask->opacity(), 1.0);
    // The alternate view follows the Alt key, whichever of the two is released.
    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(window, &altDown);
    EXPECT_TRUE(layers()->showAlternateMode());
    QKeyEvent altGrUp(QEvent::KeyRelease, Qt::Key_AltGr, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &altGrUp);
    EXPECT_FALSE(layers()->showAlternateMode());
    // Quick compare is refused (and swallowed) while the split view is on.
    w->detailedCompareButton()->setPushed(true);
    w->toggleDetailedCompare(w->detailedCompareButton());
    sendKey(window, "\\");
    EXPECT_FALSE(w->quickCompareButton()->pushed());
}

TEST_F(MainWindowTest, BrushPopupOpensFromTheBarAndClosesOnTheButtonOrOutside) {
    OVMainWindowController* w = open();
    w->window()->show();
    w->toggleActionState(OVActionStateDraw);
    OVBrushControlController* bar = w->brushControlController();
    ASSERT_FALSE(bar->view()->isHidden());
    sendKey(w->mainWindow(), "5");  // the digit keys go through the bar, which shows the value
    EXPECT_EQ(bar->opacity(), 50);
    // The drop-down opens the pop-up over the picture with the bar's values; a second click on it closes it and
    // is swallowed (it does not open it again).
    QTest::mouseClick(bar->dropdownButton(), Qt::LeftButton);
    ASSERT_TRUE(w->isBrushContextControllerShown());
    EXPECT_EQ(w->brushContextController()->opacitySlider()->value(), 50);
    QWidget* popup = w->brushContextController()->view();
    EXPECT_TRUE(w->previewController()->view()->rect().contains(popup->geometry()));
    QTest::mouseClick(bar->dropdownButton(), Qt::LeftButton);
    EXPECT_FALSE(w->isBrushContextControllerShown());
    // A click inside the pop-up keeps it; a click elsewhere closes it; a change of state hides it as well.
    w->showBrushContextControllerAtPoint(QPoint(300, 300), nullptr, false);
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->rect().center());
    EXPECT_TRUE(w->isBrushContextControllerShown());
    QTest::mouseClick(w->redoButton(), Qt::LeftButton);
    EXPECT_FALSE(w->isBrushContextControllerShown());
    w->showBrushContextControllerAtPoint(QPoint(300, 300), nullptr, false);
    w->toggleActionState(OVActionStateErase);
    EXPECT_FALSE(w->isBrushContextControllerShown());
    EXPECT_EQ(OVEventMonitor::installedCount(), 0);
}

// From the bar's drop-down the brush pop-up opens above the bar, wholly over the picture, its tongue on the edge
// facing the button and pointing at the button's middle: the tongue in the middle of that edge in the application,
// at its right in the extension.
TEST_F(MainWindowTest, BrushPopupTonguePointsAtItsButton) {
    OVMainWindowController* w = open();
    w->window()->resize(1024, 700);
    w->window()->show();
    w->toggleActionState(OVActionStateDraw);
    ovtest::spin(20ms);
    QWidget* button = w->brushControlController()->dropdownButton();
    OVBrushContextController* popup = w->brushContextController();
    const struct {
        bool extension;
        uint64_t tongue;
    } cases[] = {{false, kTongueOnBottomCenter}, {true, kTongueOnBottomRight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension ? "extension" : "application");
        OVSetExtensionBuild(c.extension);
        w->showBrushContextMenuFromButton(button);
        OVSetExtensionBuild(false);
        ASSERT_TRUE(w->isBrushContextControllerShown());
        QWidget* view = popup->view();
        EXPECT_EQ(popup->dropView()->tonguePositionFlag(), c.tongue);
        EXPECT_TRUE(w->previewController()->view()->rect().contains(view->geometry()));
        const std::optional<double> tongue = popup->dropView()->tongueCenterX();
        ASSERT_TRUE(tongue);
        const QPoint tip = view->mapTo(w->window(), QPoint(int(std::lround(*tongue)), view->height()));
        const QPoint aim = button->mapTo(w->window(), QPoint(button->width() / 2, 0));
        EXPECT_NEAR(tip.x(), aim.x(), 2);
        // The tongue's tip (in the frame's bottom margin) reaches down to the bar, not past it.
        EXPECT_LE(tip.y(), aim.y() + OVBrushContextController::kTopBottomMargin);
        EXPECT_GE(tip.y(), aim.y() - OVBrushContextController::kTopBottomMargin);
        if (c.extension) {
            EXPECT_GT(*tongue, view->width() / 2.0);
        }
        w->hideBrushContextController();
    }
}

// The brush bar is the window's bottom strip: its Size, Opacity and Softness pop-ups open above it, wholly
// inside the window, with their slider in reach.
TEST_F(MainWindowTest, BrushBarPopUpSlidersLieInsideTheWindow) {
    OVMainWindowController* w = open();
    w->window()->resize(1024, 700);
    w->window()->show();
    w->toggleActionState(OVActionStateDraw);
    ovtest::spin(20ms);
    OVBrushControlController* bar = w->brushControlController();
    for (OVSliderControlView* control : {static_cast<OVSliderControlView*>(bar->radiusControl()),
                                         static_cast<OVSliderControlView*>(bar->opacityControl()),
                                         static_cast<OVSliderControlView*>(bar->softnessControl())}) {
        ASSERT_TRUE(control);
        control->buttonPressed();
        ASSERT_TRUE(control->isPopUpOpen());
        QWidget* panel = control->backgroundView();
        QWidget* content = panel->parentWidget();
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(content->rect().contains(panel->geometry()))
            << panel->geometry().y() << "+" << panel->height() << " in " << content->height();
        const QRect sliderInWindow(control->slider()->mapTo(content, QPoint(0, 0)), control->slider()->size());
        EXPECT_TRUE(content->rect().contains(sliderInWindow));
        EXPECT_LT(panel->geometry().bottom(), control->mapTo(content, QPoint(0, control->height())).y());
        control->hideSlider();
        ovtest::spin(5ms);
    }
}

TEST_F(MainWindowTest, MenuValidationFollowsDocumentAndGradientState) {
    OVMainWindowController* w = controller->mainWindowController();
    w->validateMenus();
    for (int64_t tag : {int64_t(OVMenuTagExport), int64_t(OVMainMenuTagFirstRotationItem), int64_t(OVMenuTagUndo)})
        EXPECT_FALSE(w->menuItemWithTag(tag)->isEnabled()) << tag;
    // Without a document the clipping and navigator items still get their states.
    EXPECT_FALSE(w->menuItemWithTag(OVMainMenuTagClipping)->isChecked());
    // Opening from an empty window gives the photograph a fresh window controller.
    w = open();
    w->validateMenus();
    EXPECT_TRUE(w->menuItemWithTag(OVMenuTagExport)->isEnabled());
    EXPECT_TRUE(w->menuItemWithTag(OVMainMenuTagFirstRotationItem)->isEnabled());
    w->toggleActionState(OVActionStateGradient);
    w->validateMenus();
    for (QAction* item : w->fileMenu()->actions())
        if (!item->isSeparator() && item->isVisible() && OVMenuItemTag(item) != OVMenuTagOpen &&
            OVMenuItemTag(item) != OVMenuTagQuit) {
            EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
        }
    QAction* sendTo = w->menuItemWithTag(OVMenuTagSendTo);
    ASSERT_NE(sendTo, nullptr);
    for (QAction* item : sendTo->menu()->actions())
        if (!item->isSeparator()) {
            EXPECT_FALSE(w->validateMenuItem(item)) << item->text().toStdString();
        }
}

TEST_F(MainWindowTest, RotationRevertAndClipping) {
    OVMainWindowController* w = open();
    auto c = layers();
    // The bar's pixel size follows the picture as shown: sides swapped by a quarter turn, back by the next.
    QLabel* size = w->exifInfoBarController()->resolutionLabel();
    EXPECT_EQ(size->text().trimmed(), "96 x 64");
    w->rotateRight();
    ASSERT_TRUE(ovtest::runUntil([&] { return size->text().trimmed() == "64 x 96"; }, 5s))
        << size->text().toStdString();
    w->rotateRight();
    ASSERT_TRUE(ovtest::runUntil([&] { return size->text().trimmed() == "96 x 64"; }, 5s))
        << size->text().toStdString();
    w->rotateRight();
    w->rotateRight();
    EXPECT_EQ(c->orientation(), 1);
    w->rotateLeft();
    EXPECT_EQ(c->orientation(), 8);
    c->setOrientation(5);  // mirrored: stays inside the cycle of mirrored orientations
    w->rotateRight();
    EXPECT_EQ(c->orientation(), 2);

    c->addLayerAboveLayer(c->layers().back());
    c->addLayerAboveLayer(c->layers().back());
    ASSERT_EQ(c->layers().size(), 3u);
    w->toggleActionState(OVActionStateErase);
    w->revertDocument();
    EXPECT_EQ(c->layers().size(), 1u);
    EXPECT_EQ(c->orientation(), 1);
    EXPECT_EQ(w->actionState(), 0);

    struct Step {
        bool highlights, shadows;
    };
    const Step cycle[] = {{true, true}, {false, false}, {true, true}};
    for (const Step& s : cycle) {
        w->showClipping();
        EXPECT_EQ(c->showHighlightsClipping(), s.highlights);
        EXPECT_EQ(c->showShadowsClipping(), s.shadows);
    }
    c->setShowHighlightsClipping(false);  // shadows alone -> both
    w->showClipping();
    EXPECT_TRUE(c->showHighlightsClipping() && c->showShadowsClipping());
}

TEST_F(MainWindowTest, BackgroundIsTickedAndPersists) {
    OVMainWindowController* w = open();
    EXPECT_EQ(w->backgroundName(), "back_dark_grey");
    QMenu* menu = w->menuItemWithTag(OVMainMenuTagBackground)->menu();
    ASSERT_EQ(menu->actions().size(), 4);
    menu->actions()[2]->trigger();
    EXPECT_EQ(w->backgroundName(), "back_medium_grey");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(menu->actions()[i]->isChecked(), i == 2);
    EXPECT_EQ(OVUserDefaults::standardUserDefaults().stringForKey("OVBackgroundNameKey"), "back_medium_grey");
    // A new window (a restart) starts with it, and its menu marks it.
    controller.reset();
    controller = std::make_unique<OVDocumentController>();
    OVMainWindowController* again = open();
    EXPECT_EQ(again->backgroundName(), "back_medium_grey");
    EXPECT_TRUE(again->menuItemWithTag(OVMainMenuTagBackground)->menu()->actions()[2]->isChecked());
    // An unknown stored name falls back to the default pattern.
    OVUserDefaults::standardUserDefaults().setString("back_purple", "OVBackgroundNameKey");
    again->selectBackground(nullptr);
    EXPECT_EQ(again->backgroundName(), "back_dark_grey");
}

TEST_F(MainWindowTest, SplitCompareIsTurnedOffByANewDocument) {
    OVMainWindowController* w = open();
    w->detailedCompareButton()->setPushed(true);
    w->toggleDetailedCompare(w->detailedCompareButton());
    EXPECT_TRUE(w->isDetailedCompareActive());
    EXPECT_FALSE(w->switchButton()->isHidden());
    EXPECT_TRUE(w->menuItemWithTag(OVMainMenuTagSplitCompare)->isChecked());
    w->switchCompare();
    EXPECT_EQ(w->previewController()->mode(), OVCompareModeStacked);
    ASSERT_TRUE(writePhoto(folder.file("other.jpg"), 64, 48));
    controller->openDocumentWithContentsOfURL(folder.file("other.jpg"), true, {});
    ASSERT_TRUE(ovtest::runUntil(
        [&] { return w->isImageLoaded() && w->document() && w->document()->displayName() == "other.jpg"; }, 20s));
    EXPECT_FALSE(w->detailedCompareButton()->pushed());
    EXPECT_EQ(w->previewController()->mode(), OVCompareModeSingle);
    EXPECT_TRUE(w->switchButton()->isHidden());
}

TEST_F(MainWindowTest, ExportWritesJpegAndSixteenBitTiff) {
    OVMainWindowController* w = open();
    struct Row {
        const char* type;
        const char* file;
        int depthItem;
        OIIO::TypeDesc expected;
    };
    const Row rows[] = {{kUTTypeJPEG, "out.jpg", 0, OIIO::TypeDesc::UINT8},
                        {kUTTypeTIFF, "out.tiff", 1, OIIO::TypeDesc::UINT16},
                        {kUTTypePNG, "out.png", 1, OIIO::TypeDesc::UINT8}};
    for (const Row& r : rows) {
        const std::string path = folder.file(r.file);
        OVMainWindowController::setExportPanelRunner([&](QWidget*, QFileDialog* panel) {
            auto* view = panel->findChild<OVExportOptionsView*>();
            const auto types = view->saveTypes();
            view->popUpButton()->setCurrentIndex(int(std::find(types.begin(), types.end(), r.type) - types.begin()));
            view->depthPopUpButton()->setCurrentIndex(r.depthItem);
            return std::optional<std::string>(path);
        });
        bool saved = false;
        auto connection =
            QObject::connect(w, &OVMainWindowController::imageSaved, [&](const QString&, bool ok) { saved = ok; });
        w->exportImage();
        ASSERT_TRUE(ovtest::runUntil([&] { return saved; }, 20s)) << r.file;
        QObject::disconnect(connection);
        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in) << r.file;
        EXPECT_EQ(in->spec().format, r.expected) << r.file;
        EXPECT_EQ(in->spec().width, 96);
    }
}

TEST_F(MainWindowTest, ExportFailuresAlertAndLeaveNothing) {
    OVMainWindowController* w = open();
    // A "folder" that is a regular file: no write can go through it, whoever runs the test (root too).
    const std::string blocker = folder.file("blocker");
    std::ofstream(blocker) << "not a folder";
    OVMainWindowController::setExportPanelRunner(
        [&](QWidget*, QFileDialog*) { return std::optional<std::string>(blocker + "/out.jpg"); });
    bool failed = false;
    auto connection =
        QObject::connect(w, &OVMainWindowController::imageSaved, [&](const QString&, bool ok) { failed = !ok; });
    w->exportImage();
    ASSERT_TRUE(ovtest::runUntil([] { return !visibleAlerts().empty(); }, 20s));
    QObject::disconnect(connection);
    EXPECT_TRUE(failed);
    EXPECT_EQ(visibleAlerts().back()->text(), "Image cannot be saved");
    EXPECT_NE(visibleAlerts().back()->informativeText().indexOf("out.jpg"), -1);
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
    // Nothing beside the photograph and the blocker.
    EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// The first export suggests the source's name with the chosen type's suffix in the source's folder, but never
// the source file itself: a JPEG exported as JPEG is offered as "photo-edited.jpg"; switching the type keeps the
// offered name off the source as well.
TEST_F(MainWindowTest, ExportSuggestsTheSourceNameButNeverTheSourceFile) {
    OVMainWindowController* w = open();
    const struct {
        const char* remembered;
        const char* suggested;
    } rows[] = {{kUTTypeJPEG, "photo-edited.jpg"}, {kUTTypePNG, "photo.png"}, {kUTTypeTIFF, "photo.tiff"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.remembered);
        OVUserDefaults::standardUserDefaults().setString(r.remembered, PreviousExportImageTypeKey);
        QString offered, afterSwitch;
        OVMainWindowController::setExportPanelRunner([&](QWidget*, QFileDialog* panel) {
            if (!panel->selectedFiles().isEmpty()) offered = QFileInfo(panel->selectedFiles().first()).fileName();
            // Switched to JPEG in the dialog, the name never becomes the source's.
            auto* view = panel->findChild<OVExportOptionsView*>();
            const auto types = view->saveTypes();
            view->popUpButton()->setCurrentIndex(
                int(std::find(types.begin(), types.end(), kUTTypeJPEG) - types.begin()));
            if (!panel->selectedFiles().isEmpty()) afterSwitch = panel->selectedFiles().first();
            return std::optional<std::string>();
        });
        w->exportImage();
        EXPECT_EQ(offered, QString::fromLatin1(r.suggested));
        EXPECT_NE(QFileInfo(afterSwitch).canonicalFilePath(),
                  QFileInfo(QString::fromStdString(folder.file("photo.jpg"))).canonicalFilePath());
        EXPECT_TRUE(afterSwitch.endsWith(".jpg")) << afterSwitch.toStdString();
    }
}

TEST_F(MainWindowTest, ExportedTypeFollowsTheTypedNameAndTheBarSaysWhere) {
    OVMainWindowController* w = open();
    struct Row {
        const char* remembered;  // the pop-up's type when the dialog opens
        const char* typed;
        const char* written;  // the file that must exist
        const char* format;  // its OpenImageIO format
    };
    const Row rows[] = {{kUTTypeWebP, "alpha-out.png", "alpha-out.png", "png"},
                        {kUTTypePNG, "upper.TIF", "upper.TIF", "tiff"},
                        {kUTTypeJPEG, "photo.v2", "photo.v2.jpg", "jpeg"}};
    for (const Row& r : rows) {
        OVUserDefaults::standardUserDefaults().setString(r.remembered, PreviousExportImageTypeKey);
        OVMainWindowController::setExportPanelRunner(
            [&](QWidget*, QFileDialog*) { return std::optional<std::string>(folder.file(r.typed)); });
        bool saved = false;
        auto connection =
            QObject::connect(w, &OVMainWindowController::imageSaved, [&](const QString&, bool ok) { saved = ok; });
        w->exportImage();
        ASSERT_TRUE(ovtest::runUntil([&] { return saved; }, 20s)) << r.typed;
        QObject::disconnect(connection);
        auto in = OIIO::ImageInput::open(folder.file(r.written));
        ASSERT_TRUE(in) << r.written;
        EXPECT_STREQ(in->format_name(), r.format) << r.typed;
        auto* message = w->exifInfoBarController()->view()->findChild<QLabel*>("OVStatusMessage");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->isVisible() || !w->mainWindow()->isVisible());
        const QString said = message->toolTip();
        EXPECT_TRUE(said.contains(QString::fromLatin1(r.written)) &&
                    said.contains(QString::fromStdString(folder.path())))
            << said.toStdString();
    }
}

TEST_F(MainWindowTest, SaveImageOfAnUnwritableTypeAlerts) {
    OVMainWindowController* w = open();
    OVCGImageRef image;
    bool rendered = false;
    w->document()->generateImageForExport([&](OVCGImageRef i) {
        image = i;
        rendered = true;
    });
    ASSERT_TRUE(ovtest::runUntil([&] { return rendered; }, 20s));
    EXPECT_FALSE(w->saveImage(image, folder.file("raw.dng"), kUTTypeDNG, {}));
    EXPECT_FALSE(visibleAlerts().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.file("raw.dng")));
    EXPECT_FALSE(w->saveImage(nullptr, folder.file("none.jpg"), kUTTypeJPEG, {}));
}

TEST_F(MainWindowTest, WindowKeepsItsSizeDuringProgress) {
    OVMainWindowController* w = open();
    w->showWindow();
    ovtest::spin(20ms);
    const QSize before = w->mainWindow()->size();
    OVProgress::beginProgressForWindow(w->mainWindow(), "Busy");
    EXPECT_FALSE(w->windowCanResize());
    w->mainWindow()->resize(before + QSize(60, 40));
    ovtest::spin(20ms);
    EXPECT_EQ(w->mainWindow()->size(), before);
    OVProgress::endProgressForWindow(w->mainWindow());
    EXPECT_TRUE(w->windowCanResize());
}

TEST_F(MainWindowTest, PendingCentrePickGetsMinusOneWhenTheGradientBegins) {
    OVMainWindowController* w = open();
    std::vector<std::pair<double, double>> picks;
    w->pickCenterWithCallback([&](double x, double y) { picks.emplace_back(x, y); });
    EXPECT_TRUE(w->hasPendingCenterPick());
    w->toggleActionState(OVActionStateGradient);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0], std::make_pair(-1.0, -1.0));
    EXPECT_FALSE(w->hasPendingCenterPick());
    EXPECT_TRUE(w->isOverlayActive());
}

// Two brush strokes on a new layer (the first turns its full mask into the stroke alone, the second adds to it), then
// Ctrl+Z and Ctrl+Shift+Z typed into the focused canvas as the window's shortcuts receive them: each undo takes one
// stroke back, each redo puts it back, and the editing state stays as it was.
TEST_F(MainWindowTest, KeyboardUndoAndRedoTakeStrokesBackAndForth) {
    OVMainWindowController* w = open();
    w->showWindow();
    ovtest::spin(20ms);
    auto c = layers();
    auto layer = c->addLayerAboveLayer(c->layers().back());
    OVLayerCoordinator::sharedCoordinator()->activateLayer(layer);
    auto mask = layer->mask();
    ASSERT_TRUE(mask);
    mask->setBrushRadius(4);  // strokes that cover part of the small picture only
    auto plane = [&] {
        const uint8_t* d = mask->committedData();
        return std::vector<uint8_t>(d, d + size_t(mask->width()) * size_t(mask->height()));
    };
    w->toggleActionState(OVActionStateDraw);
    ovtest::spin(5ms);
    const auto& draw = w->previewController()->drawCallback();
    ASSERT_TRUE(draw);
    std::vector<std::vector<uint8_t>> states{plane()};
    for (double y : {0.3, 0.7}) {
        draw(0, 0, 0, 1.0, 0);
        for (int i = 0; i <= 20; ++i) draw(1, 0.2 + 0.03 * i, y, 1.0, 1.0);
        draw(2, 0, 0, 1.0, 0);
        ovtest::spin(5ms);
        states.push_back(plane());
        ASSERT_NE(states.back(), states[states.size() - 2]) << "the stroke at " << y << " changed nothing";
    }
    QWidget* canvas = w->previewController()->view();
    canvas->setFocus();
    const auto type = [&](Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(canvas, Qt::Key_Z, modifiers);
        ovtest::spin(5ms);
    };
    type(Qt::ControlModifier);
    EXPECT_EQ(plane(), states[1]) << "the first undo does not take the second stroke back";
    type(Qt::ControlModifier);
    EXPECT_EQ(plane(), states[0]) << "the second undo does not give the full mask back";
    type(Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(plane(), states[1]);
    type(Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(plane(), states[2]);
    EXPECT_EQ(w->actionState(), 1);
}

// The gradient handle's requests are computed off the main thread, newest first: whatever is still waiting when
// the gradient is applied, the mask commits the last gradient asked for, as a mask given that one alone would.
TEST_F(MainWindowTest, AppliedGradientIsTheLastOneAskedFor) {
    OVMainWindowController* w = open();
    auto c = layers();
    auto layer = c->addLayerAboveLayer(c->layers().back());
    OVLayerCoordinator::sharedCoordinator()->activateLayer(layer);
    auto mask = layer->mask();
    ASSERT_TRUE(mask);
    w->toggleActionState(OVActionStateGradient);
    const auto& gradient = w->previewController()->gradientCallback();
    ASSERT_TRUE(gradient);
    // The queue is held busy (as a render would) while the handle moves, so the requests pile up.
    std::promise<void> release;
    imageProcessingQueue().async([held = release.get_future().share()] { held.wait(); });
    for (int i = 0; i < 20; ++i) gradient(0.05 * i, 0.3, 0.5, 0.2 + 0.02 * i);
    gradient(0.4, 0.25, 0.3, 0.6);
    release.set_value();
    w->onGradientEvent(1, 0);  // Apply
    EXPECT_EQ(w->actionState(), 0);
    auto reference = OVMask::initWithSize(OVSize{double(mask->width()), double(mask->height())});
    ASSERT_TRUE(reference);
    reference->setFirstLayerMode(true);
    reference->generateGradientAtRelativePoint(OVPoint{0.3, 0.6}, 0.4, 0.25, 1.0);
    reference->applyGradient();
    const size_t n = size_t(mask->width()) * size_t(mask->height());
    const std::vector<uint8_t> got(mask->committedData(), mask->committedData() + n);
    const std::vector<uint8_t> want(reference->committedData(), reference->committedData() + n);
    EXPECT_EQ(got, want);
    EXPECT_NE(std::count(got.begin(), got.end(), uint8_t(255)), std::ptrdiff_t(n)) << "no gradient was applied";
}

// The commands the menus reach: the brush's size and softness by their keys, the hue-aware brush, the Adjust
// panel's single-view mode, redo by the desktop's keys, and the Help menu's items with their titles.
TEST_F(MainWindowTest, MenuCommandsReachTheirFeatures) {
    OVMainWindowController* w = open();
    w->window()->show();
    w->toggleActionState(OVActionStateDraw);
    w->validateMenus();
    OVBrushControlController* bar = w->brushControlController();
    struct Brush {
        int64_t tag;
        QKeySequence keys;
        double size, softness;  // the change each makes
    } brush[] = {
        {OVMenuTagIncreaseBrushSize, QKeySequence(Qt::Key_BracketRight), 12, 0},
        {OVMenuTagDecreaseBrushSize, QKeySequence(Qt::Key_BracketLeft), -12, 0},
        {OVMenuTagDecreaseBrushSoftness, QKeySequence(Qt::SHIFT | Qt::Key_BracketLeft), 0, -10},
        {OVMenuTagIncreaseBrushSoftness, QKeySequence(Qt::SHIFT | Qt::Key_BracketRight), 0, 10},
    };
    for (const Brush& b : brush) {
        QAction* a = w->menuItemWithTag(b.tag);
        ASSERT_TRUE(a) << b.tag;
        SCOPED_TRACE(a->text().toStdString());
        EXPECT_EQ(a->shortcut(), b.keys);
        EXPECT_TRUE(a->isEnabled());
        const double size = bar->brushSize(), softness = bar->softness();
        a->trigger();
        EXPECT_NEAR(bar->brushSize() - size, b.size, 0.5);
        EXPECT_NEAR(bar->softness() - softness, b.softness, 0.01);
    }
    // Off while the gradient tool is on.
    w->toggleActionState(OVActionStateGradient);
    w->validateMenus();
    EXPECT_FALSE(w->menuItemWithTag(OVMenuTagIncreaseBrushSize)->isEnabled());
    w->toggleActionState(OVActionStateErase);

    // Smart erase reaches every layer's mask, and the item shows the active one's.
    auto c = layers();
    c->addLayerAboveLayer(c->layers().back());
    QAction* smart = w->menuItemWithTag(OVMenuTagSmartErase);
    ASSERT_TRUE(smart);
    smart->trigger();
    for (const auto& layer : c->layers()) {
        if (auto mask = layer->mask()) {
            EXPECT_TRUE(mask->smartMode());
        }
    }
    w->validateMenus();
    EXPECT_TRUE(smart->isChecked());
    EXPECT_TRUE(bar->smartEraseButton()->pushed()) << "the bar's switch follows the menu item";
    smart->trigger();
    for (const auto& layer : c->layers()) {
        if (auto mask = layer->mask()) {
            EXPECT_FALSE(mask->smartMode());
        }
    }
    EXPECT_FALSE(bar->smartEraseButton()->pushed());

    // The bar's switch, clicked, turns it on and off the same way, and the menu item's check follows.
    OVButton* smartButton = bar->smartEraseButton();
    ASSERT_TRUE(smartButton);
    ASSERT_TRUE(smartButton->isVisible());
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        QTest::mouseClick(smartButton, Qt::LeftButton);
        EXPECT_EQ(smartButton->pushed(), on);
        for (const auto& layer : c->layers())
            if (auto mask = layer->mask()) {
                EXPECT_EQ(mask->smartMode(), on);
            }
        w->validateMenus();
        EXPECT_EQ(smart->isChecked(), on);
    }
    // A layer added while it is on takes it when it becomes the active one.
    QTest::mouseClick(smartButton, Qt::LeftButton);
    c->addLayerAboveLayer(c->layers().back());
    auto added = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    ASSERT_TRUE(added && added->mask());
    EXPECT_TRUE(added->mask()->smartMode());
    w->validateMenus();
    EXPECT_TRUE(smart->isChecked());
    smart->trigger();

    // Single-view mode flips the Adjust panel's and the item shows it.
    QAction* single = w->menuItemWithTag(OVMenuTagSingleViewMode);
    ASSERT_TRUE(single);
    const bool before = w->presetsAdjustController()->singleViewMode();
    single->trigger();
    EXPECT_EQ(w->presetsAdjustController()->singleViewMode(), !before);
    EXPECT_EQ(single->isChecked(), !before);
    single->trigger();
    EXPECT_EQ(w->presetsAdjustController()->singleViewMode(), before);

    // Redo answers the desktop's redo keys as well as Ctrl+Shift+Z.
    const QList<QKeySequence> redoKeys = w->menuItemWithTag(OVMenuTagRedo)->shortcuts();
    EXPECT_TRUE(redoKeys.contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Redo)) EXPECT_TRUE(redoKeys.contains(keys));

    // The Help menu's titles, and the pages they open (caught here instead of a browser).
    QStringList titles;
    for (QAction* a : w->helpMenu()->actions())
        if (!a->isSeparator()) titles << a->text();
    for (const char* title : {"Welcome Screen", "Getting Started", "Contact Us", "Acknowledgements", "About Crestel DW",
                              "Design Works Help…", "Watch Video Tutorials…", "Contact Customer Support…"})
        EXPECT_TRUE(titles.contains(title)) << title << " in " << titles.join(", ").toStdString();
    // The desktop's opener is replaced by one that notes each address it is given.
    TempFolder bin;
    const std::string opened = bin.file("opened.txt");
    std::ofstream(bin.file("xdg-open")) << "#!/bin/sh\necho \"$1\" >> " << opened << "\n";
    chmod(bin.file("xdg-open").c_str(), 0755);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.path()) + ":" + oldPath);
    int count = 0;
    for (int64_t tag : {OVMenuTagAppHelp, OVMenuTagSupport, OVMenuTagDesignWorksHelp, OVMenuTagCustomerSupport}) {
        w->menuItemWithTag(tag)->trigger();
        ++count;
        const bool arrived = ovtest::runUntil(
            [&] {
                std::ifstream in(opened);
                int lines = 0;
                for (std::string line; std::getline(in, line);) lines += line.rfind("https://", 0) == 0;
                return lines == count;
            },
            10s);
        EXPECT_TRUE(arrived) << tag;
    }
    qputenv("PATH", oldPath);
}

// The acknowledgements open over the editing window, which is dimmed while they show, and list the libraries.
TEST_F(MainWindowTest, AcknowledgementsDimTheWindowAndListTheLibraries) {
    OVMainWindowController* w = open();
    w->window()->show();
    bool dimmedMeanwhile = false;
    QString text;
    QTimer::singleShot(0, [&] {
        ovtest::runUntil([] { return qobject_cast<OVAcknowledgementWindow*>(QApplication::activeModalWidget()); });
        auto* overlay = qobject_cast<OVAcknowledgementWindow*>(QApplication::activeModalWidget());
        dimmedMeanwhile = w->editingWindow()->dimmed();
        if (!overlay) return;
        if (auto* field = overlay->findChild<QPlainTextEdit*>("acknowledgementsText")) text = field->toPlainText();
        overlay->findChild<QPushButton*>("acknowledgementsClose")->click();
    });
    QAction* item = w->menuItemWithTag(OVMenuTagAcknowledgements);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), "Acknowledgements");
    item->trigger();
    EXPECT_TRUE(dimmedMeanwhile);
    for (const char* library : {"Qt 6", "OpenImageIO", "LibRaw", "Little CMS", "libplist", "Threading Building Blocks"})
        EXPECT_TRUE(text.contains(library)) << library;
    EXPECT_FALSE(w->editingWindow()->dimmed());
}

// The window's frame is kept when it hides and comes back at the next start, moved inside the screen there is.
TEST_F(MainWindowTest, FrameIsKeptAndRestoredInsideTheScreen) {
    OVMainWindowController* w = open();
    QWidget* window = w->mainWindow();
    window->show();
    window->setGeometry(QRect(30, 40, 960, 600));
    ovtest::spin(10ms);
    const QRect shown = window->geometry();
    window->hide();
    auto& defaults = OVUserDefaults::standardUserDefaults();
    EXPECT_EQ(OVWindowFrameFromString(defaults.stringForKey(OVMainWindow::kFrameAutosaveKey)), shown);

    // A frame partly off the screen: the next window starts inside it.
    controller.reset();
    defaults.setString("-300 -200 960 600", OVMainWindow::kFrameAutosaveKey);
    controller = std::make_unique<OVDocumentController>();
    controller->setTerminationHandler([](int) {});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect expected = *OVRestoredWindowFrame(QRect(-300, -200, 960, 600), {screen}, QSize(900, 560));
    EXPECT_EQ(controller->mainWindowController()->mainWindow()->geometry(), expected);
    EXPECT_GE(expected.x(), screen.x());
    EXPECT_GE(expected.y(), screen.y());
}

// The Export dialog starts in the folder of the last export (the source's the first time).
TEST_F(MainWindowTest, ExportDialogStartsInTheLastExportFolder) {
    OVMainWindowController* w = open();
    std::filesystem::create_directory(folder.file("exports"));
    std::vector<QString> startedIn;
    int answer = 0;
    OVMainWindowController::setExportPanelRunner([&](QWidget*, QFileDialog* panel) {
        startedIn.push_back(QFileInfo(panel->directory().absolutePath()).canonicalFilePath());
        return std::optional<std::string>(folder.file(answer++ == 0 ? "exports/first.jpg" : "exports/second.jpg"));
    });
    for (int i = 0; i < 2; ++i) {
        bool saved = false;
        auto connection =
            QObject::connect(w, &OVMainWindowController::imageSaved, [&](const QString&, bool ok) { saved = ok; });
        w->exportImage();
        ASSERT_TRUE(ovtest::runUntil([&] { return saved; }, 20s));
        QObject::disconnect(connection);
    }
    ASSERT_EQ(startedIn.size(), 2u);
    EXPECT_EQ(startedIn[0], QFileInfo(QString::fromStdString(folder.path())).canonicalFilePath());
    EXPECT_EQ(startedIn[1], QFileInfo(QString::fromStdString(folder.file("exports"))).canonicalFilePath());
}

// The open screen offers the recent documents: choosing one answers its path.
TEST_F(MainWindowTest, OpenScreenOffersTheRecentDocuments) {
    ASSERT_TRUE(writePhoto(folder.file("older.jpg"), 40, 30));
    controller->noteNewRecentDocumentURL(folder.file("older.jpg"));
    controller->noteNewRecentDocumentURL(folder.file("photo.jpg"));
    QStringList offered;
    QTimer::singleShot(0, [&] {
        ovtest::runUntil([] { return OVSOpenWindow::shownWindow() != nullptr; });
        OVSOpenWindow* screen = OVSOpenWindow::shownWindow();
        auto* button = screen ? screen->findChild<QPushButton*>("OVSOpenWindowRecentButton") : nullptr;
        if (!button || !button->menu()) {
            if (screen) screen->reject();
            return;
        }
        for (QAction* a : button->menu()->actions()) offered << a->text();
        button->menu()->actions().last()->trigger();
    });
    bool canceled = true;
    const auto chosen = OVSOpenWindow::runWithReturnURL(&canceled);
    EXPECT_EQ(offered, (QStringList{"photo.jpg", "older.jpg"}));
    EXPECT_FALSE(canceled);
    EXPECT_EQ(chosen, std::optional<std::string>(folder.file("older.jpg")));
}

// The open screen's menu bar: File > Open… (the usual key) asks for the open panel, File > Open Recent lists the
// recent documents and opens the one chosen, and a Help menu with the editing window's page items follows File.
TEST_F(MainWindowTest, OpenScreenMenuBarOpensAndOffersTheRecentDocuments) {
    ASSERT_TRUE(writePhoto(folder.file("older.jpg"), 40, 30));
    controller->noteNewRecentDocumentURL(folder.file("older.jpg"));
    controller->noteNewRecentDocumentURL(folder.file("photo.jpg"));
    QMenu* help = controller->mainWindowController()->helpMenu();
    ASSERT_TRUE(help);
    auto fileMenu = [](OVSOpenWindow* screen) {
        return screen ? screen->findChild<QMenu*>("OVSOpenWindowFileMenu") : nullptr;
    };
    auto item = [](QMenu* menu, const QString& text) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    };
    struct Seen {
        QStringList bar, recent, help;
        QKeySequence openKeys;
    };
    // Runs the screen, looks at its menu bar and triggers one File item (Open Recent's last entry or Open…).
    auto run = [&](bool recent, Seen& seen, bool& canceled) {
        QTimer::singleShot(0, [&, recent] {
            ovtest::runUntil([] { return OVSOpenWindow::shownWindow() != nullptr; });
            OVSOpenWindow* screen = OVSOpenWindow::shownWindow();
            QMenu* file = fileMenu(screen);
            if (!file || !screen->menuBar()) {
                if (screen) screen->reject();
                return;
            }
            for (QAction* top : screen->menuBar()->actions()) {
                seen.bar << top->text();
                if (top->menu() && top->menu() != file)
                    for (QAction* a : top->menu()->actions()) seen.help << a->text();
            }
            QAction* open = item(file, "Open…");
            QAction* recentItem = item(file, "Open Recent");
            if (!open || !recentItem || !recentItem->menu()) {
                screen->reject();
                return;
            }
            seen.openKeys = open->shortcut();
            for (QAction* a : recentItem->menu()->actions()) seen.recent << a->text();
            if (recent && !recentItem->menu()->actions().isEmpty()) recentItem->menu()->actions().last()->trigger();
            else if (!recent) open->trigger();
            else screen->reject();
        });
        canceled = true;
        return OVSOpenWindow::runWithReturnURL(&canceled);
    };
    Seen seen;
    bool canceled = true;
    EXPECT_EQ(run(true, seen, canceled), std::optional<std::string>(folder.file("older.jpg")));
    EXPECT_FALSE(canceled);
    EXPECT_EQ(seen.bar, (QStringList{"File", help->title()}));
    EXPECT_EQ(seen.recent, (QStringList{"photo.jpg", "older.jpg"}));
    // Help: the pages outside the program, not what shows over the editing window.
    EXPECT_TRUE(seen.help.contains("Getting Started") && seen.help.contains("Contact Us"))
        << seen.help.join(", ").toStdString();
    EXPECT_FALSE(seen.help.contains("About Crestel DW") || seen.help.contains("Welcome Screen"));
    EXPECT_EQ(seen.openKeys, QKeySequence(QKeySequence::Open));
    // Open… answers no file and no cancel: the caller shows the open panel.
    Seen again;
    EXPECT_EQ(run(false, again, canceled), std::nullopt);
    EXPECT_FALSE(canceled);
}

TEST_F(MainWindowTest, ShareChooserHandsOverAndFailuresSayWhyAndWhere) {
    TempFolder data;
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME"), oldDirs = qgetenv("XDG_DATA_DIRS");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.file("home")));
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(data.file("none")));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(data.file("config")));
    std::filesystem::create_directories(data.file("home/applications"));
    const std::string received = data.file("received.tiff");
    std::ofstream(data.file("home/applications/copier.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Copier\nCategories=Graphics;\nMimeType=image/tiff;\nExec=/bin/cp "
           "%f "
        << received << "\n";
    std::ofstream(data.file("home/applications/broken.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Broken\nMimeType=image/tiff;\nExec=/no/such/viewer %f\n";
    OVMainWindowController* w = open();
    auto chooser = [] {
        QMenu* found = nullptr;
        ovtest::runUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == "OVShareChooser" && top->isVisible()) found = qobject_cast<QMenu*>(top);
            return found != nullptr;
        });
        return found;
    };
    auto pick = [](QMenu* menu, const QString& name) {
        for (QAction* a : menu->actions())
            if (a->text() == name) {
                a->trigger();
                menu->close();
                return true;
            }
        return false;
    };
    // The installed applications that take TIFF, by name.
    w->share();
    QMenu* menu = chooser();
    ASSERT_NE(menu, nullptr);
    QStringList names;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) names << a->text();
    EXPECT_EQ(names.mid(0, 2), (QStringList{"Broken", "Copier"})) << names.join(", ").toStdString();
    ASSERT_TRUE(pick(menu, "Copier"));
    // The stand-in copies without a temporary name: the file is read once it reads as a picture.
    ASSERT_TRUE(ovtest::runUntil([&] { return OIIO::ImageInput::open(received) != nullptr; }, 20s));
    auto in = OIIO::ImageInput::open(received);
    ASSERT_TRUE(in);
    EXPECT_STREQ(in->format_name(), "tiff");
    // An application that cannot start: the alert says so and where the picture is.
    w->share();
    ASSERT_TRUE(pick(chooser(), "Broken"));
    ASSERT_TRUE(ovtest::runUntil([] { return !visibleAlerts().empty(); }, 20s));
    const QString said = visibleAlerts().back()->informativeText();
    EXPECT_TRUE(said.contains("Broken")) << said.toStdString();
    const QString file = OVHandOverFilePath("photo.jpg");
    EXPECT_TRUE(said.contains(file)) << said.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
    dismissAlerts();
    // Send To: the Part's targets whose entries exist (Lightroom and Photoshop have none here), then the
    // installed image editors.
    QMenu* sendTo = w->menuItemWithTag(OVMenuTagSendTo)->menu();
    w->refreshSendToMenu();
    w->refreshSendToMenu();  // opened twice: the editors once
    QStringList shown;
    for (QAction* a : sendTo->actions())
        if (!a->isSeparator() && a->isVisible()) shown << a->text();
    EXPECT_EQ(shown, (QStringList{"Blurwise", "Mendly", "Filterbox", "Greyline", "Copier"}));
    // The file nobody took goes with the document.
    w->setDocument(nullptr);
    EXPECT_FALSE(QFileInfo::exists(file));
    qputenv("XDG_DATA_HOME", oldHome);
    qputenv("XDG_DATA_DIRS", oldDirs);
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(MainWindowTest, AnAddressThatCannotBeOpenedIsShownToCopy) {
    OVMainWindowController* w = open();
    const QByteArray oldPath = qgetenv("PATH");
    // An opener that fails as xdg-open does without a browser (status 3), then none at all.
    TempFolder bin;
    std::ofstream(bin.file("xdg-open")) << "#!/bin/sh\nexit 3\n";
    chmod(bin.file("xdg-open").c_str(), 0755);
    for (const std::string& path : {bin.path(), bin.file("empty")}) {
        qputenv("PATH", QByteArray::fromStdString(path));
        OVUserDefaults::standardUserDefaults().setString("https://example.invalid/help", "OVDesignWorksHelpURL");
        w->showDesignWorksHelp();
        ASSERT_TRUE(ovtest::runUntil([] { return !visibleAlerts().empty(); }, 10s)) << path;
        EXPECT_EQ(visibleAlerts().back()->text(), "The address could not be opened");
        EXPECT_TRUE(visibleAlerts().back()->informativeText().contains("https://example.invalid/help"));
        dismissAlerts();
    }
    qputenv("PATH", oldPath);
}
