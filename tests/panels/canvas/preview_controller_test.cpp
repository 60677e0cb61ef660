// The preview and compare controller: compare layouts and modes, orientation, action states, zoom reports, the
// navigator's placement and the requests to the engine, with a fake engine that drops requests as the layer
// controller does.
#include "panels/panels_fixtures.h"

#include <chrono>

#include "foundation/OVUserDefaults.h"
#include "panels/canvas/OVPreviewController.h"
#include "support/OVQtTestSupport.h"

using namespace ov;
using namespace paneltest;
using namespace std::chrono_literals;

namespace {

struct Preview {
    OVPreviewController controller;
    // Shared, because the controller is handed the same engine while the tests go on driving it by
    // hand.
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    explicit Preview(int w = 800, int h = 600, bool withImage = true) {
        // The image must be in the engine before it is handed over below. With `withImage` false
        // the controller receives an engine without a picture.
        if (withImage) engine->source = makeRamp(400, 300);
        QWidget* v = controller.view();
        v->resize(w, h);
        controller.mainImageView()->setPointerSource([] { return QPoint(-100000, -100000); });
        controller.compareImageView()->setPointerSource([] { return QPoint(-100000, -100000); });
        // Handing over the engine comes last, when the size and pointer sources are set. It can
        // leave requests waiting, which is why some tests first drain them with `finishOne`.
        controller.setPreviewEngine(engine);
    }
    OVImageView* main() { return controller.mainImageView(); }
    OVImageView* compare() { return controller.compareImageView(); }
};

}  // namespace

TEST(PreviewRules, CompareLayoutsAt800Points) {
    const OVRect b(0, 0, 800, 600);
    // The separator takes 2 points and the canvases share the rest: (800 - 2) / 2 = 399 each, so
    // the right one starts at 401.
    const OVCompareLayout side = OVPreviewCompareLayout(OVCompareModeSideBySide, b, 0);
    expectRect(side.compareFrame, 0, 0, 399, 600, "compare on the left");
    expectRect(side.mainFrame, 401, 0, 399, 600, "main on the right");
    expectRect(side.separator, 399, 0, 2, 600, "separator");
    // y counts upwards. The plate sits 2 points from the separator and 2 from the top: x = 317 and
    // y = 578.
    expectRect(side.beforePlate, 399 - 80 - 2, 600 - 20 - 2, 80, 20, "before");
    expectRect(side.afterPlate, 800 - 80 - 2, 578, 80, 20, "after");
    // The same split applied to the height: (600 - 2) / 2 = 299, so the upper canvas starts at
    // 301.
    const OVCompareLayout stacked = OVPreviewCompareLayout(OVCompareModeStacked, b, 0);
    expectRect(stacked.mainFrame, 0, 0, 800, 299, "main below");
    expectRect(stacked.compareFrame, 0, 301, 800, 299, "compare above");
    // Stacked plates touch the right edge, 800 - 80 = 720, and keep 2 points from the separator:
    // 301 + 2 = 303 above it and 299 - 22 = 277 below it.
    expectRect(stacked.beforePlate, 720, 303, 80, 20, "before above the separator");
    expectRect(stacked.afterPlate, 720, 299 - 22, 80, 20, "after below it");
    // A quarter turn turns each canvas's frame about its centre.
    const OVCompareLayout turned = OVPreviewCompareLayout(OVCompareModeSingle, b, 270);
    // The centre (400, 300) stays and the sides swap: x = 400 - 300 = 100 and y = 300 - 400 =
    // -100. A negative origin is therefore normal for a turned canvas.
    expectRect(turned.mainFrame, 100, -100, 600, 800, "turned");
}

TEST(PreviewRules, NavigatorPlacementAndStoredPositions) {
    const OVRect b(0, 0, 1000, 800);
    const OVPoint first = OVNavigatorOriginWhenShown(b, OVSize{220, 206}, std::nullopt);
    // With no stored place the left edge is at a tenth of the width, 100, and the top edge at nine
    // tenths of the height, 720.
    EXPECT_DOUBLE_EQ(first.x, 100);
    EXPECT_DOUBLE_EQ(first.y, 720 - 206);
    // A stored place in a smaller area is pulled back inside on the right and at the top.
    const OVPoint pulled = OVNavigatorOriginWhenShown(OVRect(0, 0, 400, 300), OVSize{220, 206}, OVPoint{0.9, 0.9});
    // 0.9 * 400 = 360 would put the right edge at 580, so x is pulled back to 180. In the same way
    // y goes from 270 to 94.
    EXPECT_DOUBLE_EQ(pulled.x, 400 - 220);
    EXPECT_DOUBLE_EQ(pulled.y, 300 - 206);
    // An empty area stores nothing (it would store NaN), and what is read back is checked.
    EXPECT_FALSE(OVNavigatorStoredOrigin(OVRect(0, 0, 0, 0), OVPoint{10, 10}).has_value());
    // 0.25 and 0.125 are exact in binary, so the round trip through text can be compared without a
    // tolerance.
    const auto p = OVPointFromString(OVStringFromPoint(OVPoint{0.25, 0.125}));
    ASSERT_TRUE(p.has_value());
    EXPECT_DOUBLE_EQ(p->x, 0.25);
    EXPECT_DOUBLE_EQ(p->y, 0.125);
    // The text comes from stored settings and can hold anything. `nan` and `inf` would pass as
    // numbers in many parsers, but they would spoil the placement and must be refused.
    for (const char* bad : {"", "{nan, 0.5}", "{0.1}", "garbage", "{inf, 1}"})
        EXPECT_FALSE(OVPointFromString(bad)) << bad;
    // Resizing keeps the navigator's centre at its relative place, inside the area.
    const OVPoint moved = OVNavigatorOriginAfterResize(OVRect(100, 100, 200, 100), OVSize{1000, 800}, OVSize{500, 400});
    // The old centre (200, 150) is at 0.2 and 0.1875 of the area. In 500 by 400 that is (100, 75),
    // and taking off half the size gives the origin (0, 25).
    EXPECT_DOUBLE_EQ(moved.x, std::round(0.5 * 200 - 100));
    EXPECT_DOUBLE_EQ(moved.y, std::round(0.5 * 150 - 50));
}

TEST(PreviewController, CompareModesPlaceTheCanvasesAndRememberTheLastMode) {
    Preview p;
    EXPECT_EQ(p.controller.mode(), OVCompareModeSingle);
    // Side by side is the answer before any comparison has been made, so a command that returns to
    // the last comparison has a mode to use.
    EXPECT_EQ(p.controller.lastCompareMode(), OVCompareModeSideBySide);
    // In single mode the compare canvas is taken out of the view altogether, not just covered by
    // the main one.
    EXPECT_FALSE(p.compare()->hasSuperview());
    p.controller.setMode(OVCompareModeSideBySide);
    EXPECT_TRUE(p.compare()->hasSuperview());
    expectRect(p.compare()->frame(), 0, 0, 399, 600, "compare");
    expectRect(p.main()->frame(), 401, 0, 399, 600, "main");
    EXPECT_EQ(p.controller.sepparatorView()->geometry(), QRect(399, 0, 2, 600));
    // `isVisibleTo` is used because the window itself is not shown here, and `isVisible` would be
    // false for that reason alone.
    EXPECT_TRUE(p.controller.beforeLabel()->isVisibleTo(p.controller.view()));
    EXPECT_EQ(p.controller.lastCompareMode(), OVCompareModeSideBySide);
    p.controller.setMode(OVCompareModeStacked);
    p.controller.setMode(OVCompareModeSingle);
    // Going back to single does not overwrite the remembered mode, so the last real comparison is
    // kept.
    EXPECT_EQ(p.controller.lastCompareMode(), OVCompareModeStacked);
    EXPECT_FALSE(p.compare()->hasSuperview());
    expectRect(p.main()->frame(), 0, 0, 800, 600, "single");
}

TEST(PreviewController, OrientationSixTurnsBothCanvasesAndSwapsTheirFrames) {
    Preview p;
    p.controller.setMode(OVCompareModeSideBySide);
    // The new orientation is set before the notification is posted, because the controller reads
    // it from the engine when the notification arrives.
    p.engine->orient = 6;
    p.engine->post(OVLayerControllerDidChangeOrientationNotification);
    EXPECT_DOUBLE_EQ(p.main()->frameCenterRotation(), 270);
    EXPECT_DOUBLE_EQ(p.compare()->frameCenterRotation(), 270);
    // The main canvas's place (401, 0, 399, 600) turned about its centre; on screen it covers the place.
    expectRect(p.main()->frame(), 401 + (399 - 600) / 2.0, (600 - 399) / 2.0, 600, 399, "turned frame");
    // The frame above is the unturned one: 600 by 399 at (300.5, 100.5), with its centre at
    // (600.5, 300). Turned by 270 degrees about that centre it covers 401 to 800 across and the
    // full height, which is the widget's real geometry.
    EXPECT_EQ(p.main()->geometry(), QRect(401, 0, 399, 600));
    EXPECT_EQ(p.controller.zoomViewController()->orientation(), 6);
}

TEST(PreviewController, GradientStateEndsTheComparisonFitsAndLocksTheZoomCommands) {
    Preview p;
    std::vector<std::array<double, 4>> reports;
    p.controller.setGradientCallback([&](double t, double h, double x, double y) { reports.push_back({t, h, x, y}); });
    p.controller.setMode(OVCompareModeSideBySide);
    // Leaves the fit on purpose, so that `isFit` below shows that the gradient state made a new
    // fit.
    p.main()->setScale(1.0);
    p.controller.setActionState(OVActionStateGradient);
    EXPECT_EQ(p.controller.mode(), OVCompareModeSingle);
    EXPECT_TRUE(p.main()->isFit());
    EXPECT_FALSE(p.main()->navigationEnabled());
    // Entering the state reports the starting values once, without any movement of the handle.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::array<double, 4>{0, 0.1, 0.5, 0.5}));
    // The handle covers the displayed picture, centred.
    const OVSize overlay = p.main()->frameForOverlayer().size;
    // The 400 by 300 picture is fitted at min(740 / 400, 540 / 300) = 1.8, which makes it 720 by
    // 540. The handle then starts at (800 - 720) / 2 = 40.
    EXPECT_DOUBLE_EQ(p.controller.gradientControlView()->frame().width(), overlay.width);
    EXPECT_DOUBLE_EQ(p.controller.gradientControlView()->frame().minX(), std::round((800 - overlay.width) / 2));
    const double fitted = p.main()->currentScale();
    p.controller.zoomIn();
    p.controller.actualSize();
    // Neither command may change the scale in the gradient state, since the handle was laid out
    // over the fitted picture.
    EXPECT_DOUBLE_EQ(p.main()->currentScale(), fitted);
    p.controller.setZoom(150);
    // `setZoom` takes a percentage and is not held back by the lock.
    EXPECT_DOUBLE_EQ(p.main()->currentScale(), 1.5);
    p.controller.setActionState(OVActionStateDraw);
    EXPECT_EQ(p.main()->mode(), OVImageViewModeDraw);
    EXPECT_EQ(p.compare()->mode(), OVImageViewModeDraw);  // the canvas copies its mode to the peer
    // Leaving the gradient state for another one hides the handle again.
    EXPECT_TRUE(p.controller.gradientControlView()->isHidden());
}

TEST(PreviewController, ZoomReportsRoundThePercentageAndDropTheProcessingRegion) {
    Preview p;
    std::vector<int64_t> zooms;
    p.controller.setZoomCallback([&](int64_t z) { zooms.push_back(z); });
    // Starts with a region that is not empty, so that clearing it can be seen.
    p.engine->processRect = OVRect(1, 2, 3, 4);
    p.controller.imageViewDidUpdateRegion(p.main(), OVRect(0, 0, 100, 100), 1.234);
    ASSERT_FALSE(zooms.empty());
    // 1.234 * 100 = 123.4, which rounds to 123.
    EXPECT_EQ(zooms.back(), 123);
    EXPECT_TRUE(p.engine->processRect == OVRect());
    // Reports of the compare canvas are ignored.
    const size_t n = zooms.size();
    p.controller.imageViewDidUpdateRegion(p.compare(), OVRect(0, 0, 100, 100), 2.0);
    // Both canvases share this delegate method. Without a check of the sender, a zoom would be
    // reported twice while the peers follow each other.
    EXPECT_EQ(zooms.size(), n);
}

TEST(PreviewController, StrokesReachTheDrawCallbackAndAnEndWithoutABeginIsIgnored) {
    Preview p;
    std::vector<int> phases;
    p.controller.setDrawCallback([&](char phase, double, double, double, double) { phases.push_back(phase); });
    // The canvas reports each mouse-up in draw mode, even when the press was outside the picture.
    // Such an end must not reach the callback.
    p.controller.imageViewDidEndDrawing(p.main());
    EXPECT_TRUE(phases.empty());
    p.controller.imageViewDidBeginDrawing(p.main());
    p.controller.imageViewDidDrawAtRelatedPoint(p.main(), OVPoint{0.5, 0.5}, 0.7);
    p.controller.imageViewDidEndDrawing(p.main());
    // The first end closes the stroke, so a second one counts as an end without a begin. The
    // phases that arrive are 0 for begin, 1 for a point and 2 for end.
    p.controller.imageViewDidEndDrawing(p.main());
    EXPECT_EQ(phases, (std::vector<int>{0, 1, 2}));
    // Without callbacks the cursor and radius queries answer the arrow and 0.
    EXPECT_EQ(p.controller.cursorForDrawingInImageView(p.main()).shape(), Qt::ArrowCursor);
    EXPECT_DOUBLE_EQ(p.controller.brushRadiusForDrawingInImageView(p.main()), 0.0);
}

TEST(PreviewController, StateAnswerDuringARegionRequestIsDroppedAndTheNextOneShown) {
    Preview p;
    // Finishes what the fixture's handover has queued, so the requests below are the only ones in
    // the engine. The layer left by those answers is then removed.
    while (p.engine->finishOne()) {}
    p.main()->removePreviewLayer();
    p.engine->processRect = OVRect(0, 0, 400, 300);  // S0 renders the last region: a real picture, but stale
    OVImageRef regionAnswer;
    bool regionAnswered = false;
    p.engine->post(OVLayerControllerDidChangeStateNotification);  // S0 starts rendering
    p.controller.imageViewGenerateNewPreview(p.main(), OVPreviewCompletion([&](OVImageRef img) {
                                                 regionAnswered = true;
                                                 regionAnswer = img;
                                             }));
    // From the moment a region request is waiting, answers to state changes show the old region.
    // The flag tells the controller to drop them.
    EXPECT_TRUE(p.controller.discardStatePreview());
    p.engine->finishOne();  // S0 answers while the region request waits: dropped
    EXPECT_FALSE(p.main()->hasPreviewLayer());
    p.engine->finishOne();  // the region answer
    EXPECT_TRUE(regionAnswered);
    // The region answer lifts the flag, so the next state answer is taken again.
    EXPECT_FALSE(p.controller.discardStatePreview());
    p.engine->post(OVLayerControllerDidChangeStateNotification);
    p.engine->finishOne();
    EXPECT_TRUE(p.main()->hasPreviewLayer());
}

TEST(PreviewController, ADroppedRegionRequestCannotFreezeThePreview) {
    Preview p;
    while (p.engine->finishOne()) {}
    p.main()->removePreviewLayer();
    p.engine->processRect = OVRect(0, 0, 400, 300);
    bool regionAnswered = false;
    // The fake engine renders one request and lets two wait. When another arrives, the oldest
    // waiting one is dropped without an answer.
    p.engine->post(OVLayerControllerDidChangeStateNotification);  // S0 renders
    p.controller.imageViewGenerateNewPreview(p.main(),
                                             OVPreviewCompletion([&](OVImageRef) { regionAnswered = true; }));  // waits
    p.engine->post(OVLayerControllerDidChangeStateNotification);  // S1 waits
    p.engine->post(OVLayerControllerDidChangeStateNotification);  // S2 pushes the region request out
    // The dropped request is the region request. Its completion will not be called, so it cannot
    // lift the flag that makes the controller discard state answers.
    EXPECT_EQ(p.engine->dropped, 1);
    p.engine->finishOne();  // S0: older than the region request, dropped
    EXPECT_FALSE(p.main()->hasPreviewLayer());
    // Requests are answered in order. S1 was posted after the region request, so its answer shows
    // that no region answer is coming, and the controller lifts the flag by itself.
    p.engine->finishOne();  // S1: proves the region request was dropped, and renders the new region
    // The preview recovers although the region completion has not run, so code waiting for that
    // completion must not count on being called.
    EXPECT_FALSE(regionAnswered);
    EXPECT_FALSE(p.controller.discardStatePreview());
    EXPECT_TRUE(p.main()->hasPreviewLayer());
    // Removed again, so the layer found below must come from the answer to S2.
    p.main()->removePreviewLayer();
    p.engine->finishOne();  // S2
    EXPECT_TRUE(p.main()->hasPreviewLayer());
}

TEST(PreviewController, AnswersOfAnEngineHandedBackAreIgnored) {
    Preview p;
    while (p.engine->finishOne()) {}
    // Leaves one request unanswered in the engine that is about to be replaced.
    p.engine->post(OVLayerControllerDidChangeStateNotification);
    auto old = p.engine;
    auto next = std::make_shared<FakeEngine>();
    next->source = makeRamp(200, 100);
    p.controller.setPreviewEngine(next);
    // Takes away whatever the change of engine has put up, so a layer found below could only come
    // from the old engine's late answer.
    p.main()->removePreviewLayer();
    old->finishOne();
    EXPECT_FALSE(p.main()->hasPreviewLayer());
    // Without an image both canvases are hidden and let go of their pictures.
    p.controller.setPreviewEngine(std::make_shared<FakeEngine>());
    EXPECT_TRUE(p.main()->isHidden());
    // An image size of 0 shows that the picture was released and not merely hidden.
    EXPECT_DOUBLE_EQ(p.main()->imageSize().width, 0);
}

TEST(PreviewController, NavigatorShowsHidesAndRemembersWhereItWas) {
    // The place is kept in the user defaults, which outlive a single test. Without this the
    // navigator could open where another test left it.
    OVUserDefaults::standardUserDefaults().removeObjectForKey(OVZoomPreviewPositionKey);
    Preview p(1000, 800);
    p.controller.toggleZoomPreviewEnabled(true);
    QWidget* nav = p.controller.zoomViewController()->view();
    EXPECT_TRUE(p.controller.zoomPreviewVisible());
    EXPECT_EQ(nav->parentWidget(), p.controller.view());
    const OVRect f = OVWidgetFrame(nav);
    EXPECT_DOUBLE_EQ(f.minX(), 100);
    // The top edge at 0.9 * 800 = 720, the same rule as for a navigator without a stored place.
    EXPECT_DOUBLE_EQ(f.maxY(), 720);
    // Hiding is what writes the position, so the stored value is read after this call.
    p.controller.toggleZoomPreviewEnabled(false);
    EXPECT_TRUE(nav->isHidden());
    const auto stored =
        OVPointFromString(OVUserDefaults::standardUserDefaults().stringForKey(OVZoomPreviewPositionKey));
    ASSERT_TRUE(stored.has_value());
    // Positions are stored relative to the area, 100 / 1000 = 0.1, so they stay usable when the
    // window has another size next time.
    EXPECT_DOUBLE_EQ(stored->x, 0.1);
    // The navigator reports a zoom through its slider and a move through its frame.
    p.controller.zoomViewControllerDidChangeScale(p.controller.zoomViewController(), 2.0);
    EXPECT_DOUBLE_EQ(p.main()->currentScale(), 2.0);
    const OVPoint before = p.main()->zoomLayer().position;
    p.controller.zoomViewControllerDidMoveRegionBy(p.controller.zoomViewController(), OVPoint{-10, 0});
    // The navigator's offset is multiplied by the scale: -10 at 2.0 moves the picture by -20.
    EXPECT_DOUBLE_EQ(p.main()->zoomLayer().position.x, before.x - 20);
}

// The area shrinks from 800 to 500 points high: the navigator's centre keeps its relative place, read from where
// it stood in the old area.
TEST(PreviewController, NavigatorKeepsItsRelativePlaceWhenTheAreaIsResized) {
    OVUserDefaults::standardUserDefaults().removeObjectForKey(OVZoomPreviewPositionKey);
    Preview p(1000, 800);
    // Qt holds back the resize event of a hidden widget until it is shown, so the view has to be
    // visible for the resizing below to reach the controller.
    p.controller.view()->show();
    p.controller.toggleZoomPreviewEnabled(true);
    QWidget* nav = p.controller.zoomViewController()->view();
    const OVRect before = OVWidgetFrame(nav);
    struct Case {
        int width, height;
    } cases[] = {{1000, 500}, {700, 800}, {1000, 800}};
    // `f` and `size` describe the state before each resize. They are updated from the real frame,
    // so the rounding of one step carries over into the next expectation.
    OVRect f = before;
    OVSize size{1000, 800};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        // Worked out before the resize, while `f` still belongs to the old area. For a 220 by 206
        // navigator at (100, 514), the centre height 617 of 800 becomes 385.625 of 500, and the
        // origin rounds to 283.
        const OVPoint expected = OVNavigatorOriginAfterResize(f, size, OVSize{double(c.width), double(c.height)});
        p.controller.view()->resize(c.width, c.height);
        // Lets events posted by the resize be handled before the new frame is read.
        QCoreApplication::processEvents();
        f = OVWidgetFrame(nav);
        EXPECT_DOUBLE_EQ(f.minX(), expected.x);
        EXPECT_DOUBLE_EQ(f.minY(), expected.y);
        size = OVSize{double(c.width), double(c.height)};
    }
    p.controller.toggleZoomPreviewEnabled(false);
}
