// The EXIF bar's texts and fields, the histogram as a pure function, the gradient handle's geometry and drags,
// the brush cursor's rings and the navigator's geometry and thumbnail view.
#include "panels/panels_fixtures.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <limits>
#include <numbers>

#include "panels/adjust/OVHistogramView.h"
#include "panels/bars/OVBrushCursor.h"
#include "panels/bars/OVExifInfoBarController.h"
#include "panels/canvas/OVGradientControlView.h"
#include "panels/canvas/OVZoomViewController.h"
#include "support/OVQtTestSupport.h"

using namespace ov;
using namespace paneltest;

// ---------------------------------------------------------------------------------------------------------------
// EXIF bar

TEST(ExifStrings, ShootingDataTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::string text, expected;
    } cases[] = {
        {"ISO 100", OVExifStrings::iso(100), "  ISO 100  "},
        {"ISO 99.7 truncates", OVExifStrings::iso(99.7), "  ISO 99  "},
        {"focal 50", OVExifStrings::focalLength(50), "  50mm  "},
        {"focal 4.5 truncates", OVExifStrings::focalLength(4.5), "  4mm  "},
        {"f 2.8", OVExifStrings::aperture(2.8), "  f/2.8  "},
        {"f 8 without decimal", OVExifStrings::aperture(8.0), "  f/8  "},
        {"f 0.95 below 1 is shown", OVExifStrings::aperture(0.95), "  f/0.9  "},
        {"1/250 s", OVExifStrings::exposure(0.004), "  1/250 sec  "},
        {"0.3 s", OVExifStrings::exposure(0.3), "  1/3 sec  "},
        {"2 s", OVExifStrings::exposure(2.0), "  2  sec "},
        {"2.5 s", OVExifStrings::exposure(2.5), "  2.5  sec "},
        {"no exposure", OVExifStrings::exposure(0), ""},
        {"ISO NaN", OVExifStrings::iso(nan), ""},
        {"ISO -1", OVExifStrings::iso(-1), ""},
        {"ISO 1e12", OVExifStrings::iso(1e12), ""},
        {"focal NaN", OVExifStrings::focalLength(nan), ""},
        {"f -1", OVExifStrings::aperture(-1), ""},
        {"f 1e12", OVExifStrings::aperture(1e12), ""},
        {"f infinite", OVExifStrings::aperture(std::numeric_limits<double>::infinity()), ""},
        {"exposure NaN", OVExifStrings::exposure(nan), ""},
        {"exposure -1", OVExifStrings::exposure(-1), ""},
        {"exposure 1e12", OVExifStrings::exposure(1e12), ""},
        {"exposure 1e-12 (1/t too large)", OVExifStrings::exposure(1e-12), ""},
        {"16-bit", OVExifStrings::bitDepth(16), "  16-bit "},
        {"size", OVExifStrings::size(6000, 4000), "6000 x 4000  "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(ExifInfoBar, FieldsAndSeparatorsFollowTheImage) {
    OVExifInfoBarController bar;
    OVImageRef image = makeFlat(60, 40, 0.5f, 0.5f, 0.5f);
    image->setExifData(ExifData{100.0f, 0.004f, 2.8f, 50.0f});
    image->setOriginalBitsPerComponent(16);
    bar.presentImageData(image);
    EXPECT_EQ(bar.isoLabel()->text().toStdString(), "  ISO 100  ");
    EXPECT_EQ(bar.TVLabel()->text().toStdString(), "  1/250 sec  ");
    EXPECT_EQ(bar.separators().size(), 4u);  // three on the left, one between size and depth
    EXPECT_EQ(bar.FLLabel()->x(), bar.isoLabel()->x() + bar.isoLabel()->width());
    EXPECT_EQ(bar.bitLabel()->x() + bar.bitLabel()->width(), bar.view()->width());
    EXPECT_EQ(bar.resolutionLabel()->x() + bar.resolutionLabel()->width(), bar.bitLabel()->x());
    bar.setShowZoom(true);
    bar.view()->setAutoFillBackground(true);
    ovtest::saveShot(ovtest::grabWidget(*bar.view()), "exif-bar.png");
    bar.setShowZoom(false);
    // Without shooting data only size and depth are shown; without an image nothing.
    image->setExifData(ExifData{0, 0, 0, 0});
    bar.presentImageData(image);
    EXPECT_EQ(bar.separators().size(), 1u);
    bar.presentImageData(nullptr);
    EXPECT_TRUE(bar.separators().empty());
    EXPECT_TRUE(bar.resolutionLabel()->text().isEmpty());
    // The zoom control reports its value rounded.
    std::vector<int64_t> zooms;
    bar.setZoomSwitchCallback([&](int64_t z) { zooms.push_back(z); });
    bar.zoomChanged(149.6);
    EXPECT_EQ(zooms, (std::vector<int64_t>{150}));
    // A zoom picked from the control's menu reaches the callback, held within the range the window set.
    bar.setMinZoom(25, 120);
    const auto pick = [&](int percent) {
        for (QAction* item : bar.zoomView()->zoomMenu()->actions())
            if (item->data().toInt() == percent) item->trigger();
    };
    pick(50);
    pick(200);
    EXPECT_EQ(zooms, (std::vector<int64_t>{150, 50, 120}));
    EXPECT_EQ(bar.zoom(), 120);
    EXPECT_FALSE(bar.showZoom());
    bar.setShowZoom(true);
    EXPECT_TRUE(bar.showZoom());
}

// ---------------------------------------------------------------------------------------------------------------
// Histogram

namespace {

std::array<std::vector<uint64_t>, 4> counts(int N) {
    std::array<std::vector<uint64_t>, 4> c;
    for (auto& v : c) v.assign(size_t(N), 0);
    return c;
}

}  // namespace

// On a narrow bar (the bar beside the right-hand panel of a small window, or narrower) the less important fields
// give way: the bit depth shows whole inside the bar at every width, no shown piece runs into another or out of
// the bar, the shooting data goes from its last field back, and a bar with room for everything shows everything.
TEST(ExifInfoBar, NarrowBarsKeepTheBitDepthWholeAndNothingOverlaps) {
    OVExifInfoBarController bar;
    OVImageRef image = makeFlat(60, 40, 0.5f, 0.5f, 0.5f);
    image->setExifData(ExifData{12800.0f, 0.000125f, 5.6f, 200.0f});
    image->setOriginalBitsPerComponent(16);
    bar.view()->show();  // a shown bar lays itself out as it resizes, as in the window
    struct Case {
        int width;
        bool zoom;
        bool everything;  // room for every field
    };
    const Case cases[] = {{1202, true, true}, {734, true, true},   {610, true, true},  {610, false, true},
                          {420, true, false}, {300, false, false}, {260, true, false}, {50, false, false}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + (c.zoom ? " with zoom" : "");
        bar.view()->resize(c.width, bar.view()->height());
        bar.presentImageData(image);
        bar.setShowZoom(c.zoom);
        QLabel* bit = bar.bitLabel();
        ASSERT_FALSE(bit->isHidden()) << what;
        EXPECT_GE(bit->x(), 0) << what;
        EXPECT_LE(bit->x() + bit->width(), c.width) << what;
        EXPECT_GE(bit->width(), bit->fontMetrics().horizontalAdvance(bit->text().trimmed())) << what;
        std::vector<QWidget*> shown;
        for (QLabel* field : {bar.isoLabel(), bar.FLLabel(), bar.AVLabel(), bar.TVLabel(), bar.resolutionLabel(), bit})
            if (!field->isHidden() && !field->text().isEmpty()) shown.push_back(field);
        if (c.zoom) shown.push_back(bar.zoomView());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_GE(shown[i]->x(), 0) << what;
            EXPECT_LE(shown[i]->x() + shown[i]->width(), c.width) << what;
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << what << ": " << i << " runs into " << j;
        }
        const std::vector<QLabel*> shooting{bar.isoLabel(), bar.FLLabel(), bar.AVLabel(), bar.TVLabel()};
        for (size_t i = 1; i < shooting.size(); ++i)
            EXPECT_TRUE(shooting[i]->isHidden() || !shooting[i - 1]->isHidden()) << what << ": field " << i;
        EXPECT_EQ(shown.size(), c.everything ? size_t(c.zoom ? 7 : 6) : shown.size()) << what;
        for (const QPointer<QWidget>& s : bar.separators())
            if (!s->isHidden()) {
                EXPECT_GE(s->x(), 0) << what;
                EXPECT_LT(s->x(), c.width) << what;
            }
    }
}

TEST(Histogram, ColumnColoursAndBrightness) {
    // 256 bins in a 256 x 100 bitmap, brightness 0.85 at column 128: red fills the column, green half of it and
    // blue a quarter.
    auto c = counts(256);
    c[1][128] = 1000;
    c[2][128] = 500;
    c[3][128] = 250;
    const std::array<uint64_t, 3> max{1000, 1000, 1000};
    std::vector<uint8_t> map(256 * 100 * 4);
    OVHistogram::paint(c, max, 256, 100, OVHistogramAll, map.data());
    const auto px = [&](int x, int y) { return &map[(size_t(y) * 256 + size_t(x)) * 4]; };
    EXPECT_EQ(px(128, 0)[0], 25);  // red's outline row: 30 x 0.85
    EXPECT_EQ(px(128, 10)[0], 216);  // red only: 255 x 0.85
    EXPECT_EQ(px(128, 10)[1], 0);
    EXPECT_EQ(px(128, 10)[3], 255);
    EXPECT_EQ(px(128, 99)[0], 161);  // all three on: grey 190 x 0.85
    EXPECT_EQ(px(128, 99)[1], 161);
    // Green's bar ends at row 50 (its outline), blue's at 75: yellow between them.
    EXPECT_EQ(px(128, 50)[0], 25);
    EXPECT_EQ(px(128, 60)[0], 216);
    EXPECT_EQ(px(128, 60)[1], 216);
    EXPECT_EQ(px(128, 60)[2], 0);
    // An empty column is transparent.
    EXPECT_EQ(px(10, 50)[3], 0);
    // The red type keeps only red; the overlap type only where all three are on, white.
    OVHistogram::paint(c, max, 256, 100, OVHistogramRed, map.data());
    EXPECT_EQ(px(128, 99)[1], 0);
    EXPECT_EQ(px(128, 99)[0], 216);
    OVHistogram::paint(c, max, 256, 100, OVHistogramOverlap, map.data());
    EXPECT_EQ(px(128, 99)[0], 216);
    EXPECT_EQ(px(128, 99)[2], 216);
    EXPECT_EQ(px(128, 60)[3], 0);
}

TEST(Histogram, ScaleLeavesOutTheEndBinsAndIsCappedAtAFortieth) {
    auto c = counts(256);
    c[1][0] = 5000;  // clipped blacks do not set the scale
    c[1][255] = 5000;
    c[1][100] = 3000;
    c[2][100] = 10;
    const auto max = OVHistogram::maxima(c, 40000);
    EXPECT_EQ(max[0], 1000u);  // capped at 40000 / 40
    EXPECT_EQ(max[1], 10u);
    EXPECT_EQ(max[2], 0u);  // blue is absent everywhere
    // Below 40 pixels the cap is 1, not 0, so a tiny image still draws.
    auto tiny = counts(256);
    tiny[1][50] = 3;
    EXPECT_EQ(OVHistogram::maxima(tiny, 20)[0], 1u);
    // An all-black picture counts everything in bin 0 and draws nothing.
    const OVImageRef black = makeFlat(16, 16, 0, 0, 0);
    const auto blackCounts = OVHistogram::count(*black, 256);
    EXPECT_EQ(blackCounts[1][0], 256u);
    EXPECT_EQ(OVHistogram::maxima(blackCounts, 256)[0], 0u);
}

TEST(Histogram, ClicksCycleThroughFiveTypes) {
    OVHistogramView view;
    view.resize(256, 100);
    view.setImage(makeRamp(64, 64));
    for (int i = 1; i <= 5; ++i) {
        QTest::mouseClick(&view, Qt::LeftButton);
        EXPECT_EQ(view.type(), i % 5);
    }
    const QImage img = view.newHistogramImage(2.0);
    EXPECT_EQ(img.width(), 512);  // a double-density screen: twice the view's size, 512 bins
    view.setImage(makeImage(64, 64, [](int x, int y, int c) {
        return c == 0 ? 1.0f : float((x * (c + 2) + y * 3) % 64) / 70.0f;
    }));
    ovtest::saveShot(ovtest::grabWidget(view), "histogram.png");
    view.setImage(nullptr);
    EXPECT_TRUE(view.newHistogramImage(1.0).isNull());
}

// ---------------------------------------------------------------------------------------------------------------
// Gradient handle

TEST(GradientHandle, MappingRoundTripsAndHoverStates) {
    OVGradientHandleModel m;
    m.setViewSize(OVSize{800, 500});
    m.setTilt(0.7);
    m.setRelativeOrigin(OVPoint{0.3, 0.6});
    for (const OVPoint p : {OVPoint{0, 0}, OVPoint{123, 456}, OVPoint{799, 1}}) {
        const OVPoint back = m.tiltedPoint(m.tiltedPoint(p, false), true);
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
    }
    m.reset();
    EXPECT_DOUBLE_EQ(m.tilt(), 0);
    // h = 0.1 x 500 = 50: 40 points above the centre line arms the upper edge; on the line away from the thumb a
    // rotation; on the thumb a move; far off nothing.
    EXPECT_EQ(m.hoverState(OVPoint{400, 290}), OVGradientUpperEdge);
    EXPECT_EQ(m.hoverState(OVPoint{400, 205}), OVGradientLowerEdge);
    EXPECT_EQ(m.hoverState(OVPoint{430, 250}), OVGradientRotate);
    EXPECT_EQ(m.hoverState(OVPoint{405, 252}), OVGradientMove);
    EXPECT_EQ(m.hoverState(OVPoint{400, 400}), OVGradientNone);
    EXPECT_EQ(m.hoverState(OVPoint{-1, 250}), OVGradientNone);
    m.setTilt(7.0);
    EXPECT_NEAR(m.tilt(), 7.0 - 2 * std::numbers::pi, 1e-12);
}

TEST(GradientHandle, DragsMoveClampWidenAndFlip) {
    OVGradientHandleModel m;
    m.setViewSize(OVSize{800, 500});
    // The thumb dragged past the right edge stops at 1 and follows again only once the pointer comes back.
    m.setState(OVGradientMove);
    m.mouseDown(OVPoint{400, 250});
    EXPECT_TRUE(m.mouseDragged(OVPoint{900, 250}));
    EXPECT_DOUBLE_EQ(m.relativeOrigin().x, 1.0);
    m.mouseDragged(OVPoint{850, 250});
    EXPECT_DOUBLE_EQ(m.relativeOrigin().x, 1.0);
    m.mouseDragged(OVPoint{700, 250});
    EXPECT_DOUBLE_EQ(m.relativeOrigin().x, 1.0 - 100.0 / 800);
    // Dragging the upper edge up by 20: the edge follows and the lower edge stays.
    m.reset();
    m.setState(OVGradientUpperEdge);
    m.mouseDown(OVPoint{400, 300});
    m.mouseDragged(OVPoint{400, 320});
    EXPECT_NEAR(m.center().y + m.halfHeight(), 320, 1e-9);
    EXPECT_NEAR(m.center().y - m.halfHeight(), 200, 1e-9);
    // Through the lower edge: the height stays positive and the handle turns by pi.
    m.mouseDragged(OVPoint{400, 100});
    EXPECT_GT(m.relativeHeight(), 0);
    EXPECT_NEAR(m.tilt(), std::numbers::pi, 1e-12);
    EXPECT_NEAR(m.center().y - m.halfHeight(), 100, 1e-6);  // after the flip the dragged edge is below
}

TEST(GradientHandle, ViewReportsItsGeometryAndSwallowsScrolling) {
    OVGradientControlView view;
    std::vector<std::array<double, 4>> reports;
    view.setCallback([&](double t, double h, double x, double y) { reports.push_back({t, h, x, y}); });
    view.setTilt(1.0);  // redraws, reports nothing
    EXPECT_TRUE(reports.empty());
    view.reset();
    view.sendCallback();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::array<double, 4>{0, 0.1, 0.5, 0.5}));
    view.resize(400, 300);
    view.setFrame(OVRect(0, 0, 400, 300));
    view.setTilt(0.4);
    ovtest::saveShot(ovtest::grabWidget(view), "gradient-handle.png");
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
}

// ---------------------------------------------------------------------------------------------------------------
// Brush cursor

TEST(BrushCursor, RingsTable) {
    const OVBrushCursorRings r = OVBrushCursorRingsFor(100, 50);
    ASSERT_TRUE(r.softnessRing);
    EXPECT_EQ(r.softness, QRectF(13.5, 13.5, 73, 73));
    EXPECT_EQ(r.outer, QRectF(1, 1, 98, 98));
    EXPECT_EQ(r.inner, QRectF(2, 2, 96, 96));
    EXPECT_EQ(OVBrushCursorRingsFor(100, 0).softness, QRectF(1, 1, 98, 98));  // on the outer ring
    EXPECT_FALSE(OVBrushCursorRingsFor(20, 0).centreMark);
    EXPECT_TRUE(OVBrushCursorRingsFor(21, 0).centreMark);
    EXPECT_FALSE(OVBrushCursorRingsFor(2, 0).softnessRing);  // R - 2 = 0
    const QCursor c = brushCursorWithDiameter(100, 50, false, false);
    EXPECT_EQ(c.pixmap().size(), QSize(100, 100));
    EXPECT_EQ(c.hotSpot(), QPoint(50, 50));
    // The plus sign paints, the minus erases: the vertical stroke of the plus is missing when erasing, leaving
    // only the faint fill of the outer ring there.
    const QImage paint = OVBrushCursorImage(100, 50, false, false, 1.0).toImage();
    const QImage erase = OVBrushCursorImage(100, 50, true, false, 1.0).toImage();
    EXPECT_GT(qAlpha(paint.pixel(50, 47)), 150);
    EXPECT_LT(qAlpha(erase.pixel(50, 47)), 60);
    EXPECT_GT(qAlpha(erase.pixel(48, 50)), 150);  // the minus stroke
}

// ---------------------------------------------------------------------------------------------------------------
// Navigator

TEST(Navigator, ThumbnailAndFrameGeometry) {
    const OVRect ir = OVNavigatorGeometry::imageRect(OVSize{200, 150}, OVSize{500, 333});
    expectRect(ir, 0, 8, 200, 133, "thumbnail");
    // A region covering the whole picture is drawn a point smaller than the bounds where the picture fills them.
    const double s = OVNavigatorGeometry::regionScale(OVSize{200, 150}, OVSize{5000, 3330});
    const OVRect f = OVNavigatorGeometry::frameRect(ir, OVRect(0, 0, 5000, 3330), s, OVSize{200, 150});
    EXPECT_DOUBLE_EQ(f.width(), 199);
    // Dragged past the picture's edge the region stops at the edge.
    const OVRect r =
        OVNavigatorGeometry::draggedRegion(OVPoint{190, -50}, OVRect(0, 0, 1000, 666), s, ir, OVSize{200, 150});
    EXPECT_DOUBLE_EQ(r.minX(), (200 - 40) / s);
    EXPECT_DOUBLE_EQ(r.minY(), 0);
}

TEST(Navigator, DragReportsTheClampedMoveAndSetScaleLeavesAnEqualSliderAlone) {
    OVZoomViewController nav;
    struct Delegate : OVZoomViewControllerDelegate {
        std::vector<OVPoint> moves;
        std::vector<double> scales;
        void zoomViewControllerDidChangeScale(OVZoomViewController*, double s) override { scales.push_back(s); }
        void zoomViewControllerDidMoveRegionBy(OVZoomViewController*, OVPoint d) override { moves.push_back(d); }
    } delegate;
    nav.setDelegate(&delegate);
    nav.setPreviewImage(QImage(500, 333, QImage::Format_RGB32), OVSize{5000, 3330});
    nav.setVisibleRegion(OVRect(0, 0, 1000, 666));
    OVZoomView* v = nav.zoomView();
    const double s = v->regionScale();
    const OVRect ir = v->imageRect();
    v->mouseDown(OVPoint{ir.minX() + 10, ir.minY() + 10});
    ASSERT_TRUE(v->mouseDragInProgress());
    v->mouseDragged(OVPoint{ir.minX() + 10 - 50, ir.minY() + 10});  // left of the picture: nothing to move
    v->mouseDragged(OVPoint{ir.minX() + 30, ir.minY() + 10});
    ASSERT_EQ(delegate.moves.size(), 2u);
    EXPECT_DOUBLE_EQ(delegate.moves[0].x, 0);
    EXPECT_NEAR(delegate.moves[1].x, -20 / s, 1e-9);
    // Region reports from the canvas are ignored while the frame is dragged.
    nav.setVisibleRegion(OVRect(100, 100, 1000, 666));
    EXPECT_NEAR(v->realRegion().minX(), 20 / s, 1e-9);
    v->mouseUp();
    nav.setMinScale(0.05, 3.0, 0.5);
    EXPECT_DOUBLE_EQ(nav.min(), 5);
    EXPECT_DOUBLE_EQ(nav.max(), 300);
    nav.scaleSlider()->setValue(77);  // the user's value shown; the same scale again leaves it alone
    nav.setScale(0.5);
    EXPECT_DOUBLE_EQ(nav.scaleSlider()->value(), 77);
    nav.setScale(0.6);
    EXPECT_DOUBLE_EQ(nav.scaleSlider()->value(), 60);
}

TEST(Navigator, TurningFromSixToEightSwapsTheFrameTwiceAndClosingWithoutACallbackDoesNothing) {
    OVZoomViewController nav;
    nav.view();
    const OVRect start = nav.zoomView()->frame();
    nav.setOrientation(6);
    EXPECT_DOUBLE_EQ(nav.zoomView()->frame().width(), start.height());
    EXPECT_DOUBLE_EQ(nav.zoomView()->frameCenterRotation(), 270);
    nav.setOrientation(8);
    EXPECT_DOUBLE_EQ(nav.zoomView()->frame().width(), start.height());
    EXPECT_DOUBLE_EQ(nav.zoomView()->frameCenterRotation(), 90);
    EXPECT_FALSE(nav.zoomView()->frameMirrored());
    nav.setOrientation(7);  // mirrored, then a quarter turn clockwise
    EXPECT_DOUBLE_EQ(nav.zoomView()->frame().width(), start.height());
    EXPECT_DOUBLE_EQ(nav.zoomView()->frameCenterRotation(), 270);
    EXPECT_TRUE(nav.zoomView()->frameMirrored());
    nav.setOrientation(4);
    EXPECT_DOUBLE_EQ(nav.zoomView()->frame().width(), start.width());
    EXPECT_DOUBLE_EQ(nav.zoomView()->frameCenterRotation(), 180);
    nav.setOrientation(1);
    EXPECT_EQ(nav.zoomView()->frame(), start);
    EXPECT_FALSE(nav.zoomView()->frameMirrored());
    nav.close();
    ovtest::spin(std::chrono::milliseconds(20));
    bool closed = false;
    nav.setCloseCallback([&] { closed = true; });
    nav.close();
    EXPECT_FALSE(closed);  // runs in a later turn of the main queue
    EXPECT_TRUE(ovtest::runUntil([&] { return closed; }));
}
