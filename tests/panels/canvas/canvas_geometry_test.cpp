// The canvas's geometry rules and the scroll-gesture state machine, as tables worked out by hand.
#include "panels/panels_fixtures.h"

#include <cmath>

#include "panels/canvas/OVCanvasAnimation.h"
#include "panels/canvas/OVCanvasGeometry.h"
#include "panels/canvas/OVCanvasInput.h"
#include "panels/canvas/OVCanvasTiles.h"
#include "panels/canvas/OVRotatedView.h"

using namespace ov;
using paneltest::expectRect;

TEST(CanvasGeometry, MinScaleLetsTheLongerSideShrinkTo300PointsButNeverAboveActualSize) {
    struct Case {
        double w, h, expected;
    } cases[] = {{200, 100, 1.0}, {6000, 4000, 0.05}, {300, 300, 1.0}, {600, 1200, 0.25}, {0, 0, 1.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(OVCanvasMinScale(OVSize{c.w, c.h}), c.expected) << c.w << "x" << c.h;
}

TEST(CanvasGeometry, LevelsOfDetailFollowTheShorterSide) {
    struct Case {
        uint64_t w, h;
        int expected;
    } cases[] = {{1, 100, 1}, {4, 4, 3}, {1024, 768, 10}, {2, 2, 2}, {3, 1000, 2}, {6000, 4000, 12}, {0, 0, 1}};
    for (const Case& c : cases) EXPECT_EQ(OVCanvasLevelsOfDetail(c.w, c.h), c.expected) << c.w << "x" << c.h;
    // The closed form of the rule for sides of 2 and more.
    for (uint64_t side : {5u, 17u, 255u, 256u, 257u, 4000u})
        EXPECT_EQ(OVCanvasLevelsOfDetail(side, side * 3), 1 + int(std::floor(std::log2(double(side))))) << side;
}

TEST(CanvasGeometry, FitLeaves30PointsEachSideAndStaysPositiveOnTinyCanvases) {
    EXPECT_DOUBLE_EQ(OVCanvasFitScale(OVRect(0, 0, 860, 660), OVSize{100, 100}), 6.0);
    EXPECT_DOUBLE_EQ(OVCanvasFitScale(OVRect(0, 0, 1060, 860), OVSize{2000, 1000}), 0.5);
    // A stacked compare halves the height: 60 points or less would give zero or a negative scale.
    for (double h : {60.0, 59.0, 0.0, -10.0}) {
        const double s = OVCanvasFitScale(OVRect(0, 0, 800, h), OVSize{6000, 4000});
        EXPECT_GT(s, 0.0) << h;
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_DOUBLE_EQ(s, kOVCanvasSmallestFitScale);
    }
}

TEST(CanvasGeometry, ZoomStepsAreTheSinglePrecisionConstants) {
    EXPECT_DOUBLE_EQ(double(kOVCanvasZoomInFactor), 1.4285714626312256);
    EXPECT_DOUBLE_EQ(double(kOVCanvasZoomOutFactor), 0.699999988079071);
    EXPECT_DOUBLE_EQ(double(kOVCanvasAnimationDuration), 0.20000000298023224);
}

TEST(CanvasGeometry, PanMarginCentresSmallImagesAndKeepsLargeOnes30PointsInside) {
    const OVRect B(0, 0, 800, 600);
    struct Case {
        const char* what;
        OVRect F;
        OVPoint P, expected;
    } cases[] = {
        // 400 wide in 800: centred horizontally (moved by 200 - F.x); 1200 high: the bottom edge 50 inside -> 30.
        {"narrow image, low edge too far in", OVRect(10, 50, 400, 1200), {210, 650}, {400, 630}},
        // A wide image whose left edge is 100 inside stops 30 inside; top edge far beyond B stays.
        {"left edge inside", OVRect(100, -100, 2000, 1000), {1100, 400}, {1030, 400}},
        // Right edge 100 short of B's right: moved forward so that it ends 30 inside.
        {"right edge short", OVRect(-1300, -100, 2000, 1000), {-300, 400}, {-230, 400}},
        {"within the margins", OVRect(-20, -20, 2000, 1000), {980, 480}, {980, 480}},
    };
    for (const Case& c : cases) {
        const OVPoint p = OVCanvasValidatedPosition(B, c.F, c.P);
        EXPECT_DOUBLE_EQ(p.x, c.expected.x) << c.what;
        EXPECT_DOUBLE_EQ(p.y, c.expected.y) << c.what;
    }
    // A proposed position is judged as if the layer stood there.
    const OVPoint moved = OVCanvasValidatedPositionForFrame(B, OVRect(0, -100, 2000, 1000), {1000, 400}, {1200, 400});
    EXPECT_DOUBLE_EQ(moved.x, 1030);
}

TEST(CanvasGeometry, CanMoveOnlyWhilePartOfTheImageLiesBeyondTheMargin) {
    const OVRect B(0, 0, 800, 600);
    EXPECT_FALSE(OVCanvasCanMoveInOffsetDirection(B, OVRect(100, 100, 200, 200), OVSize{10, 10}));
    // Wider than the canvas; its bottom edge rests 30 points inside, its top edge lies 90 points beyond.
    const OVRect Z(-500, 30, 2000, 660);
    EXPECT_TRUE(OVCanvasCanMoveInOffsetDirection(B, Z, OVSize{10, 0}));
    EXPECT_TRUE(OVCanvasCanMoveInOffsetDirection(B, Z, OVSize{-10, 0}));
    EXPECT_FALSE(OVCanvasCanMoveInOffsetDirection(B, Z, OVSize{0, 10}));
    EXPECT_TRUE(OVCanvasCanMoveInOffsetDirection(B, Z, OVSize{0, -10}));
    EXPECT_TRUE(OVCanvasCanMoveInOffsetDirection(B, Z, OVSize{10, 10}));  // either axis will do
    EXPECT_FALSE(OVCanvasCanMoveInOffsetDirection(B, Z, OVSize{0, 0}));
}

TEST(CanvasGeometry, VisibleRegionAndOverlayFrame) {
    const OVSize image{4000, 3000};
    // Zoom 0.5: the image is 2000 x 1500 points; its frame starts 600 left of and 300 below the canvas.
    const OVRect B(0, 0, 800, 600), Z(-600, -300, 2000, 1500);
    expectRect(OVCanvasVisibleRegion(B, Z, 0.5, image), 1200, 600, 1600, 1200, "inside the image");
    expectRect(OVCanvasFrameForOverlayer(B, Z), 0, 0, 800, 600, "covers the canvas");
    // The image wholly inside the canvas: the whole image, and its frame widened to whole points.
    const OVRect small(100.25, 50.5, 400.5, 300);
    expectRect(OVCanvasVisibleRegion(B, small, 0.1, image), 0, 0, 4000, 3000, "whole image");
    expectRect(OVCanvasFrameForOverlayer(B, small), 100, 50, 401, 301, "widened");
    // The image's right part inside the canvas: the region is cut at the image's right edge.
    const OVRect right(-1600, -300, 2000, 1500);
    expectRect(OVCanvasVisibleRegion(B, right, 0.5, image), 3200, 600, 800, 1200, "cut at the right");
    expectRect(OVCanvasFrameForOverlayer(B, right), 0, 0, 400, 600, "overlay ends at the image");
}

TEST(CanvasGeometry, AnchorPointsKeepTheLayerStillOnScreen) {
    OVZoomLayerState layer;
    layer.bounds = OVSize{1000, 500};
    layer.scale = 2.0;
    layer.position = OVPoint{400, 300};
    const OVRect before = layer.frame();
    SetAnchorPointAdjustingPosition(layer, OVPoint{0.1, 0.9});
    const OVRect after = layer.frame();
    EXPECT_DOUBLE_EQ(after.minX(), before.minX());
    EXPECT_DOUBLE_EQ(after.minY(), before.minY());
    EXPECT_DOUBLE_EQ(layer.position.x, 400 + 2 * 1000 * (0.1 - 0.5));
    const OVPoint a = OVCanvasAnchorPointForVisibleCenter(OVRect(0, 0, 800, 600), OVRect(-600, -300, 2000, 1500));
    EXPECT_DOUBLE_EQ(a.x, (400 + 600) / 2000.0);
    EXPECT_DOUBLE_EQ(a.y, (300 + 300) / 1500.0);
}

TEST(CanvasGeometry, RelativePointsAtZoomTwoSitFourPointsLeftOfAndAboveThePointer) {
    // Zoom 2: 0.5 image pixels per point on both axes, so both 4-point corrections apply.
    const OVRect R(100, 200, 400, 300);
    const OVSize S{800, 600};
    const OVPoint O{0, 0};
    const OVSize image{1000, 1000};
    const OVPoint p = OVCanvasRelativePoint(OVPoint{10, 20}, R, S, O, image);
    EXPECT_DOUBLE_EQ(p.x, ((10 - 4) * 0.5 + 100) / 1000);
    EXPECT_DOUBLE_EQ(p.y, ((20 + 4) * 0.5 + 200) / 1000);
    // Zoomed out (2 pixels per point): no correction.
    const OVPoint q = OVCanvasRelativePoint(OVPoint{10, 20}, OVRect(0, 0, 1600, 1200), S, O, image);
    EXPECT_DOUBLE_EQ(q.x, 20.0 / 1000);
    EXPECT_DOUBLE_EQ(q.y, 40.0 / 1000);
    // An empty canvas gives a point outside the image.
    const OVPoint none = OVCanvasRelativePoint(OVPoint{1, 1}, R, OVSize{0, 0}, O, image);
    EXPECT_LT(none.x, 0);
}

TEST(CanvasGeometry, MovementsTurnWithTheCanvas) {
    struct Case {
        double rotation;
        OVPoint expected;
    } cases[] = {{0, {3, 5}},    {90, {-5, 3}},  {180, {-3, -5}}, {270, {5, -3}},
                 {-90, {5, -3}}, {450, {-5, 3}}, {45, {3, 5}}};
    for (const Case& c : cases) {
        const OVPoint d = OVCanvasAdjustedDelta(OVPoint{3, 5}, c.rotation);
        EXPECT_DOUBLE_EQ(d.x, c.expected.x) << c.rotation;
        EXPECT_DOUBLE_EQ(d.y, c.expected.y) << c.rotation;
    }
}

TEST(CanvasGeometry, DrawActionRectangleReachesTheCanvasEdgeWhenTheImageRestsAgainstTheMargin) {
    const OVRect B(0, 0, 800, 600);
    // Image inside: grown by the radius on every side.
    expectRect(OVCanvasDrawActionRect(OVRect(100, 100, 400, 300), 10, B, OVRect(100, 100, 400, 300)), 90, 90, 420, 320,
               "grown");
    // Cut at the canvas's right and top edges.
    expectRect(OVCanvasDrawActionRect(OVRect(0, 0, 800, 600), 10, B, OVRect(-100, -100, 2000, 2000)), -10, -10, 810,
               610, "cut");
    // The image's right and top edges rest 30 points inside: the rectangle reaches the canvas's edges.
    const OVRect Z(-1230, -1430, 2000, 2000);
    const OVRect O = OVCanvasFrameForOverlayer(B, Z);
    expectRect(OVCanvasDrawActionRect(O, 10, B, Z), -10, -10, 810, 610, "margin");
}

TEST(CanvasGeometry, ChangedRectangleCountedFromTheTopMapsIntoThePreview) {
    // A 1000-pixel-high image, region (100, 200, 400, 300) drawn at 800 x 600: 2 points per pixel.
    const OVRect r =
        OVCanvasChangedRectInPreview(OVRect(150, 300, 10, 20), 1000, OVRect(100, 200, 400, 300), OVSize{800, 600});
    // Rows 300..320 from the top are 680..700 from the bottom, 480..500 within the region.
    expectRect(r, 100, 960, 20, 40, "changed rect");
}

TEST(CanvasGeometry, ResizedFitAnimatesOnlyForAWidthChangeOfJustOver265Points) {
    EXPECT_TRUE(OVCanvasResizeAnimatesFit(1000, 732));
    EXPECT_TRUE(OVCanvasResizeAnimatesFit(732, 1000));
    EXPECT_FALSE(OVCanvasResizeAnimatesFit(1000, 900));
    EXPECT_FALSE(OVCanvasResizeAnimatesFit(1000, 735));
    EXPECT_FALSE(OVCanvasResizeAnimatesFit(1000, 730));
}

TEST(CanvasTiles, LevelsAndTileRectangles) {
    // 6000 x 4000 has 12 levels, 5 of them magnified: minified levels 0..6.
    EXPECT_EQ(OVTileLevelForScale(1.0, 12, 5), 0);
    EXPECT_EQ(OVTileLevelForScale(3.0, 12, 5), 0);
    EXPECT_EQ(OVTileLevelForScale(0.5, 12, 5), 1);
    EXPECT_EQ(OVTileLevelForScale(0.3, 12, 5), 1);
    EXPECT_EQ(OVTileLevelForScale(0.19, 12, 5), 2);
    EXPECT_EQ(OVTileLevelForScale(0.001, 12, 5), 6);
    EXPECT_EQ(OVTileLevelForScale(0.1, 3, 5), 0);
    const OVSize image{1000, 600};
    expectRect(OVTileImageRect(1, 1, 0, image), 512, 0, 488, 512, "edge tile");
    const OVSize px = OVTilePixelSize(1, OVTileImageRect(1, 1, 0, image));
    EXPECT_DOUBLE_EQ(px.width, 244);
    EXPECT_DOUBLE_EQ(px.height, 256);
    const OVTileRange r = OVTileRangeForRect(0, OVRect(250, 10, 300, 600), image);
    EXPECT_EQ(r.tx0, 0);
    EXPECT_EQ(r.tx1, 3);
    EXPECT_EQ(r.ty0, 0);
    EXPECT_EQ(r.ty1, 3);
}

TEST(CanvasAnimation, LinearAndDefaultTimings) {
    EXPECT_DOUBLE_EQ(OVAnimationProgress(OVAnimationLinear, 0.05, 0.2), 0.25);
    EXPECT_DOUBLE_EQ(OVAnimationProgress(OVAnimationLinear, 1.0, 0.2), 1.0);
    EXPECT_DOUBLE_EQ(OVAnimationProgress(OVAnimationNone, 0.0, 0.2), 1.0);
    const double mid = OVAnimationProgress(OVAnimationDefault, 0.1, 0.2);
    EXPECT_GT(mid, 0.7);  // eases out: most of the way by half time
    EXPECT_LT(mid, 0.9);
    EXPECT_NEAR(OVAnimationProgress(OVAnimationDefault, 0.2, 0.2), 1.0, 1e-6);
    EXPECT_NEAR(OVAnimationProgress(OVAnimationDefault, 0.0, 0.2), 0.0, 1e-6);
}

TEST(CanvasScroll, WheelAndPhaseStateTable) {
    const auto wheel = [](double deltaY) {
        OVScrollInput in;
        in.deltaY = deltaY;
        return in;
    };
    const auto trackpad = [](int phase, int momentum, double dy, bool option = false) {
        OVScrollInput in;
        in.hasPreciseDeltas = true;
        in.scrollingDeltaY = dy;
        in.phase = phase;
        in.momentumPhase = momentum;
        in.optionDown = option;
        return in;
    };
    struct Case {
        const char* what;
        int8_t state;
        OVScrollInput in;
        OVScrollDecision expected;
    } cases[] = {
        {"classic wheel up zooms in", OVMovingStateIdle, wheel(1), {OVScrollAction::Zoom, OVMovingStateIdle, 1.2f}},
        {"classic wheel with deltaY 0 zooms out",
         OVMovingStateIdle,
         wheel(0),
         {OVScrollAction::Zoom, OVMovingStateIdle, 0.8f}},
        {"two-finger scroll pans",
         OVMovingStateIdle,
         trackpad(OVScrollPhaseBegan, 0, 5),
         {OVScrollAction::Pan, OVMovingStatePanning, 1.25f}},
        {"option scroll zooms",
         OVMovingStateIdle,
         trackpad(OVScrollPhaseChanged, 0, 4, true),
         {OVScrollAction::Zoom, OVMovingStateZooming, 1.2f}},
        {"panning goes on",
         OVMovingStatePanning,
         trackpad(OVScrollPhaseChanged, 0, 2),
         {OVScrollAction::Pan, OVMovingStatePanning, 1.1f}},
        {"panning ends",
         OVMovingStatePanning,
         trackpad(OVScrollPhaseEnded, 0, 0),
         {OVScrollAction::Pan, OVMovingStateIdle, 1.0f}},
        {"zooming without option pans",
         OVMovingStateZooming,
         trackpad(OVScrollPhaseChanged, 0, 2),
         {OVScrollAction::Pan, OVMovingStatePanning, 1.1f}},
        {"zooming with option",
         OVMovingStateZooming,
         trackpad(OVScrollPhaseChanged, 0, -2, true),
         {OVScrollAction::Zoom, OVMovingStateZooming, 0.9f}},
        {"zooming in momentum does nothing",
         OVMovingStateZooming,
         trackpad(0, OVScrollPhaseChanged, 2, true),
         {OVScrollAction::Nothing, OVMovingStateZooming, 1.1f}},
        {"momentum while panning pans",
         OVMovingStatePanning,
         trackpad(0, OVScrollPhaseChanged, 2),
         {OVScrollAction::Pan, OVMovingStatePanning, 1.1f}},
    };
    for (const Case& c : cases) {
        const OVScrollDecision d = OVCanvasScrollDecision(c.state, c.in);
        EXPECT_EQ(int(d.action), int(c.expected.action)) << c.what;
        EXPECT_EQ(d.movingState, c.expected.movingState) << c.what;
        EXPECT_FLOAT_EQ(d.zoomFactor, c.expected.zoomFactor) << c.what;
    }
}

// The event's source completes its input: touchpad scrolling pans even without phases (as X11 sends it), a mouse
// wheel zooms in steps, and a phased gesture keeps its phases.
TEST(CanvasScroll, SourceDecidesBetweenGestureAndWheel) {
    struct Case {
        const char* what;
        OVScrollSource source;
        bool pixels;
        int phase;
        bool option;
        OVScrollAction action;
        int8_t state;
    } cases[] = {
        {"X11 touchpad: pixels, no phase", OVScrollSource::Touchpad, true, OVScrollPhaseNone, false,
         OVScrollAction::Pan, OVMovingStatePanning},
        {"unknown source with pixels, no phase", OVScrollSource::Unknown, true, OVScrollPhaseNone, false,
         OVScrollAction::Pan, OVMovingStatePanning},
        {"touchpad with option zooms", OVScrollSource::Touchpad, true, OVScrollPhaseNone, true, OVScrollAction::Zoom,
         OVMovingStateZooming},
        {"touchpad with its own phase", OVScrollSource::Touchpad, true, OVScrollPhaseBegan, false, OVScrollAction::Pan,
         OVMovingStatePanning},
        {"mouse wheel", OVScrollSource::Mouse, false, OVScrollPhaseNone, false, OVScrollAction::Zoom,
         OVMovingStateIdle},
        {"unknown source without pixels", OVScrollSource::Unknown, false, OVScrollPhaseNone, false,
         OVScrollAction::Zoom, OVMovingStateIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OVScrollInput in;
        in.hasPreciseDeltas = c.pixels;
        in.deltaY = 120;
        in.scrollingDeltaY = c.pixels ? 6 : 15;
        in.phase = c.phase;
        in.optionDown = c.option;
        OVApplyScrollSource(in, c.source);
        const OVScrollDecision d = OVCanvasScrollDecision(OVMovingStateIdle, in);
        EXPECT_EQ(int(d.action), int(c.action));
        EXPECT_EQ(d.movingState, c.state);
        if (c.source == OVScrollSource::Mouse) {
            EXPECT_FLOAT_EQ(d.zoomFactor, 1.2f);
        }
    }
}

// A view showing a picture 40 points wide and 20 tall in each EXIF orientation: where the stored top-left corner
// lands on screen (as a fraction of the widget), and where a point one step right of it goes.
TEST(RotatedView, EachOrientationShowsTheStoredCornerWhereTheUprightPictureHasIt) {
    struct Case {
        int64_t orientation;
        bool tall;
        QPointF corner, rightward;
    };
    const Case cases[] = {
        {1, false, {0, 0}, {1, 0}}, {2, false, {1, 0}, {-1, 0}}, {3, false, {1, 1}, {-1, 0}},
        {4, false, {0, 1}, {1, 0}}, {5, true, {0, 0}, {0, 1}},   {6, true, {1, 0}, {0, 1}},
        {7, true, {1, 1}, {0, -1}}, {8, true, {0, 1}, {0, -1}},  {0, false, {0, 0}, {1, 0}},
        {9, false, {0, 0}, {1, 0}},
    };
    QWidget parent;
    parent.resize(400, 400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        OVRotatedView v(&parent);
        v.setFrame(OVRect(100, 100, 40, 20));
        v.setFrameOrientation(c.orientation);
        EXPECT_EQ(v.height() > v.width(), c.tall);
        const QPointF corner = v.widgetPointFromBounds(OVPoint{0, 20});  // bounds run y up
        EXPECT_NEAR(corner.x(), c.corner.x() * v.width(), 1e-9);
        EXPECT_NEAR(corner.y(), c.corner.y() * v.height(), 1e-9);
        const QPointF step = v.widgetPointFromBounds(OVPoint{1, 20}) - corner;
        EXPECT_NEAR(step.x(), c.rightward.x(), 1e-9);
        EXPECT_NEAR(step.y(), c.rightward.y(), 1e-9);
        const OVPoint back = v.boundsPointFromWidget(corner);
        EXPECT_NEAR(back.x, 0, 1e-9);
        EXPECT_NEAR(back.y, 20, 1e-9);
    }
}
