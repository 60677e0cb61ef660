// The brush bar and brush pop-up over a real layer controller and the shared layer coordinator, on the offscreen
// platform: the bar's controls written into the active mask, its keyboard steps, faces, gradient events and the
// angle with the picture's orientation, settings carried from layer to layer; the pop-up's presets, sliders and
// reset, and a stroke that follows what the pop-up chose. Then the vignette centre row with a stand-in window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <numbers>

#include "controls/OVButton.h"
#include "controls/OVSlider.h"
#include "controls/OVSliderControlView.h"
#include "engine/OVImage.h"
#include "engine/OVMask.h"
#include "engine/engine_fixtures.h"
#include "foundation/OVQueue.h"
#include "panels/OVPanelHost.h"
#include "panels/OVPanelNotifications.h"
#include "panels/adjust/OVAdjustController.h"
#include "panels/adjust/OVVignetteControlCell.h"
#include "panels/bars/OVBrushContextController.h"
#include "panels/bars/OVBrushControlController.h"
#include "panels/right_panel_fixtures.h"
#include "services/OVExtensionBuild.h"
#include "services/OVImages.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace rightpaneltest;
constexpr double kPi = std::numbers::pi;

// The tests run the real layer controller and the shared coordinator; only the user's input is
// imitated. The bar, the coordinator and the active layer's mask must agree after each change, so
// most checks read the mask rather than the bar alone.
class BrushBar : public ::testing::Test {
protected:
    // The order matters. The coordinator is shared by the whole process, so it is reset before
    // use. The image queue is drained before the layers are read, and the bar gets its controller
    // and callback before the first layer is activated. That way the bar sees the activation and
    // takes its starting values from that layer's mask.
    void SetUp() override {
        registerEngine();
        coordinator = OVLayerCoordinator::sharedCoordinator();
        coordinator->reset();
        controller = OVLayerController::create();
        controller->setImage(enginetest::makeRamp(200, 150));
        imageProcessingQueue().drain();
        bar = std::make_unique<OVBrushControlController>();
        bar->view()->resize(1070, 30);
        bar->view()->show();
        bar->setLayerController(controller);
        bar->setCallback([this](int event, double value) { events.emplace_back(event, value); });
        layer = controller->layers().back();
        coordinator->activateLayer(layer);
    }
    // The pop-up holds a plain pointer to the bar, so it goes first. With both gone no event
    // monitor may remain installed; a leftover one would still receive events in later tests.
    void TearDown() override {
        popup.reset();
        bar.reset();
        coordinator->reset();
        EXPECT_EQ(OVEventMonitor::installedCount(), 0);
    }
    // Looks the mask up again on each call, so it follows a change of active layer. It must not be
    // called while no layer is active, because the layer is dereferenced unchecked.
    std::shared_ptr<OVMask> mask() { return coordinator->activeLayer()->mask(); }
    // The pop-up is created on demand because many tests need the bar alone. A second call would
    // destroy the first pop-up and leave references to it dangling.
    OVBrushContextController& makePopup() {
        popup = std::make_unique<OVBrushContextController>();
        popup->setBrushController(bar.get());
        popup->view()->show();
        return *popup;
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // The rows a horizontal stroke across the middle painted in the mask's middle column.
    int strokeHeight() {
        // Clearing first makes each call measure only its own stroke. Points are relative to the
        // picture, from 0.2 to 0.8 across at half height.
        auto m = mask();
        m->clear();
        m->beginGrouping();
        for (double x = 0.2; x <= 0.8; x += 0.05) m->updateAtRelativePoint(OVPoint{x, 0.5}, 1.0, 1.0);
        m->endGrouping();
        // The queue has to be empty before the plane is read, or the count could miss part of the
        // stroke.
        imageProcessingQueue().drain();
        int rows = 0;
        // The plane is read as one byte per pixel with rows of exactly width bytes. The comparison
        // yields 0 or 1, so the sum is the number of rows touched in the middle column, whatever
        // their strength.
        const uint8_t* plane = m->committedData();
        for (int64_t y = 0; y < m->height(); ++y) rows += plane[y * m->width() + m->width() / 2] > 0;
        return rows;
    }

    OVLayerCoordinatorPtr coordinator;
    OVLayerControllerPtr controller;
    OVLayerPtr layer;
    std::unique_ptr<OVBrushControlController> bar;
    std::unique_ptr<OVBrushContextController> popup;
    // Each bar event as (event number, value), in the order of arrival.
    std::vector<std::pair<int, double>> events;
};

TEST_F(BrushBar, ControlsStartFromTheirRangesAndTheFirstMask) {
    // Limits in the units the controls show: Size as a diameter, opacity, softness and zoom in
    // percent, the angle in degrees.
    struct Case {
        OVSliderControlView* control;
        double minimum, maximum;
    } cases[] = {{bar->radiusControl(), 10, 400},
                 {bar->opacityControl(), 1, 100},
                 {bar->softnessControl(), 0, 100},
                 {bar->angleControlView(), 0, 360},
                 {bar->gradientOpacityControlView(), 0, 100},
                 {bar->zoomView(), 25, 300}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.control->minValue(), c.minimum) << c.control->objectName().toStdString();
        EXPECT_EQ(c.control->maxValue(), c.maximum) << c.control->objectName().toStdString();
    }
    // The first activation took the values of the new layer's mask (radius 125, opacity 1, softness 0.5).
    EXPECT_EQ(bar->brushSize(), 250);
    // The bar shows percentages where the mask stores fractions, so 1 reads 100 and 0.5 reads 50.
    // Size is twice the radius, which is why 125 reads 250.
    EXPECT_EQ(bar->opacity(), 100);
    EXPECT_EQ(bar->softness(), 50);
    EXPECT_EQ(bar->angleControlView()->value(), 180);
    // The three brush controls sit side by side, Size, Opacity, Softness, ending 10 points from the right.
    EXPECT_EQ(bar->radiusControl()->geometry().right() + 1, bar->opacityControl()->x());
    EXPECT_EQ(bar->opacityControl()->geometry().right() + 1, bar->softnessControl()->x());
    // The control's own coordinates are relative to its parent, so its right end is mapped into
    // the bar before it is compared. On the 1070-point bar from the set-up that end lies at 1060.
    const QPoint end = bar->softnessControl()->mapTo(bar->view(), QPoint(bar->softnessControl()->width(), 0));
    EXPECT_EQ(end.x(), bar->view()->width() - 10);
}

TEST_F(BrushBar, ChangesAreWrittenIntoTheActiveMaskAndAnnounceTheCursorOnce) {
    int cursorPosts = 0;
    auto token = OVNotificationCenter::defaultCenter().addObserver(OVCursorDidChangeNotification, nullptr,
                                                                   [&](const OVNotification&) { ++cursorPosts; });
    bar->setBrushSize(120);
    EXPECT_EQ(cursorPosts, 1);
    // Removed straight after the one change being counted, so the setters below cannot add to the
    // count. The observer also refers to a local variable and must not outlive this test.
    OVNotificationCenter::defaultCenter().removeObserver(token);
    // Size 120 is a diameter, so the mask gets radius 60. Opacity 40 below becomes 0.4 in the same
    // way.
    EXPECT_DOUBLE_EQ(mask()->brushRadius(), 60);
    bar->setOpacity(40);
    bar->setSoftness(0);
    bar->setPenAdjustRadius(true);
    EXPECT_DOUBLE_EQ(mask()->opacity(), 0.4);
    EXPECT_DOUBLE_EQ(mask()->softness(), 0);
    EXPECT_TRUE(mask()->penAdjustRadius());
    bar->setEraseMaskEnabled(true);
    EXPECT_TRUE(mask()->eraseMode());
    // A drag of the Size control's own slider goes the same way and shows the generic brush again.
    bar->setBrushImage(OVImageNamed("br_preset_1"));
    bar->radiusControl()->setValue(300);
    // Setting the value only moves the control; sending the action is what reports it, as a user's
    // drag would. Size 300 then arrives in the mask as radius 150.
    bar->radiusControl()->sendLeftAction();
    EXPECT_DOUBLE_EQ(mask()->brushRadius(), 150);
    // Preset 8's picture doubles as the generic brush. Pixmaps have no equality operator, so the
    // pictures are compared as images.
    EXPECT_EQ(bar->brushImage().toImage(), OVImageNamed("br_preset_8").toImage());
    const auto cursor = bar->currentBrushCursorInAdjustMode(false);
    ASSERT_TRUE(cursor.has_value());
    EXPECT_GT(cursor->pixmap().deviceIndependentSize().width(), 0);
}

TEST_F(BrushBar, KeyboardStepsAreClamped) {
    // Each row names a step, the setter for the starting value and the getter for the result. Rows
    // that start at 400 or 10 must stay there, 250 to 262 shows a free step of 12, and softness
    // ends exactly at 100 and 0.
    struct Case {
        void (OVBrushControlController::*step)();
        void (OVBrushControlController::*set)(double);
        double (OVBrushControlController::*get)() const;
        double from, to;
    } cases[] = {
        {&OVBrushControlController::increaseRadius, &OVBrushControlController::setBrushSize,
         &OVBrushControlController::brushSize, 400, 400},
        {&OVBrushControlController::decreaseRadius, &OVBrushControlController::setBrushSize,
         &OVBrushControlController::brushSize, 10, 10},
        {&OVBrushControlController::increaseRadius, &OVBrushControlController::setBrushSize,
         &OVBrushControlController::brushSize, 250, 262},
        {&OVBrushControlController::increaseSoftness, &OVBrushControlController::setSoftness,
         &OVBrushControlController::softness, 95, 100},
        {&OVBrushControlController::decreaseSoftness, &OVBrushControlController::setSoftness,
         &OVBrushControlController::softness, 5, 0},
    };
    // The member pointers are applied to the raw pointer because unique_ptr has no ->* operator.
    for (const Case& c : cases) {
        (bar.get()->*c.set)(c.from);
        (bar.get()->*c.step)();
        EXPECT_EQ((bar.get()->*c.get)(), c.to) << c.from;
    }
    // The last row left softness at 0; this checks that a keyboard step reaches the mask and not
    // just the bar's display.
    EXPECT_DOUBLE_EQ(mask()->softness(), 0);
}

TEST_F(BrushBar, LayerChangesCarryTheBarsSettings) {
    bar->setBrushSize(80);
    bar->setEraseMaskEnabled(true);
    OVLayerPtr second = controller->addLayerAboveLayer(layer);
    // A radius of 60 would read as Size 120, so it can be told apart from the bar's 80. If the bar
    // took over the mask's value instead of writing its own, the checks below would show it.
    second->mask()->setBrushRadius(60);
    coordinator->activateLayer(second);
    // A previous layer existed: the bar keeps its Size and writes it into the new mask.
    EXPECT_EQ(bar->brushSize(), 80);
    EXPECT_DOUBLE_EQ(second->mask()->brushRadius(), 40);
    EXPECT_TRUE(second->mask()->eraseMode());
    // The very first activation takes the mask's values instead.
    coordinator->activateLayer(nullptr);
    // The activation above overwrote this mask with radius 40, so 60 is set again. Activating no
    // layer in between makes the next activation count as a first one, and the bar now reads 2 x
    // 60 = 120.
    second->mask()->setBrushRadius(60);
    coordinator->activateLayer(second);
    EXPECT_EQ(bar->brushSize(), 120);
}

TEST_F(BrushBar, FacesAndGradientEvents) {
    bar->setGradientModeActive(true);
    EXPECT_TRUE(bar->gradientModeActive());
    EXPECT_TRUE(bar->brushView()->isHidden());
    EXPECT_TRUE(bar->zoomView()->isHidden());
    // Fill, clear and invert are switched off while the gradient face is shown and come back with
    // the brush face.
    for (OVButton* b : {bar->fillButton(), bar->clearButton(), bar->invertButton()}) EXPECT_FALSE(b->buttonEnabled());
    click(bar->cancelButton());
    click(bar->applyButton());
    bar->gradientOpacityControlView()->setValue(40);
    bar->gradientOpacityControlView()->sendLeftAction();
    EXPECT_DOUBLE_EQ(bar->gradientOpacity(), 0.4);
    // Cancel reports 0 and apply reports 1, both with value 0; the opacity control reports 3 with
    // a fraction, 40 / 100 = 0.4. Nothing waits before the comparison, so these events must arrive
    // at once, unlike the angle event, which is queued.
    const std::vector<std::pair<int, double>> expected = {{0, 0.0}, {1, 0.0}, {3, 0.4}};
    EXPECT_EQ(events, expected);
    bar->setGradientModeActive(false);
    EXPECT_FALSE(bar->gradientModeActive());
    EXPECT_FALSE(bar->brushView()->isHidden());
    for (OVButton* b : {bar->fillButton(), bar->clearButton(), bar->invertButton()}) EXPECT_TRUE(b->buttonEnabled());
    // The show-mask button drives the layer controller's overlay.
    bar->toggleShowMask();
    // The overlay is switched on through the method and off through the button, so both routes
    // have to act on the same state.
    EXPECT_TRUE(bar->showMaskEnabled());
    EXPECT_TRUE(controller->showMask());
    click(bar->showMaskButton());
    EXPECT_FALSE(controller->showMask());
}

TEST_F(BrushBar, AngleFollowsTheTiltAndTheOrientation) {
    // On the unturned picture the dial shows the tilt in degrees plus 180: -90 + 180 = 90.
    bar->setTiltInRadians(-kPi / 2);
    EXPECT_EQ(bar->angleControlView()->value(), 90);
    // Turning the picture to orientation 6 redraws the same tilt with the new correction.
    controller->setOrientation(6);
    // The bar is told after the controller has its new orientation, since the angle is worked out
    // from it. Orientation 6 adds another 90 degrees, so the unchanged tilt of -90 now shows -90 +
    // 270 = 180, and a tilt of 0 shows 270.
    bar->orientationChanged();
    EXPECT_DOUBLE_EQ(bar->tiltInRadians(), -kPi / 2);
    EXPECT_EQ(bar->angleControlView()->value(), 180);
    bar->setTiltInRadians(0);
    EXPECT_EQ(bar->angleControlView()->value(), 270);
    // Typing 180 on the turned picture means a quarter turn back; the event comes after the control's own handling, on the main queue.
    bar->angleControlView()->setValue(180);
    bar->angleControlView()->sendLeftAction();
    EXPECT_TRUE(events.empty());
    // Runs the main loop until the queued event arrives. A timeout is caught by the size check,
    // which is an ASSERT because the first element is read next.
    ovtest::runUntil([&] { return !events.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 2);
    // The conversion runs backwards here: 180 - 270 = -90 degrees, or -pi / 2. The small tolerance
    // allows for rounding between degrees and radians.
    EXPECT_NEAR(events[0].second, -kPi / 2, 1e-12);
    EXPECT_NEAR(bar->tiltInRadians(), -kPi / 2, 1e-12);
}

TEST_F(BrushBar, HideAllPopupsClosesTheZoomMenuAndTheSliders) {
    bar->radiusControl()->buttonPressed();
    // popup() returns at once, where exec() would block the test. Both pop-ups are then asserted
    // open, so that finding them closed later proves something.
    bar->zoomView()->zoomMenu()->popup(QPoint(10, 10));
    ASSERT_TRUE(bar->radiusControl()->isPopUpOpen());
    ASSERT_TRUE(bar->zoomView()->zoomMenu()->isVisible());
    bar->hideAllPopups();
    EXPECT_FALSE(bar->radiusControl()->isPopUpOpen());
    EXPECT_FALSE(bar->zoomView()->zoomMenu()->isVisible());
}

TEST_F(BrushBar, PopupPresetsGoThroughTheBarIntoTheMask) {
    OVBrushContextController& pop = makePopup();
    ASSERT_EQ(pop.buttons().size(), 15u);
    // Values are in the bar's units; the mask must hold half the size and a hundredth of the
    // opacity.
    struct Case {
        int preset;
        double size, softness, opacity;
    } cases[] = {{8, 150, 75, 100}, {14, 270, 0, 50}, {1, 75, 0, 100}};
    for (const Case& c : cases) {
        auto* button = pop.view()->findChild<OVButton*>(QStringLiteral("brushPreset%1").arg(c.preset));
        ASSERT_TRUE(button);
        click(button);
        SCOPED_TRACE(c.preset);
        EXPECT_TRUE(button->pushed());
        EXPECT_EQ(bar->brushSize(), c.size);
        EXPECT_EQ(bar->softness(), c.softness);
        EXPECT_EQ(bar->opacity(), c.opacity);
        EXPECT_EQ(pop.sizeSlider()->value(), c.size);
        EXPECT_DOUBLE_EQ(mask()->brushRadius(), c.size / 2);
        EXPECT_DOUBLE_EQ(mask()->opacity(), c.opacity / 100);
        EXPECT_EQ(bar->brushImage().toImage(), OVImageNamed(QStringLiteral("br_preset_%1").arg(c.preset)).toImage());
        // Exactly one button may be down, so each click must also release the preset chosen by the
        // previous row.
        int pushed = 0;
        for (OVButton* b : pop.buttons()) pushed += b->pushed();
        EXPECT_EQ(pushed, 1);
    }
    // Preset 1 sits at the top left of the grid, preset 15 at the bottom right.
    QWidget* grid = pop.buttonsView();
    // Qt's bottomRight() is the last pixel inside a rectangle, hence the grid's width and height
    // less one for preset 15.
    EXPECT_EQ(grid->findChild<OVButton*>("brushPreset1")->pos(), QPoint(0, 0));
    const QWidget* last = grid->findChild<OVButton*>("brushPreset15");
    EXPECT_EQ(last->geometry().bottomRight(), QPoint(grid->width() - 1, grid->height() - 1));
    // Clicking the chosen preset again keeps it and changes nothing.
    OVButton* one = grid->findChild<OVButton*>("brushPreset1");
    // The loop ended on preset 1, whose opacity is 100. Setting 30 first would expose a second
    // click that applied the preset again.
    bar->setOpacity(30);
    click(one);
    EXPECT_TRUE(one->pushed());
    EXPECT_EQ(bar->opacity(), 30);
}

TEST_F(BrushBar, PopupSlidersKeepOrLeaveThePresetAndFollowTheBar) {
    OVBrushContextController& pop = makePopup();
    OVButton* eight = pop.view()->findChild<OVButton*>("brushPreset8");
    click(eight);
    pop.opacitySlider()->setValue(60);
    // The slider's report is called by hand, because setting the value alone does not stand for a
    // user's change. An opacity change keeps the preset button down, while a size change releases
    // it.
    pop.sliderChanged(pop.opacitySlider());
    EXPECT_TRUE(eight->pushed());
    EXPECT_DOUBLE_EQ(mask()->opacity(), 0.6);
    pop.sizeSlider()->setValue(200);
    pop.sliderChanged(pop.sizeSlider());
    EXPECT_FALSE(eight->pushed());
    EXPECT_DOUBLE_EQ(mask()->brushRadius(), 100);
    EXPECT_EQ(bar->brushImage().toImage(), OVImageNamed("br_preset_8").toImage());
    // Changes made elsewhere (the keyboard) show the next time the pop-up opens.
    bar->increaseRadius();
    // The sliders are refreshed from the bar here, as on opening. The keyboard step took Size from
    // 200 to 212.
    pop.validateSliderValues();
    EXPECT_EQ(pop.sizeSlider()->value(), 212);
    // A new picture leaves no preset chosen and the generic picture in the bar.
    click(pop.view()->findChild<OVButton*>("brushPreset3"));
    OVNotificationCenter::defaultCenter().post(OVLayerControllerNewImageIsSetNotification, nullptr);
    for (OVButton* b : pop.buttons()) EXPECT_FALSE(b->pushed());
    EXPECT_EQ(bar->brushImage().toImage(), OVImageNamed("br_preset_8").toImage());
    // The pen switches reach the mask.
    click(pop.penOpacityButton());
    EXPECT_TRUE(mask()->penAdjustOpacity());
    pop.setNeedShowsTongue(true);
    EXPECT_EQ(pop.dropView()->tonguePositionFlag(), kTongueOnTopCenter);
    EXPECT_TRUE(pop.needShowsTongue());
    pop.setNeedShowsTongue(false);
    EXPECT_EQ(pop.dropView()->tonguePositionFlag(), 0u);
    // The extension's pop-up has its tongue at the top right.
    OVSetExtensionBuild(true);
    pop.setNeedShowsTongue(true);
    EXPECT_EQ(pop.dropView()->tonguePositionFlag(), kTongueOnTopRight);
    EXPECT_TRUE(pop.needShowsTongue());
    // The build flag outlives this test, so it is put back. Only EXPECTs stand between the two
    // calls; an ASSERT there could return early and leave the flag set for later tests.
    OVSetExtensionBuild(false);
}

TEST_F(BrushBar, TheNextStrokeFollowsThePopupsPreset) {
    OVBrushContextController& pop = makePopup();
    click(pop.view()->findChild<OVButton*>("brushPreset1"));  // size 75, hard
    const int small = strokeHeight();
    click(pop.view()->findChild<OVButton*>("brushPreset11"));  // size 270, hard
    const int large = strokeHeight();
    EXPECT_GT(small, 0);
    // The sizes are 75 and 270, a ratio of 3.6. Asking only for more than double leaves room for
    // the scale of the mask and for rounding at the edges.
    EXPECT_GT(large, small * 2) << small << " " << large;
}

// ---- Vignette centre row ------------------------------------------------------------------------------------

struct StandInWindow : OVPanelHost {
    // The pick that is waiting for a point; empty means none is.
    OVCenterPickCallback pending;
    bool overlay = false;
    int cancels = 0;
    std::shared_ptr<OVLayerController> currentLayerController() const override { return nullptr; }
    OVUndoManager* currentUndoManager() const override { return nullptr; }
    bool isOverlayActive() const override { return overlay; }
    // An empty callback is a request to cancel: it is counted and also clears the waiting pick,
    // since it replaces it.
    void pickCenterWithCallback(OVCenterPickCallback callback) override {
        if (!callback) ++cancels;
        pending = std::move(callback);
    }
    bool hasPendingCenterPick() const override { return static_cast<bool>(pending); }
    // Plays the user's click on the canvas. The pick is taken out and cleared before it is called,
    // so the callback already sees no pick pending and could start a new one without losing it.
    // The explicit null is needed because a moved-from function has no specified content.
    void finish(double x, double y) {
        auto callback = std::move(pending);
        pending = nullptr;
        if (callback) callback(x, y);
    }
};

class VignetteCell : public ::testing::Test {
protected:
    void SetUp() override {
        previous = OVPanelHost::shared();
        OVPanelHost::setShared(&host);
        registerEngine();
        controller = OVLayerController::create();
        controller->setImage(enginetest::makeRamp(64, 48));
        imageProcessingQueue().drain();
        // Searches all groups of the last layer for the parameter shown through a custom cell. If
        // none is found, the ASSERT below also keeps the test body from running.
        for (const auto& g : controller->layers().back()->groups())
            for (const auto& p : g->parameters())
                if (auto c = std::dynamic_pointer_cast<OVCustomCellParameter>(p)) centre = c;
        ASSERT_TRUE(centre);
        undo = controller->undoManager();
        // Drops whatever loading the picture may have recorded, so a later undo step can only come
        // from the row.
        undo->removeAllActions();
        cell.reset(OVCellView::cell<OVVignetteControlCell>());
        ASSERT_TRUE(cell);
        cell->setItem(centre);
        cell->show();
    }
    void TearDown() override {
        cell.reset();
        OVPanelHost::setShared(previous);
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    StandInWindow host;
    OVPanelHost* previous = nullptr;
    OVLayerControllerPtr controller;
    std::shared_ptr<OVUndoManager> undo;
    std::shared_ptr<OVCustomCellParameter> centre;
    std::unique_ptr<OVVignetteControlCell> cell;
};

TEST_F(VignetteCell, PickPlacesTheCentreWithoutUndoAndAnAbandonedPickLeavesIt) {
    // A point of -1, -1 stands for an abandoned pick, so the second row expects the values the
    // first one left.
    struct Case {
        double x, y;
        std::vector<double> expected;
    } cases[] = {{0.25, 0.75, {0.25, 0.75}}, {-1, -1, {0.25, 0.75}}};
    for (const Case& c : cases) {
        click(cell->placeCenterButton());
        ASSERT_TRUE(cell->placeCenterButton()->pushed());
        ASSERT_TRUE(host.hasPendingCenterPick());
        host.finish(c.x, c.y);
        EXPECT_EQ(centre->values(), c.expected) << c.x;
        EXPECT_FALSE(cell->placeCenterButton()->pushed());
    }
    EXPECT_FALSE(undo->canUndo());
    // Un-pushing the button cancels the pending pick.
    click(cell->placeCenterButton());
    // The second click releases the button, which sends the host an empty callback. The two
    // finished picks above do not count as cancels.
    click(cell->placeCenterButton());
    EXPECT_FALSE(host.hasPendingCenterPick());
    EXPECT_EQ(host.cancels, 1);
}

// Rows are rebuilt while the outline scrolls or its tab is shown again: a pending pick stays with the centre,
// shows on the row made next for it and lands there.
TEST_F(VignetteCell, APendingPickOutlivesItsRow) {
    click(cell->placeCenterButton());
    ASSERT_TRUE(host.hasPendingCenterPick());
    // Destroying the row must not cancel the pick, and the waiting callback must not depend on the
    // row, because it is called further down after this one is gone.
    cell.reset();
    EXPECT_TRUE(host.hasPendingCenterPick());
    EXPECT_EQ(host.cancels, 0);
    cell.reset(OVCellView::cell<OVVignetteControlCell>());
    cell->setItem(centre);
    EXPECT_TRUE(cell->placeCenterButton()->pushed());
    // A row of another centre does not show the pick.
    auto other = OVCustomCellParameter::parameterWithCellClass("OVVignetteControlCell", {0.5, 0.5});
    ASSERT_TRUE(other);
    std::unique_ptr<OVVignetteControlCell> another(OVCellView::cell<OVVignetteControlCell>());
    another->setItem(other);
    EXPECT_FALSE(another->placeCenterButton()->pushed());
    host.finish(0.3, 0.6);
    EXPECT_EQ(centre->values(), (std::vector<double>{0.3, 0.6}));
    EXPECT_FALSE(cell->placeCenterButton()->pushed());
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(VignetteCell, ResetCentresWithoutUndoAndTheOverlayTurnsTheRowOff) {
    // Moves the centre away from the middle first, otherwise the reset would have nothing to show.
    centre->updateValues({0.1, 0.9});
    click(cell->placeCenterButton());
    // Reset is pressed while a pick is pending, so it has to end the pick as well as restore 0.5,
    // 0.5.
    click(cell->resetButton());
    EXPECT_EQ(centre->values(), (std::vector<double>{0.5, 0.5}));
    EXPECT_FALSE(cell->placeCenterButton()->pushed());
    EXPECT_FALSE(host.hasPendingCenterPick());
    EXPECT_FALSE(undo->canUndo());
    host.overlay = true;
    // The flag alone changes nothing in the row; it reads the host's state again when this
    // notification arrives.
    OVNotificationCenter::defaultCenter().post(OVOverlayChangedNotification, nullptr);
    EXPECT_FALSE(cell->placeCenterButton()->buttonEnabled());
    EXPECT_FALSE(cell->resetButton()->isEnabled());
    host.overlay = false;
    OVNotificationCenter::defaultCenter().post(OVOverlayChangedNotification, nullptr);
    EXPECT_TRUE(cell->placeCenterButton()->buttonEnabled());
    // A row made while a pick is pending shows it pushed.
    host.pending = [](double, double) {};
    std::unique_ptr<OVVignetteControlCell> another(OVCellView::cell<OVVignetteControlCell>());
    // This row has no centre assigned yet, so the host's pending pick alone decides. A row given a
    // different centre shows the button released.
    EXPECT_TRUE(another->placeCenterButton()->pushed());
}

TEST_F(VignetteCell, TheAdjustOutlineBuildsThisRowForTheCentre) {
    auto coordinator = OVLayerCoordinator::sharedCoordinator();
    coordinator->reset();
    coordinator->activateLayer(controller->layers().back());
    // Groups are opened so that the rows inside them belong to the outline when it is reloaded.
    for (const auto& g : controller->layers().back()->groups()) g->setExpanded(true);
    OVAdjustController adjust;
    adjust.resize(290, 700);
    adjust.show();
    adjust.reloadOutlineView();
    int found = 0;
    for (size_t i = 0; i < adjust.rows().size(); ++i) {
        if (adjust.rows()[i].kind != OVAdjustItemKind::CustomCell) continue;
        // The cast gives null for a view of another class, so the ASSERT checks that the outline
        // chose this kind of row.
        auto* row = qobject_cast<OVVignetteControlCell*>(adjust.outlineView()->viewAtRow(int64_t(i), true));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->parameter(), centre);
        ovtest::saveShot(ovtest::grabWidget(*row, 2.0), "adjust_vignette_row.png");
        ++found;
    }
    // Without this count the test would pass even if the outline held no custom row at all.
    EXPECT_EQ(found, 1);
    coordinator->reset();
}

}  // namespace
