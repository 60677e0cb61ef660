// The canvas on the offscreen platform: zoom limits and steps, fits and resizing, the peer link, the preview
// cycle's date rule, modes and input, the action click, and the tiles it draws and lets go of.
#include "panels/panels_fixtures.h"

#include <QImage>
#include <QPointingDevice>
#include <QWheelEvent>
#include <chrono>

#include "panels/bars/OVBrushCursor.h"
#include "panels/canvas/OVCanvasTiles.h"
#include "panels/canvas/OVImageConversion.h"
#include "support/OVQtTestSupport.h"

using namespace ov;
using namespace paneltest;
using namespace std::chrono_literals;

namespace {

// A canvas of the given size in a parent of the same size, with a recording delegate.
struct Canvas {
    // The parent is declared first, so it is destroyed last. It owns the canvas through Qt's
    // parent link, which means the canvas outlives the delegate declared below it.
    QWidget parent;
    OVImageView* view;
    RecordingDelegate delegate;
    // The frame is set before the delegate is attached, so reports caused by the first layout do
    // not end up in the recording.
    explicit Canvas(double w, double h) {
        parent.resize(int(w), int(h));
        view = new OVImageView(&parent);
        view->setFrame(OVRect(0, 0, w, h));
        view->setDelegate(&delegate);
        // The pointer is far away unless a test puts it somewhere.
        view->setPointerSource([] { return QPoint(-100000, -100000); });
    }
    // The canvas is deleted later, by its parent, when the delegate is already gone. Clearing the
    // pointer first keeps the canvas from calling a destroyed object on its way down.
    ~Canvas() { view->setDelegate(nullptr); }
    // The delegate keeps the same image that the canvas is configured with, so tests can compare
    // what is drawn with `delegate.source`.
    void configure(int iw, int ih, bool display = false) {
        delegate.source = makeRamp(iw, ih);
        view->configureForImage(delegate.source, display);
    }
};

// Builds an event in canvas points. A pan follows `delta`, not the difference between two
// locations, so a drag without a delta does not move the picture even if its location changes.
OVCanvasEvent at(double x, double y, OVPoint delta = {0, 0}) {
    OVCanvasEvent e;
    e.location = OVPoint{x, y};
    e.delta = delta;
    return e;
}

}  // namespace

TEST(ImageView, ConfiguredCanvasIsFittedAndZoomStepsStopAtTheLimits) {
    Canvas c(860, 660);
    c.configure(100, 100);
    EXPECT_TRUE(c.view->isFit());
    // The fit leaves 30 points free on every side: (860 - 60) / 100 = 8 across and (660 - 60) /
    // 100 = 6 upwards, and the smaller one wins.
    EXPECT_DOUBLE_EQ(c.view->currentScale(), 6.0);  // fits above the maximum
    // The minimum is min(1, 300 / 100, 300 / 100), so a small picture cannot be zoomed below its
    // actual size.
    EXPECT_DOUBLE_EQ(c.view->minScale(), 1.0);
    // The fitted scale of 6 lies above the zoom maximum of 3. The step is clamped to that maximum,
    // so here zooming in makes the picture smaller and also ends the fit.
    c.view->zoomIn();
    EXPECT_DOUBLE_EQ(c.view->currentScale(), 3.0);
    EXPECT_FALSE(c.view->isFit());
    // At the maximum a zoom step changes nothing: no region report, no preview request afterwards.
    const size_t reports = c.delegate.regionUpdates.size();
    // The position is compared as well as the reports, since a step with an unchanged scale could
    // still shift the picture.
    const OVPoint position = c.view->zoomLayer().position;
    c.view->zoomIn();
    EXPECT_EQ(c.delegate.regionUpdates.size(), reports);
    EXPECT_EQ(c.view->zoomLayer().position, position);
}

TEST(ImageView, ZoomOutLandsOnTheMinimumAndStopsThere) {
    Canvas c(800, 600);
    c.configure(500, 400);  // min(1, 300/500, 300/400) = 0.6
    // 0.75 is within one zoom step of the minimum, so a single step has to stop exactly at 0.6 and
    // not pass it.
    c.view->setScale(0.75);
    c.view->zoomOut();
    EXPECT_DOUBLE_EQ(c.view->currentScale(), 0.6);
    // Counting reports shows that the second step stops before it touches the transform. Comparing
    // scales alone would not tell a skipped step from one that was clamped and reported again.
    const size_t reports = c.delegate.regionUpdates.size();
    c.view->zoomOut();
    EXPECT_EQ(c.delegate.regionUpdates.size(), reports);
}

TEST(ImageView, FitAndActualSizeToggleAndFitDoesNothingWhenFitted) {
    Canvas c(800, 600);
    c.configure(2000, 1000);
    const size_t reports = c.delegate.regionUpdates.size();
    // Configuring has already fitted the picture at (800 - 60) / 2000 = 0.37, so even an animated
    // request must return without a region report.
    c.view->fitToScreenAnimated(true);
    EXPECT_EQ(c.delegate.regionUpdates.size(), reports);
    c.view->actualSize();
    EXPECT_DOUBLE_EQ(c.view->currentScale(), 1.0);
    EXPECT_FALSE(c.view->isFit());
    // A fit before any image only sets the flag.
    Canvas empty(800, 600);
    // The flag is cleared by hand first, so finding it set afterwards proves that the fit call set
    // it.
    empty.view->setIsFit(false);
    empty.view->fitToContainerAnimated(false);
    EXPECT_TRUE(empty.view->isFit());
    EXPECT_TRUE(empty.delegate.regionUpdates.empty());
}

TEST(ImageView, PanStopsThirtyPointsInsideAndSmallImagesStayCentred) {
    Canvas c(800, 600);
    c.configure(2000, 1500);
    // At 1.0 the picture is 2000 points wide in an 800 point canvas, so it can be panned far
    // enough for both limits to be reached.
    c.view->setScale(1.0);
    c.view->moveRegionBy(OVPoint{100000, 0});  // far to the right: the left edge stops 30 points inside
    EXPECT_DOUBLE_EQ(c.view->zoomLayer().frame().minX(), 30);
    c.view->moveRegionBy(OVPoint{-100000, 0});
    EXPECT_DOUBLE_EQ(c.view->zoomLayer().frame().maxX(), 800 - 30);
    // A zero offset does nothing.
    const size_t reports = c.delegate.regionUpdates.size();
    c.view->moveRegionBy(OVPoint{0, 0});
    EXPECT_EQ(c.delegate.regionUpdates.size(), reports);
    // An image narrower than the canvas stays centred whatever pan is asked for.
    Canvas n(800, 600);
    n.configure(200, 1000);
    n.view->setScale(1.0);
    n.view->moveRegionBy(OVPoint{-300, 0});
    // The free width is shared equally: (800 - 200) / 2 = 300. The height of 1000 exceeds the
    // canvas, but that does not free the horizontal axis.
    EXPECT_DOUBLE_EQ(n.view->zoomLayer().frame().minX(), 300);
}

TEST(ImageView, FittedCanvasReFitsAnimatedOnlyForA268PointWidthChange) {
    Canvas c(1000, 700);
    c.configure(800, 400);
    c.view->setFrame(OVRect(0, 0, 732, 700));  // 268 narrower
    EXPECT_TRUE(c.view->isFit());
    // Width decides the fit: (732 - 60) / 800 = 0.84, against (700 - 60) / 400 = 1.6 for the
    // height. `currentScale` already holds the target while the animation is still running.
    EXPECT_DOUBLE_EQ(c.view->currentScale(), (732.0 - 60) / 800);
    // `presentationScale` is what is on screen at this moment. No event loop has run since the
    // frame changed, so it cannot have reached the target yet.
    EXPECT_NE(c.view->presentationScale(), c.view->currentScale());  // the 0.2-second linear animation runs
    ovtest::spin(250ms);
    EXPECT_DOUBLE_EQ(c.view->presentationScale(), c.view->currentScale());
    // The scale drops from 0.84 to 0.715 at once, so both scales must agree without spinning the
    // event loop.
    c.view->setFrame(OVRect(0, 0, 632, 700));  // 100 narrower: no animation
    EXPECT_DOUBLE_EQ(c.view->currentScale(), (632.0 - 60) / 800);
    EXPECT_DOUBLE_EQ(c.view->presentationScale(), c.view->currentScale());
}

TEST(ImageView, PeerFollowsTheLeaderWithoutEchoAndOnlyWhileInTheView) {
    QWidget parent;
    parent.resize(800, 600);
    RecordingDelegate d1, d2;
    auto* main = new OVImageView(&parent);
    auto* compare = new OVImageView(&parent);
    for (OVImageView* v : {main, compare}) v->setPointerSource([] { return QPoint(-100000, -100000); });
    main->setFrame(OVRect(0, 0, 800, 600));
    compare->setFrame(OVRect(0, 0, 800, 600));
    main->setDelegate(&d1);
    compare->setDelegate(&d2);
    // One call links both canvases, as the next line checks from the other side.
    main->setSyncView(compare);
    EXPECT_EQ(compare->syncView(), main);
    const OVImageRef image = makeRamp(2000, 1500);
    compare->configureForImage(image, false);
    main->configureForImage(image, false);
    compare->setInSuperview(false);
    // The canvas that the user zooms becomes the leader. The other one keeps its fitted scale
    // because it is marked as out of the view.
    main->zoomIn();
    EXPECT_TRUE(main->sendingSyncEvents());
    EXPECT_FALSE(compare->sendingSyncEvents());
    EXPECT_NE(compare->currentScale(), main->currentScale());  // out of the view: not followed
    compare->setInSuperview(true);
    // Cleared so that the check below counts just the reports the follower makes while it follows
    // this zoom.
    d2.regionUpdates.clear();
    main->zoomIn();
    EXPECT_DOUBLE_EQ(compare->currentScale(), main->currentScale());
    // Both canvases have the same frame and the same image, so following means equal positions as
    // well as equal scales.
    EXPECT_EQ(compare->zoomLayer().position, main->zoomLayer().position);
    EXPECT_FALSE(d2.regionUpdates.empty());
    // The follower does not lead, so nothing comes back: the leader's reports are its own.
    const size_t leaderReports = d1.regionUpdates.size();
    compare->setTransform(compare->currentScale(), OVAnimationNone, compare->currentScale());
    EXPECT_EQ(d1.regionUpdates.size(), leaderReports);
    // Zooming the other canvas makes it the leader.
    compare->zoomOut();
    // Leadership has moved with the zoom, and now `main` is the one that follows.
    EXPECT_TRUE(compare->sendingSyncEvents());
    EXPECT_DOUBLE_EQ(main->currentScale(), compare->currentScale());
    // The delegates are declared after the parent and so are destroyed before it deletes the
    // canvases. Both pointers have to be cleared first.
    main->setDelegate(nullptr);
    compare->setDelegate(nullptr);
}

TEST(ImageView, PreviewAnswersAfterANewerRequestOrARegionChangeAreDropped) {
    Canvas c(800, 600);
    c.configure(2000, 1500);
    c.view->regionDidChange();
    // The request comes some time after the region change, so the event loop has to run. The
    // ASSERT guards `back()`, which must not be called on an empty list.
    ASSERT_TRUE(ovtest::runUntil([&] { return !c.delegate.previewRequests.empty(); }, 2000ms));
    // The completion is copied, because it is called after further requests may have been added to
    // the list.
    OVPreviewCompletion first = c.delegate.previewRequests.back();
    // This change makes the first request stale at once, before a newer request has been sent. The
    // answer on the next line must therefore be dropped.
    c.view->regionDidChange();  // the user scrolled again
    first(makeFlat(8, 8, 1, 0, 0));
    EXPECT_FALSE(c.view->hasPreviewLayer());
    const size_t before = c.delegate.previewRequests.size();
    ASSERT_TRUE(ovtest::runUntil([&] { return c.delegate.previewRequests.size() > before; }, 2000ms));
    // This answers the newest request with no region change since, so the picture is taken and
    // shown at full opacity.
    c.delegate.previewRequests.back()(makeFlat(8, 8, 1, 0, 0));
    EXPECT_TRUE(c.view->hasPreviewLayer());
    EXPECT_DOUBLE_EQ(c.view->previewOpacity(), 1.0);
    // A nil answer removes the preview layer.
    c.view->schedulePreviewRequest();
    c.delegate.previewRequests.back()(nullptr);
    EXPECT_FALSE(c.view->hasPreviewLayer());
}

TEST(ImageView, PreviewDuringANavigateDragIsRemovedDuringAStrokeShownAndInHandModeHidden) {
    Canvas c(800, 600);
    c.configure(2000, 1500);
    // The canvas starts in navigate mode, so a plain press begins a drag of the picture.
    c.view->mouseDown(at(400, 300));
    EXPECT_TRUE(c.view->dragging());
    c.view->setPreviewImage(makeFlat(8, 8, 0, 1, 0));
    EXPECT_FALSE(c.view->hasPreviewLayer());
    c.view->mouseUp(at(400, 300));
    c.view->setMode(OVImageViewModeDraw);
    // In draw mode the press starts a stroke and the picture stays where it is, so a preview
    // arriving now still fits and is shown.
    c.view->mouseDown(at(400, 300));
    c.view->setPreviewImage(makeFlat(8, 8, 0, 1, 0));
    EXPECT_TRUE(c.view->hasPreviewLayer());
    c.view->mouseUp(at(400, 300));
    // Removed by hand, so that the layer found below can only come from the hand mode call.
    c.view->removePreviewLayer();
    c.view->setMode(OVImageViewModeHand);
    c.view->setPreviewImage(makeFlat(8, 8, 0, 1, 0));
    EXPECT_TRUE(c.view->hasPreviewLayer());
    // The layer exists but is transparent, so a test of `hasPreviewLayer` alone does not tell
    // whether the user sees the preview.
    EXPECT_DOUBLE_EQ(c.view->previewOpacity(), 0.0);
}

TEST(ImageView, DrawModeReportsStrokesInsideTheActionRectangleAndEveryMouseUp) {
    Canvas c(800, 600);
    c.configure(2000, 1500);
    c.view->setMode(OVImageViewModeDraw);
    c.view->mouseDown(at(400, 300));
    c.view->mouseDragged(at(410, 300));
    c.view->mouseUp(at(410, 300));
    // Three events produce four reports in this order, and the begin comes before any point.
    EXPECT_EQ(c.delegate.drawing, (std::vector<std::string>{"begin", "point", "point", "end"}));
    // A press outside the picture begins nothing, but the mouse-up is still reported.
    c.delegate.drawing.clear();
    // The fitted scale is 0.36, so the picture spans 40 to 760 across and 30 to 570 upwards. (2,
    // 2) lies in the margin.
    c.view->mouseDown(at(2, 2));
    c.view->mouseUp(at(2, 2));
    // A lone end is expected here, so the receiver has to cope with an end that had no begin. The
    // preview controller does that by ignoring it.
    EXPECT_EQ(c.delegate.drawing, (std::vector<std::string>{"end"}));
}

TEST(ImageView, ActionClickOutsideThePictureStaysArmed) {
    Canvas c(800, 600);
    c.configure(2000, 1500);
    c.view->prepareForActionClickWithCursor(QCursor(Qt::CrossCursor), std::make_shared<int>(7));
    c.view->mouseDown(at(2, 2));
    c.view->mouseUp(at(2, 2));
    EXPECT_TRUE(c.delegate.actionClicks.empty());
    EXPECT_TRUE(c.view->actionClickArmed());
    // A mouse-up inside the picture is enough, without a new press, because the click is reported
    // on release.
    c.view->mouseUp(at(400, 300));
    ASSERT_EQ(c.delegate.actionClicks.size(), 1u);
    // The click is given relative to the picture: the middle of the 800 point canvas is the middle
    // of the centred picture, 0.5.
    EXPECT_NEAR(c.delegate.actionClicks[0].x, 0.5, 0.01);
    // One reported click disarms the canvas, so a further click needs a new call to arm it.
    EXPECT_FALSE(c.view->actionClickArmed());
}

TEST(ImageView, SpaceBarHandModeReturnsAtMouseUpWhenReleasedDuringADrag) {
    Canvas c(800, 600);
    c.configure(2000, 1500);
    c.view->setMode(OVImageViewModeDraw);
    // The argument says whether the pointer is over the canvas, and the result says whether the
    // key was used. The draw mode is remembered for the way back.
    EXPECT_TRUE(c.view->spaceKeyDown(true));
    EXPECT_EQ(c.view->mode(), OVImageViewModeHand);
    c.view->mouseDown(at(400, 300));
    c.view->mouseDragged(at(420, 300, {20, 0}));
    // The key is used, but changing the mode now would turn a running pan into something else, so
    // the return waits for the mouse-up.
    EXPECT_TRUE(c.view->spaceKeyUp());
    EXPECT_EQ(c.view->mode(), OVImageViewModeHand);  // still dragging
    c.view->mouseUp(at(420, 300));
    EXPECT_EQ(c.view->mode(), OVImageViewModeDraw);
    // Not over the canvas, the space bar goes elsewhere.
    EXPECT_FALSE(c.view->spaceKeyDown(false));
}

TEST(ImageView, ControlClickIsARightClickEvenWithNavigationOffAndPinchStepsBelowAPercentAreIgnored) {
    Canvas c(800, 600);
    c.configure(2000, 1500);
    // With navigation off a plain press would not pan. The right click must be recognised before
    // that switch is looked at.
    c.view->setNavigationEnabled(false);
    OVCanvasEvent e = at(400, 300);
    e.controlDown = true;
    c.view->mouseDown(e);
    EXPECT_EQ(c.delegate.rightClicks, 1);
    EXPECT_TRUE(c.delegate.lastRightClickInside);
    c.view->setNavigationEnabled(true);
    const double s = c.view->currentScale();
    // Half a percent changes the moving state but not the scale, so the gesture counts as started
    // even though its step is ignored.
    c.view->magnify(0.005);
    EXPECT_EQ(c.view->movingState(), OVMovingStateZooming);
    EXPECT_DOUBLE_EQ(c.view->currentScale(), s);
    // The zooming state lasts until the touches end, and this call is what brings the canvas back
    // to idle.
    c.view->touchesEnded();
    EXPECT_EQ(c.view->movingState(), OVMovingStateIdle);
}

TEST(ImageView, PanDragOnATurnedCanvasTurnsTheMovement) {
    Canvas c(800, 600);
    c.configure(2000, 1500);
    // At 1.0 the picture is larger than the canvas, so the centring of small pictures does not
    // swallow the movement.
    c.view->setScale(1.0);
    c.view->setFrameCenterRotation(90);
    const OVPoint before = c.view->zoomLayer().position;
    c.view->mouseDown(at(400, 300));
    // The location stays the same and the delta alone moves the picture. A quarter turn takes (x,
    // y) to (-y, x).
    c.view->mouseDragged(at(400, 300, {0, 10}));  // (0, 10) turns into (-10, 0)
    EXPECT_DOUBLE_EQ(c.view->zoomLayer().position.x, before.x - 10);
    EXPECT_DOUBLE_EQ(c.view->zoomLayer().position.y, before.y);
    c.view->mouseUp(at(400, 300));
}

TEST(ImageView, TilesShowTheImagePixelForPixelAndGoWhenTheImageIsReleased) {
    Canvas c(400, 300);
    c.configure(300, 200);
    // The fit would enlarge the picture to 1.2 times its height, and then the pixels could not be
    // compared one to one.
    c.view->setScale(1.0);
    OVTileLoader& loader = OVTileLoader::shared();
    QImage shot;
    // The image's bottom-left pixel sits at (50, 50) from the canvas's bottom-left corner.
    const QImage expected = OVQImageFromImage(*c.delegate.source);
    // Tiles arrive while the event loop runs, so the canvas is grabbed again until one known pixel
    // is right. The last grab stays in `shot` for the checks below.
    ASSERT_TRUE(ovtest::runUntil(
        [&] {
            shot = ovtest::grabWidget(*c.view);
            // Widget rows count from the top: the picture starts at 300 - 50 - 200 = 50, so its
            // pixel (10, 20) is at (60, 70).
            return shot.pixel(50 + 10, 300 - 50 - 200 + 20) == expected.pixel(10, 20);
        },
        5000ms));
    // (0, 0) and (299, 199) are the picture's opposite corners, so a shift by one pixel in either
    // direction shows up.
    for (const QPoint p : {QPoint(0, 0), QPoint(299, 199), QPoint(123, 77), QPoint(255, 10), QPoint(256, 150)})
        EXPECT_EQ(shot.pixel(50 + p.x(), 50 + p.y()), expected.pixel(p)) << p.x() << "," << p.y();
    ovtest::saveShot(shot, "canvas-actual-size.png");
    EXPECT_GT(c.delegate.tileRequests.load(), 0);
    c.view->releaseImage();
    ovtest::spin(50ms);
    // The loader is shared by all canvases, so zero also requires that canvases of earlier tests
    // have let go of their tiles.
    EXPECT_EQ(loader.tileCount(), 0u);
}

TEST(ImageView, BrushCursorsLargerThanTheSystemAllowsAreDrawnByTheCanvas) {
    struct BrushDelegate : RecordingDelegate {
        double diameter = 30;
        QCursor cursorForDrawingInImageView(OVImageView*) override {
            // The cursor is built from the current `diameter` on each query, so a test can change
            // the size between two queries.
            return brushCursorWithDiameter(diameter, 50, false, false);
        }
    };
    QWidget parent;
    parent.resize(800, 600);
    BrushDelegate d;
    auto* v = new OVImageView(&parent);
    v->setFrame(OVRect(0, 0, 800, 600));
    v->setDelegate(&d);
    // The pointer source answers in global coordinates, so the canvas's centre has to be mapped
    // before it is returned.
    v->setPointerSource([v] { return v->mapToGlobal(QPoint(400, 300)); });
    d.source = makeRamp(400, 300);
    v->configureForImage(d.source, false);
    v->setMode(OVImageViewModeDraw);
    EXPECT_FALSE(v->drawsCursorOverlay());  // 30 points: the system shows it
    d.diameter = 300;
    // Changing the diameter has no effect by itself. This call makes the canvas ask the delegate
    // for the cursor again.
    v->invalidateCursorRects();
    EXPECT_TRUE(v->drawsCursorOverlay());
    // The system cursor is blanked while the canvas draws its own, otherwise two cursors would be
    // visible.
    EXPECT_EQ(v->cursor().shape(), Qt::BlankCursor);
    const QImage with = ovtest::grabWidget(*v);
    ovtest::saveShot(with, "canvas-brush-overlay.png");
    v->setMode(OVImageViewModeNavigate);
    EXPECT_FALSE(v->drawsCursorOverlay());
    const QImage without = ovtest::grabWidget(*v);
    // The outer ring passes about 149 points right of the pointer; far from the cursor nothing changes.
    int differing = 0;
    // The ring is expected near 400 + 149 = 549. A strip of 13 pixels is searched, so its exact
    // edge does not matter.
    for (int x = 540; x <= 552; ++x) differing += with.pixel(x, 300) != without.pixel(x, 300);
    EXPECT_GT(differing, 0);
    // (140, 100) is about 328 points from the pointer, well beyond the brush radius of 150.
    EXPECT_EQ(with.pixel(300 - 160, 100), without.pixel(300 - 160, 100));
    v->setDelegate(nullptr);
}

TEST(ImageConversion, MatchesTheEnginesEightBitImageForEveryValue) {
    // Odd widths exercise the four-pixel path and its tail; the values include the edge cases of the clamp.
    const float specials[] = {0.0f,   1.0f,    0.5f,    -0.25f,          1.5f,   std::nanf(""), INFINITY, -INFINITY,
                              0.999f, 0.0039f, 0.0040f, 254.5f / 255.0f, 1e-30f, 0.25f,         0.75f,    0.1f};
    // Widths 1 and 3 use the tail alone, 4 is one full group, 7 is a group and a tail of three,
    // and 17 is four groups and one pixel.
    for (int width : {1, 3, 4, 7, 17}) {
        // 7 and 16 share no factor, so 16 neighbouring pixels go through all 16 values in each
        // channel. Width 17 therefore covers the whole table in every row.
        const OVImageRef img =
            makeImage(width, 5, [&](int x, int y, int c) { return specials[(x * 7 + y * 3 + c) % 16]; });
        const QImage converted = OVQImageFromImage(*img);
        const OVCGImageRef reference = img->CGImage();
        ASSERT_TRUE(reference);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < width; ++x) {
                // The reference has three bytes per pixel and no alpha, hence the factor 3.
                const uint8_t* rgb = reference->row(size_t(y)) + 3 * x;
                // `qRgb` sets alpha to 255, so the comparison also requires the converted image to
                // be opaque. No tolerance is allowed.
                EXPECT_EQ(converted.pixel(x, y), qRgb(rgb[0], rgb[1], rgb[2])) << width << ": " << x << "," << y;
            }
    }
}

// Wheel events as the window system delivers them: a touchpad's pixel deltas without phase pan the picture, a
// mouse wheel's notch zooms it.
TEST(ImageView, TouchpadScrollingPansAndAMouseWheelZooms) {
    const QPointingDevice touchpad("test touchpad", 9001, QInputDevice::DeviceType::TouchPad,
                                   QPointingDevice::PointerType::Finger,
                                   QInputDevice::Capability::Position | QInputDevice::Capability::Scroll |
                                       QInputDevice::Capability::PixelScroll,
                                   2, 0);
    const QPointingDevice mouse("test mouse", 9002, QInputDevice::DeviceType::Mouse,
                                QPointingDevice::PointerType::Generic,
                                QInputDevice::Capability::Position | QInputDevice::Capability::Scroll, 1, 3);
    struct Case {
        const char* what;
        const QPointingDevice* device;
        // The touchpad case fills both deltas, so a non-zero angle alone must not be taken for a
        // wheel notch. Qt counts 120 units for one notch.
        QPoint pixels, angle;
        bool zooms;
    } cases[] = {
        {"touchpad, pixel deltas, no phase", &touchpad, {0, 12}, {0, 96}, false},
        {"mouse wheel notch", &mouse, {}, {0, 120}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh canvas for each case, so the pan of one does not disturb the starting position
        // of the next.
        Canvas canvas(800, 600);
        canvas.configure(2000, 1500);
        canvas.view->setScale(1.0);
        const OVPoint position = canvas.view->zoomLayer().position;
        QWheelEvent event(QPointF(400, 300), QPointF(400, 300), c.pixels, c.angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized, c.device);
        // `sendEvent` delivers the event before it returns, so the result can be checked without
        // running the event loop.
        QCoreApplication::sendEvent(canvas.view, &event);
        if (c.zooms) {
            EXPECT_GT(canvas.view->currentScale(), 1.0);
        } else {
            EXPECT_DOUBLE_EQ(canvas.view->currentScale(), 1.0);
            EXPECT_NE(canvas.view->zoomLayer().position, position);
        }
    }
}
