// The slider's rules without a window: gesture sequences with the states they report and the notifications they
// post, thumb and value-bar geometry, value texts, layout, and the entry field's formatter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "controls/OVSliderModel.h"
#include "controls/OVSliderParts.h"

using namespace ov;
using Hit = OVSliderModel::Hit;

namespace {

// A model whose work frame starts at x 101 and is 200 points wide, with an 11-point thumb, recording what it
// reports.
struct Recorder {
    OVSliderModel model;
    std::vector<int> sends;
    std::vector<double> sentValues;
    std::vector<int> posts;
    int textEditingBegun = 0, fineBegan = 0, fineEnded = 0;

    // The hooks capture `this`, so a Recorder has to stay where it was built and must not be
    // copied. The range goes in before the value because values are clamped to it. The body frame
    // at 100 with width 202 gives the work frame 101..301, one point in from each side.
    explicit Recorder(double min = -100, double max = 100, double def = 0, double value = 0) {
        OVSliderModel::Hooks hooks;
        hooks.send = [this] {
            sends.push_back(model.state());
            sentValues.push_back(model.value());
        };
        hooks.post = [this](int s) { posts.push_back(s); };
        hooks.beginTextEditing = [this] { ++textEditingBegun; };
        hooks.fineTuningBegan = [this] { ++fineBegan; };
        hooks.fineTuningEnded = [this] { ++fineEnded; };
        model.setHooks(hooks);
        model.setMinValue(min);
        model.setMaxValue(max);
        model.setDefaultValue(def);
        model.setBodyFrame(100, 202);
        model.setThumbWidth(11);
        model.setValue(value);
    }
    double thumbCentre() const { return model.thumbX() + 5.5; }
    // Thumb press, moves by the given offsets, release.
    void thumbDrag(std::vector<double> moves) {
        // mouseDragged() takes the pointer's place, whether it is over the number, and the
        // distance since the last event; x runs on so that place and distance agree. An empty list
        // gives a press and release without movement.
        double x = thumbCentre();
        model.mouseDown(Hit::Thumb, x);
        for (double dx : moves) model.mouseDragged(x += dx, false, dx);
        model.mouseUp(false, false, 1);
    }
    void click(Hit hit, double x, bool overTitle = false, int clickCount = 1) {
        model.mouseDown(hit, x);
        model.mouseUp(false, overTitle, clickCount);
    }
};

// One table row: a gesture and what it must report. In `sends`, 1 is a press on the thumb, 2 the
// first change, 3 a further change and 4 the end. A drag with one movement sends 1, 2, 4 and posts
// nothing; with more movements it also posts the pair 2 and 4.
struct GestureCase {
    const char* name;
    std::function<void(Recorder&)> gesture;
    std::vector<int> sends;
    std::vector<int> posts;
    int finalState = OVSliderStateIdle;
};

class SliderGestures : public ::testing::TestWithParam<GestureCase> {};

TEST_P(SliderGestures, ReportTheirStatesAndPostStartAndEndInPairs) {
    const GestureCase& c = GetParam();
    // The value starts at 20, off the default of 0, so a double click has something to reset and
    // typing 20 is the case of no change.
    Recorder r(-100, 100, 0, 20);
    c.gesture(r);
    EXPECT_EQ(r.sends, c.sends) << c.name;
    EXPECT_EQ(r.posts, c.posts) << c.name;
    EXPECT_EQ(r.model.state(), c.finalState) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SliderGestures,
    ::testing::Values(
        GestureCase{"press and release", [](Recorder& r) { r.thumbDrag({}); }, {1, 4}, {}},
        GestureCase{"drag",
                    [](Recorder& r) {
                        r.thumbDrag({4, 4, 4, 4});
                    },
                    {1, 2, 3, 3, 3, 4},
                    {2, 4}},
        // A single movement used to leave the gesture in 2 without a 4.
        GestureCase{"one movement", [](Recorder& r) { r.thumbDrag({6}); }, {1, 2, 4}, {}},
        GestureCase{"track click away from the value", [](Recorder& r) { r.click(Hit::Body, 150); }, {2, 4}, {}},
        GestureCase{"track click then drag",
                    [](Recorder& r) {
                        r.model.mouseDown(Hit::Body, 150);
                        r.model.mouseDragged(155, false, 5);
                        r.model.mouseDragged(160, false, 5);
                        r.model.mouseUp(false, false, 1);
                    },
                    {2, 3, 3, 4},
                    {2, 4}},
        GestureCase{"click outside thumb and track", [](Recorder& r) { r.click(Hit::Elsewhere, 20); }, {}, {}},
        GestureCase{"double click on the thumb",
                    [](Recorder& r) {
                        // The first click sends 1 and 4. The second press sends 1 again, and its
                        // release, with a click count of 2, resets to the default and adds 2, 4,
                        // 4.
                        r.click(Hit::Thumb, r.thumbCentre());
                        r.model.mouseDown(Hit::Thumb, r.thumbCentre());
                        r.model.mouseUp(false, false, 2);
                    },
                    {1, 4, 1, 2, 4, 4},
                    {}},
        GestureCase{"double click on the title",
                    [](Recorder& r) {
                        r.click(Hit::Elsewhere, 10, true, 1);
                        r.click(Hit::Elsewhere, 10, true, 2);
                    },
                    {2, 4, 4},
                    {}},
        // Fine adjustment on the number: the start is posted so the end has one.
        GestureCase{"fine adjustment",
                    [](Recorder& r) {
                        // x 330 lies right of the track, which ends at 302, and `true` says the
                        // pointer is over the number. Two movements give 2, 3, 3: the start, then
                        // a change for each.
                        r.model.mouseDown(Hit::Elsewhere, 330);
                        r.model.mouseDragged(331, true, 5);
                        r.model.mouseDragged(332, true, 5);
                        r.model.mouseUp(true, false, 1);
                    },
                    {2, 3, 3, 4},
                    {2, 4}},
        GestureCase{"held step key",
                    [](Recorder& r) {
                        // Repeated key-downs form one gesture: 2 for the first, 3 for the repeats
                        // and 4 on key-up. Unlike a long drag, it posts nothing.
                        for (int i = 0; i < 3; ++i) r.model.keyDown(OVSliderModel::Key::Up);
                        r.model.keyUp();
                    },
                    {2, 3, 3, 4},
                    {}},
        GestureCase{"typed entry", [](Recorder& r) { r.model.endTextEditing("-35", false); }, {2, 4}, {}},
        GestureCase{"typed entry of the value shown", [](Recorder& r) { r.model.endTextEditing("20", false); }, {}, {}},
        GestureCase{"empty typed entry", [](Recorder& r) { r.model.endTextEditing("", false); }, {}, {}},
        GestureCase{"lone minus typed", [](Recorder& r) { r.model.endTextEditing("-", false); }, {}, {}},
        GestureCase{"cancelled typed entry", [](Recorder& r) { r.model.endTextEditing("77", true); }, {}, {}},
        GestureCase{"gesture cut short",
                    [](Recorder& r) {
                        // thumbCentre() is read again for the second movement, after the thumb has
                        // moved, so the pointer goes on to the right. Ending by cancelGesture() in
                        // place of a mouse-up must still send 4 and post the end.
                        r.model.mouseDown(Hit::Thumb, r.thumbCentre());
                        r.model.mouseDragged(r.thumbCentre() + 3, false, 3);
                        r.model.mouseDragged(r.thumbCentre() + 3, false, 3);
                        r.model.cancelGesture();
                    },
                    {1, 2, 3, 4},
                    {2, 4}}),
    [](const ::testing::TestParamInfo<GestureCase>& info) {
        // GoogleTest accepts letters, digits and underscores here, so "track click then drag"
        // becomes track_click_then_drag, and names must stay distinct after that. The cast is
        // needed because isalnum() is undefined for negative char values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(SliderModel, AnOwnerEndingTheGestureInItsActionGetsOneEnd) {
    Recorder r;
    auto hooks = OVSliderModel::Hooks();
    // cancelGesture() is called from inside the send of state 4, while mouseUp() is still running.
    // The model has to count the gesture as over by then, or a second 4 and a second posted end
    // would follow.
    hooks.send = [&] {
        r.sends.push_back(r.model.state());
        // The owner hides the slider when the gesture ends, which ends the gesture again.
        if (r.model.state() == OVSliderStateReleased) r.model.cancelGesture();
    };
    hooks.post = [&](int s) { r.posts.push_back(s); };
    r.model.setHooks(hooks);
    r.thumbDrag({4, 4, 4});
    EXPECT_EQ(r.sends, (std::vector<int>{1, 2, 3, 3, 4}));
    EXPECT_EQ(r.posts, (std::vector<int>{2, 4}));
}

TEST(SliderModel, NewSliderHasItsDefaultsAndTheNotchFollowsTheDefault) {
    OVSliderModel m;
    EXPECT_EQ(m.minValue(), -100);
    EXPECT_EQ(m.maxValue(), 100);
    EXPECT_EQ(m.defaultValue(), 0);
    EXPECT_EQ(m.value(), 0);
    EXPECT_TRUE(m.showsNotch());
    EXPECT_TRUE(m.showsPlusSign());
    m.setDefaultValue(30);
    EXPECT_FALSE(m.showsNotch());
    m.setDefaultValue(0);
    EXPECT_TRUE(m.showsNotch());
}

TEST(SliderModel, ValuesAreClampedAndShownWithTheirSigns) {
    // `shown` is rounded to a whole number and has a space after its sign; `entry` is the same
    // number as one would type it. Rounding is for display: 0.6 shows "+ 1" but stays 0.6, and
    // -0.4 shows "0" with no sign. 250 is held to 100, and NaN, which compares false with both
    // limits, becomes the minimum.
    struct Case {
        double value;
        bool plus;
        double stored;
        const char* shown;
        const char* entry;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c :
         {Case{250, true, 100, "+ 100", "100"}, Case{nan, true, -100, "- 100", "-100"},
          Case{-0.4, true, -0.4, "0", "0"}, Case{0.6, true, 0.6, "+ 1", "1"}, Case{-25, true, -25, "- 25", "-25"},
          Case{25, false, 25, "25", "25"}, Case{0, true, 0, "0", "0"}}) {
        Recorder r;
        r.model.setShowsPlusSign(c.plus);
        r.model.setValue(c.value);
        EXPECT_DOUBLE_EQ(r.model.value(), c.stored) << c.value;
        EXPECT_EQ(r.model.labels().shown, QString(c.shown)) << c.value;
        EXPECT_EQ(r.model.labels().entry, QString(c.entry)) << c.value;
    }
    // Setting a value reports nothing.
    Recorder r;
    r.model.setValue(42);
    EXPECT_TRUE(r.sends.empty());
    EXPECT_TRUE(r.posts.empty());
}

TEST(SliderModel, ThumbPlacementAndTheValueItStandsFor) {
    Recorder r;  // work frame 101..301, thumb 11 wide
    struct Case {
        double value, thumbX;
    };
    // The place is 101 + 200 * fraction - 5.5, brought to a whole point. For 50 the fraction is
    // 0.75 and 245.5 becomes 245; at the left end 95.5 becomes 96, not 95.
    for (const Case& c : {Case{-100, 96}, Case{0, 195}, Case{100, 295}, Case{50, 245}}) {
        r.model.setValue(c.value);
        EXPECT_EQ(r.model.thumbX(), c.thumbX) << c.value;
    }
    // The thumb's centre reads back the value to the nearest point of the track.
    r.model.setValue(50);
    EXPECT_NEAR(r.model.sliderValue(), 0.75, 1e-9);
    // An empty range puts the thumb at the left end.
    Recorder empty(10, 10, 10, 10);
    // With min equal to max, working out a fraction would divide by zero; thumb and default have
    // to come out at the start of the track instead.
    EXPECT_EQ(empty.model.thumbX(), 96);
    EXPECT_EQ(empty.model.normalizedDefault(), 0);
}

TEST(SliderModel, TrackClicksNearTheEndsReachTheEnds) {
    // Clicks close to an end snap to it. At 0.01 the pointer is at 103, which would be -98 by
    // proportion, yet -100 is expected; at 0.75 it is at 251 and gives 50 with no snapping.
    for (auto [fraction, expected] : {std::pair{0.01, -100.0}, std::pair{0.99, 100.0}, std::pair{0.75, 50.0}}) {
        Recorder r(-100, 100, 0, 0);
        r.click(Hit::Body, 101 + 200 * fraction);
        EXPECT_DOUBLE_EQ(r.model.value(), expected) << fraction;
    }
}

TEST(SliderModel, ThumbDragFollowsThePointerAndStopsAtTheEnds) {
    Recorder r(0, 200, 0, 100);  // one unit per point
    r.thumbDrag({10, 10, 10});
    EXPECT_DOUBLE_EQ(r.model.value(), 130);
    r.thumbDrag({500});
    EXPECT_DOUBLE_EQ(r.model.value(), 200);
    // Past the end the thumb waits at the end; it moves back as soon as the pointer passes it again.
    double x = r.thumbCentre();
    r.model.mouseDown(Hit::Thumb, x);
    r.model.mouseDragged(x + 300, false, 300);
    // The overshoot has to be remembered: the pointer is still 100 past the end, so the value
    // stays 200. Taking the -200 off the stopped thumb would give 0. At x - 10 the pointer is back
    // inside and 190 follows.
    r.model.mouseDragged(x + 100, false, -200);
    EXPECT_DOUBLE_EQ(r.model.value(), 200);
    r.model.mouseDragged(x - 10, false, -110);
    r.model.mouseUp(false, false, 1);
    EXPECT_DOUBLE_EQ(r.model.value(), 190);
}

TEST(SliderModel, FineAdjustmentMovesTheThumbAFifthOfThePointer) {
    Recorder r;
    const double before = r.model.thumbX();
    r.model.mouseDown(Hit::Elsewhere, 330);
    // The position stays at 330, so the distance alone moves the thumb: 50 steps of 1, divided by
    // 5, make 10. The hook for the start must fire once, not per step.
    for (int i = 0; i < 50; ++i) r.model.mouseDragged(330, true, 1.0);
    EXPECT_NEAR(r.model.thumbX() - before, 10.0, 1e-9);
    r.model.mouseUp(true, false, 1);
    EXPECT_EQ(r.fineBegan, 1);
    EXPECT_EQ(r.fineEnded, 1);
    // Fine adjustment is not a click on the number: no typed entry starts.
    EXPECT_EQ(r.textEditingBegun, 0);
    // A drag that starts away from the number does nothing.
    Recorder away;
    away.model.mouseDown(Hit::Elsewhere, 20);
    away.model.mouseDragged(30, false, 10);
    away.model.mouseUp(false, false, 1);
    EXPECT_TRUE(away.sends.empty());
}

TEST(SliderModel, ClickOnTheNumberBeginsTypedEntryAndTypedValuesAreClamped) {
    Recorder r(0, 100, 0, 20);
    r.model.mouseDown(Hit::Elsewhere, 330);
    r.model.mouseUp(true, false, 1);
    EXPECT_EQ(r.textEditingBegun, 1);
    // The test plays the view's part here: the model asked for the entry through its hook and is
    // now told that editing began at 20 and what was typed. 150 is held to 100 before the first
    // send, so the owner does not see the value out of range.
    r.model.textEditingBegan(20);
    r.model.endTextEditing("150", false);
    EXPECT_DOUBLE_EQ(r.model.value(), 100);
    EXPECT_EQ(r.model.labels().entry, "100");
    ASSERT_EQ(r.sends, (std::vector<int>{2, 4}));
    EXPECT_DOUBLE_EQ(r.sentValues[0], 100);
    // Letters give 0, then clamped like any number.
    r.model.endTextEditing("abc", false);
    EXPECT_DOUBLE_EQ(r.model.value(), 0);
}

TEST(SliderModel, StepKeysMoveByAFortiethOfTheRangeAndStopAtTheEnds) {
    Recorder r(0, 100, 0, 90);
    // A step is 100 / 40 = 2.5, so four presses reach 100 from 90 and the other two find the value
    // at its end.
    for (int i = 0; i < 6; ++i) r.model.keyDown(OVSliderModel::Key::Up);
    r.model.keyUp();
    EXPECT_DOUBLE_EQ(r.model.value(), 100);
    EXPECT_DOUBLE_EQ(r.sentValues[0], 92.5);
    r.model.keyDown(OVSliderModel::Key::Down);
    r.model.keyUp();
    EXPECT_DOUBLE_EQ(r.model.value(), 97.5);
    // A key-up without a key gesture reports nothing.
    const size_t before = r.sends.size();
    r.model.keyUp();
    EXPECT_EQ(r.sends.size(), before);
}

TEST(SliderModel, DisabledSliderIgnoresInput) {
    Recorder r;
    r.model.setEnabled(false);
    r.thumbDrag({5, 5});
    r.click(Hit::Body, 150);
    r.model.keyDown(OVSliderModel::Key::Up);
    r.model.keyUp();
    EXPECT_TRUE(r.sends.empty());
    EXPECT_DOUBLE_EQ(r.model.value(), 0);
}

TEST(SliderModel, DoubleClickAtTheDefaultReportsNoChange) {
    Recorder r(-100, 100, 0, 0);
    r.click(Hit::Thumb, r.thumbCentre());
    r.click(Hit::Thumb, r.thumbCentre(), false, 2);
    EXPECT_EQ(std::count(r.sends.begin(), r.sends.end(), 2), 0);
    // Off the default, the second click of a double click on the title resets.
    Recorder off(-100, 100, 0, 60);
    off.click(Hit::Elsewhere, 10, true, 1);
    off.click(Hit::Elsewhere, 10, true, 2);
    EXPECT_DOUBLE_EQ(off.model.value(), 0);
}

TEST(SliderModel, ValueBarSpansFromTheDefaultToTheValue) {
    struct Case {
        double d, v, x0, x1;
        bool rounded;
    };
    // On a 200 wide track a default of 0.5 and a value of 0.75 lie at 100 and 150; the bar runs
    // from 102 to 152, shifted by 2. Left of the default the shift is -1: 50 to 100 becomes 49 to
    // 99. The bar is rounded in the cases where the default sits at an end of the track.
    for (const Case& c : {Case{0.5, 0.75, 102, 152, false}, Case{0.5, 0.25, 49, 99, false},
                          Case{0.0, 0.5, 2, 102, true}, Case{1.0, 0.5, 99, 199, true}}) {
        const OVSliderValueBar bar = OVSliderValueBarFor(200, c.d, c.v);
        EXPECT_DOUBLE_EQ(bar.x, c.x0) << c.d << " " << c.v;
        EXPECT_DOUBLE_EQ(bar.x + bar.width, c.x1) << c.d << " " << c.v;
        EXPECT_EQ(bar.rounded, c.rounded);
    }
    EXPECT_EQ(OVSliderValueBarFor(200, 0.5, 0.5).width, 0);
}

TEST(SliderModel, ValueBarOriginIsTheDefaultsPlaceOnAnyRange) {
    struct Case {
        double min, max, def, d;
    };
    // The fraction is (default - min) / (max - min): for -50..150 with default 0 that is 50 / 200
    // = 0.25.
    for (const Case& c : {Case{-100, 100, 0, 0.5}, Case{0, 100, 0, 0.0}, Case{-50, 150, 0, 0.25},
                          Case{10, 110, 60, 0.5}, Case{-100, 0, -100, 0.0}, Case{5, 5, 5, 0.0}}) {
        Recorder r(c.min, c.max, c.def, c.def);
        EXPECT_DOUBLE_EQ(r.model.normalizedDefault(), c.d) << c.min << ".." << c.max << " default " << c.def;
    }
}

TEST(SliderLayout, TrackTakesTheWidthLeftByTitleAndValue) {
    const OVSliderLayout l = OVSliderLayout::initial(300).laidOut(300, false, 0, 0, false);
    EXPECT_EQ(l.body.x(), l.title.right() + 5.0);
    EXPECT_EQ(l.grade.x(), l.body.x() + 1.0);
    EXPECT_EQ(l.entry.x(), l.body.right() + 3.0);
    EXPECT_EQ(l.entry.right(), 298.0);
    EXPECT_EQ(l.value.x(), l.entry.x() - 1.0);
    EXPECT_EQ(l.valueBackground.x(), l.entry.x() + 4.0);

    // With `true` the measured widths count, rounded up and with 6 added: 50.4 gives 51 + 6 = 57
    // and 20.2 gives 21 + 6 = 27. The track starts 5 after the title, at 62, and gains the width
    // saved.
    const OVSliderLayout m = OVSliderLayout::initial(300).laidOut(300, true, 50.4, 20.2, false);
    EXPECT_EQ(m.title.width(), 57);
    EXPECT_EQ(m.entry.width(), 27);
    EXPECT_EQ(m.value.width(), 27);
    EXPECT_EQ(m.body.x(), 62);
    EXPECT_GT(m.body.width(), l.body.width());

    const OVSliderLayout b = OVSliderLayout::initial(200).laidOut(200, false, 0, 0, true);
    EXPECT_EQ(b.title.width(), 0);
    EXPECT_EQ(b.entry.width(), 0);
    EXPECT_EQ(b.body.x(), 5);
    EXPECT_EQ(b.body.width(), 190);
}

TEST(SliderFormatter, PartialTextsWhileTyping) {
    OVSliderFormatter f;
    // Empty text and a lone minus pass because typing -7 goes through them. A lone plus does not,
    // though "+5" as a whole does. A decimal point is refused while typing, but the whole-text
    // conversion tested below takes "3.5".
    for (const char* ok : {"", "-", "12", "-7", "+5", "0"})
        EXPECT_TRUE(f.isPartialStringValid(ok, nullptr, nullptr)) << ok;
    for (const char* bad : {"+", "1.5", "12a", " 3", "--1", "a"})
        EXPECT_FALSE(f.isPartialStringValid(bad, nullptr, nullptr)) << bad;
}

TEST(SliderFormatter, WholeTextsConvertToFloats) {
    OVSliderFormatter f;
    QVariant v;
    // Leading spaces are allowed, trailing letters are not. The error pointer may be null; given a
    // string, a failed conversion fills it in.
    ASSERT_TRUE(f.getObjectValue(&v, "3.5", nullptr));
    EXPECT_FLOAT_EQ(v.toFloat(), 3.5f);
    ASSERT_TRUE(f.getObjectValue(&v, "  -2", nullptr));
    EXPECT_FLOAT_EQ(v.toFloat(), -2.0f);
    QString error;
    EXPECT_FALSE(f.getObjectValue(&v, "abc", &error));
    EXPECT_EQ(error, QString::fromUtf8("Couldn\u2019t convert to float"));
    EXPECT_FALSE(f.getObjectValue(&v, "3x", nullptr));
    EXPECT_EQ(f.stringForObjectValue(QVariant(QString("7"))), QString("7"));
    EXPECT_EQ(f.stringForObjectValue(QVariant(12)), QString("12"));
    EXPECT_FALSE(f.stringForObjectValue(QVariant()).has_value());
}

TEST(SliderGrade, NineTicksWithLongEndsAndAFullMiddle) {
    const auto ticks = OVSliderGradeView::ticks(QSizeF(201, 6));
    // Nine ticks leave eight gaps over 201 - 1 = 200 points, 25 each, so the last tick stands at
    // 200, inside the width. The assertion stops the test before ticks[8] could be read out of
    // range.
    ASSERT_EQ(ticks.size(), 9u);
    EXPECT_EQ(ticks[0].x, 0);
    EXPECT_EQ(ticks[1].x, 25);
    EXPECT_EQ(ticks[8].x, 200);
    EXPECT_EQ(ticks[4].x, 100);
    EXPECT_EQ(ticks[4].top, 0);
    EXPECT_EQ(ticks[4].bottom, 6);
    EXPECT_EQ(ticks[0].top, 0);
    EXPECT_EQ(ticks[0].bottom, 4);
    EXPECT_EQ(ticks[2].top, 2);
    EXPECT_EQ(ticks[2].bottom, 4);
}

}  // namespace
