// The rules of the other controls without a window: the integer formatter's partial and committed texts, the
// info-bar controls' drag, labels and zoom levels, renaming rows, segment and dot geometry, the drop view's
// frame, the progress fins and the spinner's frames, border strips, stretched image pieces, the scroller's knob
// and the drag view's limits.
#include <gtest/gtest.h>

#include "controls/OVBackgroundView.h"
#include "controls/OVCategorySelectView.h"
#include "controls/OVCellView.h"
#include "controls/OVControlSupport.h"
#include "controls/OVDropView.h"
#include "controls/OVIntegerFormatter.h"
#include "controls/OVOutlineView.h"
#include "controls/OVProgressIndicator.h"
#include "controls/OVSliderControlView.h"

using namespace ov;

namespace {

TEST(IntegerFormatter, AcceptsEveryStepOnTheWayToANumber) {
    OVIntegerFormatter f;
    f.setMinValue(10);
    f.setMaxValue(100);
    // Bounds are not enforced while typing: with a minimum of 10, refusing "5" would make it
    // impossible to type "50". The same holds for "500" above the maximum and for the sign on its
    // own.
    for (const char* ok : {"", "-", "0", "5", "50", "500", "-7", "+3"})
        EXPECT_TRUE(f.isPartialStringValid(ok, nullptr, nullptr)) << ok;
    // A lone "+" is refused although a lone "-" passes.
    for (const char* bad : {"12a", "1.5", " 3", "+", "a"})
        EXPECT_FALSE(f.isPartialStringValid(bad, nullptr, nullptr)) << bad;
    EXPECT_TRUE(f.beepsOnRefusal());
}

TEST(IntegerFormatter, HoldsTheBoundsWhenTheEditIsCommitted) {
    struct Case {
        std::optional<long long> min, max;
        const char* typed;
        const char* committed;
    };
    // The value is clamped only when both bounds are set: "5" with a minimum of 10 and no maximum
    // stays "5", and "9" with just a maximum of 5 stays "9". A text without digits commits as
    // empty, not as zero or the minimum.
    for (const Case& c : {Case{10, 100, "5", "10"}, Case{10, 100, "50", "50"}, Case{0, 100, "500", "100"},
                          Case{0, 100, "0", "0"}, Case{10, std::nullopt, "5", "5"}, Case{std::nullopt, 5, "9", "9"},
                          Case{10, 100, "-", ""}, Case{10, 100, "", ""}, Case{-5, 5, "-9", "-5"}}) {
        OVIntegerFormatter f;
        f.setMinValue(c.min);
        f.setMaxValue(c.max);
        EXPECT_EQ(f.committedString(c.typed), QString(c.committed)) << c.typed;
    }
    QVariant v;
    OVIntegerFormatter f;
    EXPECT_TRUE(f.getObjectValue(&v, "42", nullptr));
    EXPECT_FLOAT_EQ(v.toFloat(), 42.f);
    QString error;
    // Unlike the reading of text fields tested below, trailing characters make the whole text
    // invalid, and the error text is filled in.
    EXPECT_FALSE(f.getObjectValue(&v, "4x", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(TextNumbers, FieldsReadTheNumberAtTheStart) {
    struct Case {
        const char* text;
        double value;
    };
    // Leading spaces are skipped and reading stops at the first character that cannot continue the
    // number. An exponent counts only when it has digits: "1e2" is 100, but "7e" is 7. Text with
    // no number gives 0.
    for (const Case& c : {Case{"34%", 34}, Case{"  -2.5px", -2.5}, Case{"abc", 0}, Case{"", 0}, Case{"1e2", 100},
                          Case{"7e", 7}, Case{"+8", 8}})
        EXPECT_DOUBLE_EQ(OVTextDoubleValue(c.text), c.value) << c.text;
    EXPECT_EQ(OVTextIntValue("34%"), 34);
}

TEST(InfoBarRules, TitleDragMovesOneUnitAPointWithinTheRange) {
    // The arguments are the value and the position at the start of the drag, the present position,
    // and the range: 50 + (230 - 200) = 80. The next two give -550 and 750 before they are held to
    // 1 and 100.
    EXPECT_DOUBLE_EQ(OVInfoBarControlRules::dragValue(50, 200, 230, 1, 100), 80);
    EXPECT_DOUBLE_EQ(OVInfoBarControlRules::dragValue(50, 200, -400, 1, 100), 1);
    EXPECT_DOUBLE_EQ(OVInfoBarControlRules::dragValue(50, 200, 900, 1, 100), 100);
    EXPECT_DOUBLE_EQ(OVInfoBarControlRules::validatedValue(500, 0, 360), 360);
}

TEST(InfoBarRules, LabelsShowWholeNumbersAndAOneCharacterUnit) {
    // The number is rounded to the nearest whole, not cut off, so 33.6 reads 34.
    EXPECT_EQ(OVInfoBarControlRules::labelText(33.6, "%"), "34%");
    EXPECT_EQ(OVInfoBarControlRules::labelText(80, "%"), "80%");
    // A unit longer than one character is left out altogether rather than shortened.
    EXPECT_EQ(OVInfoBarControlRules::labelText(12, "px"), "12");
    EXPECT_EQ(OVInfoBarControlRules::labelText(-3.2, ""), "-3");
    EXPECT_EQ(OVInfoBarControlRules::predefinedZooms(), (QList<int>{25, 50, 100, 150, 200, 300}));
}

TEST(InfoBarRules, PopUpHangsCentredUnderTheControl) {
    // A 100-point control at (40, 10), 22 high, and a 180 by 40 panel.
    const QPoint origin = OVInfoBarControlRules::popupOrigin(QPoint(40, 10), QSize(100, 22), QSize(180, 40));
    // Centring gives x = 40 + (100 - 180) / 2 = 0. The top is 10 points above the control's lower
    // edge, 10 + 22 - 10 = 22, so panel and control overlap.
    EXPECT_EQ(origin, QPoint(0, 22));
    // The area that takes clicks is the panel's rectangle moved down by 6, its size unchanged.
    EXPECT_EQ(OVInfoBarControlRules::popupHitRect(QRect(0, 22, 180, 40)), QRect(0, 28, 180, 40));
}

// Within the window's area the panel lies wholly inside it: under the control while there is room, above it
// for a bar at the window's bottom edge, and moved off the side edges.
TEST(InfoBarRules, PopUpStaysInsideTheWindow) {
    const QSize control(100, 22), panel(180, 40);
    const QRect window(0, 0, 800, 600);
    struct Case {
        const char* what;
        QPoint controlOrigin, expected;
    };
    // Below, the top is the control's y + 12; above, it is y + 10 - 40, again a 10-point overlap.
    // At 548 the panel ends exactly at 560 + 40 = 600 and stays below. At 575 it would end at 627,
    // so it goes above, to 545. Sideways, 10 - 40 = -30 is held to 0, and 710 to 800 - 180 = 620.
    const Case cases[] = {
        {"room below", {300, 100}, {260, 112}},         {"bar at the bottom edge", {300, 575}, {260, 545}},
        {"exactly room below", {300, 548}, {260, 560}}, {"left edge", {10, 575}, {0, 545}},
        {"right edge", {750, 100}, {620, 112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint origin = OVInfoBarControlRules::popupOrigin(c.controlOrigin, control, panel, window);
        EXPECT_EQ(origin, c.expected);
        EXPECT_TRUE(window.contains(QRect(origin, panel)));
    }
}

TEST(CellRename, BlankNamesAreNeverHandedOn) {
    int calls = 0;
    // This callback would accept whatever it got, so the zero count at the end shows that the
    // blank check comes before it.
    OVCellRenameCallback accept = [&](QString& name, bool& ok) {
        ++calls;
        ok = true;
        name = name.trimmed();
    };
    const auto field = OVCellRename::endFromField("   ", accept);
    // A blank name keeps the field open with its text selected, ready to be typed over. Ending by
    // a click cannot keep it open, so there the old name comes back.
    EXPECT_FALSE(field.endEditing);
    EXPECT_TRUE(field.selectAll);
    const auto click = OVCellRename::endByClick(" \t", "Old", accept);
    EXPECT_EQ(click.shownName, "Old");
    EXPECT_EQ(calls, 0);
}

TEST(CellRename, CallbacksMayReplaceOrRefuse) {
    // The name is passed by reference, and what the callback leaves in it is what the row shows.
    OVCellRenameCallback replace = [](QString& name, bool& ok) {
        name += " 2";
        ok = true;
    };
    OVCellRenameCallback refuse = [](QString&, bool& ok) { ok = false; };
    auto f = OVCellRename::endFromField("Warm", replace);
    EXPECT_TRUE(f.endEditing);
    EXPECT_EQ(f.shownName, "Warm 2");
    f = OVCellRename::endFromField("Warm", refuse);
    EXPECT_FALSE(f.endEditing);
    // A refusal by the callback keeps the typed text and does not select it, unlike a blank name.
    EXPECT_FALSE(f.selectAll);
    EXPECT_EQ(f.shownName, "Warm");
    // The same refusal on a click falls back to the old name, since editing ends in any case.
    EXPECT_EQ(OVCellRename::endByClick("Warm", "Old", refuse).shownName, "Old");
    EXPECT_EQ(OVCellRename::endByClick("Warm", "Old", replace).shownName, "Warm 2");
    // With no callback set, the typed name is accepted as it stands.
    EXPECT_EQ(OVCellRename::endByClick("Warm", "Old", {}).shownName, "Warm");
    EXPECT_TRUE(OVCellRename::endFromField("Warm", {}).endEditing);
}

TEST(SegmentGeometry, WidthsFollowTheTitlesAndClicksStayInSegments) {
    const std::vector<double> titles{30, 90};
    // Widths are shared out in proportion to the titles: 101 * 30 / 120 = 25.25. Rounding down
    // leaves 25 + 75 = 100 of the 101 points covered.
    EXPECT_EQ(OVSegmentGeometry::widthForIndex(titles, 101, 0), 25);  // floor(25.25)
    EXPECT_EQ(OVSegmentGeometry::widthForIndex(titles, 101, 1), 75);  // floor(75.75)
    EXPECT_EQ(OVSegmentGeometry::indexAt(titles, 101, 10), 0);
    // A boundary belongs to the segment on its right: 25 is already the second one.
    EXPECT_EQ(OVSegmentGeometry::indexAt(titles, 101, 25), 1);
    EXPECT_EQ(OVSegmentGeometry::indexAt(titles, 101, 100.5), 1);  // the floored sliver at the right end
    // The control's own width is outside it, so the valid range is 0 up to but not including 101.
    EXPECT_EQ(OVSegmentGeometry::indexAt(titles, 101, 101), -1);
    EXPECT_EQ(OVSegmentGeometry::indexAt({}, 101, 10), -1);
}

TEST(PageControl, DotsAreCentredSquaresHalfADotApart) {
    struct Case {
        QSizeF bounds;
        int n, index;
        double x, side;
    };
    // The side is the height rounded down, so 10.9 still gives 10. Three dots of 10 with gaps of 5
    // take 40, which leaves (100 - 40) / 2 = 30 on the left, and each next dot is 15 further. In
    // the last case the place works out at 26.75 and the fraction is dropped.
    for (const Case& c : {Case{{100, 10}, 3, 0, 30, 10}, Case{{100, 10}, 3, 1, 45, 10}, Case{{100, 10}, 3, 2, 60, 10},
                          Case{{100, 10.9}, 3, 0, 30, 10}, Case{{50, 7}, 2, 1, 26, 7}}) {
        const QRectF r = OVPageControl::rectForItemIndex(c.bounds, c.n, c.index);
        EXPECT_DOUBLE_EQ(r.x(), c.x) << c.n << " " << c.index;
        EXPECT_DOUBLE_EQ(r.width(), c.side);
        EXPECT_DOUBLE_EQ(r.height(), c.side);
    }
}

TEST(DropViewLayout, RightCentreTongueIsBuiltUprightAndTurned) {
    const auto l = OVDropViewLayout::make(QSizeF(300, 200), kTongueOnRightCenter, 10, 10, 18);
    // Width and height change places: the frame is laid out as if its tongue were on top and then
    // turned, so the column checks below apply to the upright form.
    EXPECT_EQ(l.buildSize, QSizeF(200, 300));
    EXPECT_TRUE(l.turned);
    EXPECT_EQ(l.buildFlag, kTongueOnTopCenter);
    ASSERT_EQ(l.columns.size(), 7u);
    // Columns 1, 3 and 5 are the places for the left, centre and right tongues; 0 and 6 are the
    // corners, and 2 and 4 the plain stretches between.
    EXPECT_TRUE(l.columns[3].tongueTop);
    EXPECT_FALSE(l.columns[1].tongueTop);
}

TEST(DropViewLayout, ColumnsAndTongues) {
    const auto l = OVDropViewLayout::make(QSizeF(300, 200), kTongueOnTopLeft | kTongueOnBottomRight, 10, 10, 18);
    EXPECT_FALSE(l.turned);
    // What remains after three tongue columns and two corners is halved: (300 - 54 - 20) / 2 =
    // 113. The columns then start at 0, 10, 28, 141, 159, 272 and 290.
    const double B = std::floor((300 - 3 * 18 - 2 * 10) / 2.0);
    const double xs[] = {0, 10, 28, 28 + B, 46 + B, 46 + 2 * B, 64 + 2 * B};
    for (size_t i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(l.columns[i].x, xs[i]) << i;
    EXPECT_TRUE(l.columns[1].tongueTop);
    EXPECT_FALSE(l.columns[1].tongueBottom);
    EXPECT_TRUE(l.columns[5].tongueBottom);
    EXPECT_FALSE(l.columns[3].tongueTop || l.columns[3].tongueBottom);
    // A view narrower than corners and tongues leaves the plain columns empty, never negative, and its right
    // edge is still drawn; an odd width leaves no gap before the right edge.
    const auto narrow = OVDropViewLayout::make(QSizeF(60, 40), 0, 10, 10, 18);
    // Here the remainder is 60 - 54 - 20 = -14, which is held at 0.
    EXPECT_EQ(narrow.columns[2].width, 0);
    EXPECT_EQ(narrow.columns[4].width, 0);
    EXPECT_EQ(narrow.columns[6].x + narrow.columns[6].width, 60);
    const auto odd = OVDropViewLayout::make(QSizeF(301, 200), 0, 10, 10, 18);
    // 301 leaves 227, split into 113 and 114: the second plain column takes the odd point, so the
    // columns still meet.
    EXPECT_EQ(odd.columns[4].width, odd.columns[2].width + 1);
    EXPECT_EQ(odd.columns[5].x + odd.columns[5].width, odd.columns[6].x);
    EXPECT_EQ(odd.columns[6].x + odd.columns[6].width, 301);
}

TEST(ProgressFins, BrightnessRunsRoundOnceInTwelveSteps) {
    OVProgressFins fins;
    fins.start();
    // The starting position is 1 so that the first step, which counts down, lights fin 0.
    EXPECT_EQ(fins.position(), 1);
    fins.step(true);
    EXPECT_EQ(fins.position(), 0);
    EXPECT_DOUBLE_EQ(fins.alpha(0), 1.0);
    // With true passed to step, a fin that has not been lit yet stands at 0.15.
    EXPECT_DOUBLE_EQ(fins.alpha(5), 0.15);
    fins.step(true);
    // Counting down wraps from 0 to 11.
    EXPECT_EQ(fins.position(), 11);
    EXPECT_DOUBLE_EQ(fins.alpha(11), 1.0);
    // A fin loses 15 percent of its brightness with each step after it was lit, which gives the
    // trailing fade.
    EXPECT_DOUBLE_EQ(fins.alpha(0), 0.85);
    fins.step(true);
    EXPECT_DOUBLE_EQ(fins.alpha(0), 0.85 * 0.85);
    EXPECT_DOUBLE_EQ(fins.alpha(11), 0.85);
    // Three steps have brought the position to 10, so ten more reach 0 again.
    for (int i = 0; i < 10; ++i) fins.step(true);
    EXPECT_EQ(fins.position(), 0);  // twelve steps from fin 0 back to fin 0
    // Hidden when stopped, the fins not yet lit start almost invisible.
    OVProgressFins faint;
    faint.start();
    faint.step(false);
    EXPECT_DOUBLE_EQ(faint.alpha(5), 0.01);
    EXPECT_EQ(OVProgressIndicator::kStepMilliseconds * 12, 600);
}

TEST(Spinner, TwelveFramesASecond) {
    struct Case {
        qint64 ms;
        int frame;
    };
    // The frame is ms * 12 / 1000 rounded down, modulo 12. 83 ms gives 0.996 and still frame 0, 84
    // ms gives 1.008 and frame 1; 2084 ms gives 25, which wraps to 1.
    for (const Case& c :
         {Case{0, 0}, Case{83, 0}, Case{84, 1}, Case{500, 6}, Case{999, 11}, Case{1000, 0}, Case{2084, 1}})
        EXPECT_EQ(OVSpinner::frameAt(c.ms), c.frame) << c.ms;
    EXPECT_EQ(OVSpinner::frameName(0), "spinner00");
    EXPECT_EQ(OVSpinner::frameName(11), "spinner11");
}

TEST(MenuView, BorderBitsChooseTheEdges) {
    OVMenuView view;
    view.resize(100, 40);
    EXPECT_TRUE(view.borderStrips().empty());
    view.setBorder(OVMenuView::Top);
    auto strips = view.borderStrips();
    // A single edge gives two strips while the white line is on: the border itself and a second
    // line just inside it.
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(strips[0].rect, QRectF(0, 0, 100, 1));
    EXPECT_EQ(strips[1].rect, QRectF(0, 1, 100, 1));
    view.setNeedsWhiteLine(false);
    view.setBorder(OVMenuView::Left | OVMenuView::Right | OVMenuView::Bottom);
    strips = view.borderStrips();
    ASSERT_EQ(strips.size(), 3u);
    // The strips come as bottom, left, right, whatever the order in which the flags are combined.
    // The side strips run the full height, so they overlap the bottom one in the corners.
    EXPECT_EQ(strips[0].rect, QRectF(0, 39, 100, 1));
    EXPECT_EQ(strips[1].rect, QRectF(0, 0, 1, 40));
    EXPECT_EQ(strips[2].rect, QRectF(99, 0, 1, 40));
    EXPECT_EQ(strips[1].color, QColor(39, 40, 41));
}

TEST(StretchImage, CapsKeepTheirSizeAndTheCentreStretches) {
    // The last four arguments are the left, right, top and bottom caps: the right strip is 5 wide
    // and starts at 20 - 5 = 15, the bottom one is 3 high and starts at 30 - 3 = 27.
    const auto pieces = OVStretchImageView::pieces(QSizeF(20, 10), QSizeF(100, 30), 4, 5, 2, 3);
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].target, QRectF(0, 0, 100, 2));  // top strip
    EXPECT_EQ(pieces[1].source, QRectF(15, 0, 5, 10));  // right strip of the image
    EXPECT_EQ(pieces[1].target, QRectF(95, 0, 5, 30));
    EXPECT_EQ(pieces[3].target, QRectF(0, 27, 100, 3));  // bottom strip
    // The centre is what the caps leave: 20 - 4 - 5 = 11 by 10 - 2 - 3 = 5 in the image, stretched
    // to 91 by 25 in the view.
    EXPECT_EQ(pieces[4].source, QRectF(4, 2, 11, 5));  // the centre
    EXPECT_EQ(pieces[4].target, QRectF(4, 2, 91, 25));
    // Without caps there is just one piece, the whole image stretched.
    EXPECT_EQ(OVStretchImageView::pieces(QSizeF(20, 10), QSizeF(40, 40), 0, 0, 0, 0).size(), 1u);
}

TEST(Scroller, KnobFollowsTheValueInTheMiddleOfTheSlot) {
    // The arguments are the slot's size, the range 0 to 300, the page of 100, the value and the
    // knob's thickness. The height is the page's share of the whole content, 200 * 100 / (300 +
    // 100) = 50, and x centres 7 in 9.
    const QRectF top = OVScrollerGeometry::knobRect(QSizeF(9, 200), 0, 300, 100, 0, 7);
    EXPECT_DOUBLE_EQ(top.x(), 1);
    EXPECT_DOUBLE_EQ(top.width(), 7);
    EXPECT_DOUBLE_EQ(top.height(), 50);
    EXPECT_DOUBLE_EQ(top.y(), 0);
    const QRectF end = OVScrollerGeometry::knobRect(QSizeF(9, 200), 0, 300, 100, 300, 7);
    // At the maximum the knob has moved 200 - 50 = 150, so its lower edge meets the slot's end.
    EXPECT_DOUBLE_EQ(end.bottom(), 200);
    // An empty range must not divide by zero or hide the knob: it fills the slot.
    EXPECT_DOUBLE_EQ(OVScrollerGeometry::knobRect(QSizeF(9, 200), 0, 0, 100, 0, 7).height(), 200);
}

TEST(DragView, FramesStayInsideTheParent) {
    const QRect parent(0, 0, 400, 300);
    // A frame that sticks out is moved back, never shrunk: the next case goes to 400 - 100 = 300
    // and 300 - 80 = 220. Positions that already fit are rounded to the nearest whole pixel, 10.6
    // to 11 and 20.4 to 20.
    EXPECT_EQ(OVDragView::validateFrame(QRectF(-50, 20, 100, 80), parent), QRect(0, 20, 100, 80));
    EXPECT_EQ(OVDragView::validateFrame(QRectF(350, 250, 100, 80), parent), QRect(300, 220, 100, 80));
    EXPECT_EQ(OVDragView::validateFrame(QRectF(10.6, 20.4, 100, 80), parent), QRect(11, 20, 100, 80));
}

}  // namespace
