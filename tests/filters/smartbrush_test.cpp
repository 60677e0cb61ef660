// Tests of the smart-brush colour ranges: the fixed family table, hue weight tables, profile layout and the
// table-building helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "filters/filters.h"
#include "foundation/OVLog.h"
#include "foundation/OVLogTrace.h"

namespace {

// The colour table is shared by the whole process, so it is built once for the suite and its
// output is kept for the first test to inspect. The tests under SmartBrushRanges call the helpers
// directly and do not use this fixture.
class SmartBrushTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The colours in use are a trace line: written to standard error only while a trace is on.
        const bool tracing = ov::OVLogSetTracing(true);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Tracing and both captures must already be on, or the colour line would be lost before a
        // test could look at it.
        initializeSmartBrush();
        initLine_ = ::testing::internal::GetCapturedStderr();
        printed_ = ::testing::internal::GetCapturedStdout();
        // Puts back the earlier setting, so that later tests do not run with tracing left on.
        ov::OVLogSetTracing(tracing);
    }

    // The table has one weight per degree and starts at 0, so a nonzero entry comes from this
    // call. The request holds bare pointers, so both vectors must outlive the update.
    static std::vector<float> weightsFor(std::vector<float> hues) {
        std::vector<float> w(360, 0.0f);
        SmartBrushRequest r{w.data(), hues.data(), int32_t(hues.size())};
        updateSmartBrush(&r);
        return w;
    }

    static std::string initLine_, printed_;
};
std::string SmartBrushTest::initLine_, SmartBrushTest::printed_;

// Checks the table the process builds at start-up against the limits its users rely on: bounds on the hue
// circle and whole, and every profile fitting its spread range.
TEST_F(SmartBrushTest, FixedTableIsValid) {
    // The search starts at the bracket that closes the log prefix, so the prefix itself is not
    // compared. The names must match the table letter for letter.
    EXPECT_NE(initLine_.find("] Smart brush used colors: Red White Orange Yellow Green Auqa Blue Purple Magenta \n"),
              std::string::npos)
        << initLine_;
    EXPECT_EQ(printed_, "");
    // The hue range decides whether a hue picks the family; the spread range is where its weights
    // are written. They differ for Green, which is picked from 113 but spreads from 90. A first
    // bound above the second, as in 330 to 30, wraps through 0.
    const struct {
        const char* name;
        float hue[2], spread[2];
        size_t points;
    } expected[] = {
        {"Red", {330, 30}, {330, 30}, 9},       {"White", {359, 1}, {359, 1}, 1},
        {"Orange", {23, 45}, {23, 45}, 1},      {"Yellow", {45, 90}, {45, 90}, 1},
        {"Green", {113, 170}, {90, 170}, 1},    {"Auqa", {170, 190}, {170, 190}, 1},
        {"Blue", {190, 240}, {190, 240}, 1},    {"Purple", {240, 285}, {240, 285}, 1},
        {"Magenta", {285, 330}, {285, 330}, 1},
    };
    const auto& colors = SmartBrush::colors;
    // An assertion that stops the test, because the loop indexes the expected rows by the table's
    // size.
    ASSERT_EQ(colors.size(), std::size(expected));
    EXPECT_EQ(SmartBrush::MAX_ANGLE, 360);
    for (size_t i = 0; i < colors.size(); ++i) {
        const HLSColor& c = colors[i];
        EXPECT_EQ(c.name, expected[i].name);
        EXPECT_EQ(c.hueRange, std::make_pair(expected[i].hue[0], expected[i].hue[1])) << c.name;
        EXPECT_EQ(c.spreadRange, std::make_pair(expected[i].spread[0], expected[i].spread[1])) << c.name;
        EXPECT_EQ(c.weights.size(), expected[i].points) << c.name;
        for (float bound : {c.hueRange.first, c.hueRange.second, c.spreadRange.first, c.spreadRange.second}) {
            EXPECT_GE(bound, 0.0f) << c.name;
            EXPECT_LT(bound, 360.0f) << c.name;
            // Weights are stored per whole degree, so a fractional bound would have no entry of
            // its own.
            EXPECT_EQ(bound, std::trunc(bound)) << c.name;
        }
        // N points make N - 1 segments, and there must be fewer segments than degrees. Red has 8
        // segments over 61 degrees. A single point is flat and fits a range of any length.
        EXPECT_TRUE(c.weights.size() == 1 || c.weights.size() - 1 < getLength360(c.spreadRange)) << c.name;
        // A weight outside (0, 1] could not be written in the flat profile arrays, where such a
        // value separates profiles.
        for (float w : c.weights) EXPECT_TRUE(w > 0.0f && w <= 1.0f) << c.name;
    }
    EXPECT_EQ(colors[0].weights, (std::vector<float>{0.05f, 0.1f, 0.4f, 0.8f, 1, 0.8f, 0.4f, 0.1f, 0.05f}));
}

// Hues whose weight tables are flat: the degrees given are 1, every other degree 0.
TEST_F(SmartBrushTest, FlatFamilies) {
    const struct {
        std::vector<float> hues;
        std::vector<std::pair<int, int>> ones;  // inclusive degree spans of weight 1
    } cases[] = {
        {{100.0f}, {}},  // between Yellow and Green: no family
        {{112.9f}, {}},
        {{360.0f}, {}},  // off the circle
        {{-1.0f}, {}},
        {{31.0f}, {{23, 45}}},  // Orange only
        {{45.0f}, {{23, 90}}},  // Orange, then Yellow over 45
        {{113.0f}, {{90, 170}}},  // Green spreads from 90
        {{170.0f}, {{90, 190}}},  // Green, then Auqa
        {{200.0f}, {{190, 240}}},
        {{285.0f}, {{240, 330}}},
        {{100.0f, 200.0f}, {{190, 240}}},  // several hues add their families
        {{60.0f, 250.0f}, {{45, 90}, {240, 285}}},
    };
    for (const auto& c : cases) {
        const std::vector<float> w = weightsFor(c.hues);
        for (int d = 0; d < 360; ++d) {
            bool one = false;
            // Spans are inclusive at both ends, and overlapping families merge: hue 170 picks
            // Green (90 to 170) and Auqa (170 to 190), giving ones from 90 to 190.
            for (auto [a, b] : c.ones) one = one || (a <= d && d <= b);
            EXPECT_EQ(w[d], one ? 1.0f : 0.0f) << "hue " << c.hues[0] << " degree " << d;
        }
    }
}

// Hue 20 lies in Red alone, as Orange starts at 23. The 9 points make 8 segments of 7 or 8 degrees
// over the 61. Each segment reaches its end value on its last degree and the next starts from that
// same value, so 336 and 337 are both 0.1. Within 330 to 336, degree 333 is halfway: 0.05 + 0.05 x
// 3 / 6 = 0.075.
TEST_F(SmartBrushTest, RedBellFromHue20) {
    const std::vector<float> w = weightsFor({20.0f});
    int nonzero = 0;
    for (int d = 0; d < 360; ++d) nonzero += w[d] != 0.0f;
    EXPECT_EQ(nonzero, 61);
    const struct {
        int degree;
        float weight;
    } points[] = {
        {330, 0.05f}, {333, 0.075f}, {336, 0.1f}, {337, 0.1f}, {344, 0.4f}, {345, 0.4f}, {351, 0.8f},
        {352, 0.8f},  {359, 1.0f},   {0, 1.0f},   {7, 0.8f},   {8, 0.8f},   {14, 0.4f},  {15, 0.4f},
        {22, 0.1f},   {23, 0.1f},    {30, 0.05f}, {31, 0.0f},  {329, 0.0f}, {180, 0.0f},
    };
    for (const auto& p : points) EXPECT_NEAR(w[p.degree], p.weight, 1e-6) << p.degree;
    // The rise and the fall are checked in separate loops because the range wraps between 359 and
    // 0. The small tolerance allows for rounding where neighbours are equal.
    for (int d = 331; d <= 359; ++d) EXPECT_GE(w[d] + 1e-6f, w[d - 1]) << d;
    for (int d = 1; d <= 30; ++d) EXPECT_LE(w[d], w[d - 1] + 1e-6f) << d;
}

TEST_F(SmartBrushTest, OverlappingFamiliesLaterWins) {
    // Hue 20 gives the pure Red bell, the base on which the later families are laid.
    const std::vector<float> bell = weightsFor({20.0f});
    for (float hue : {0.0f, 1.0f, 359.5f}) {  // Red, then White over 359..1
        const std::vector<float> w = weightsFor({hue});
        for (int d = 0; d < 360; ++d) {
            const float expected = (d == 359 || d == 0 || d == 1) ? 1.0f : bell[d];
            EXPECT_EQ(w[d], expected) << "hue " << hue << " degree " << d;
        }
    }
    // Families are written in table order. If Red came last, degree 330 would read 0.05 instead of
    // Magenta's 1.
    const std::vector<float> w = weightsFor({330.0f});  // Red, then Magenta over 285..330
    for (int d = 0; d < 360; ++d) {
        const float expected = (d >= 285 && d <= 330) ? 1.0f : bell[d];
        EXPECT_EQ(w[d], expected) << "degree " << d;
    }
    EXPECT_GT(bell[330], 0.0f);
    EXPECT_LT(bell[330], 1.0f);
}

TEST_F(SmartBrushTest, EmptyRequestLeavesTableUntouched) {
    // 7 is no valid weight, so even clearing the table to 0 would be noticed.
    std::vector<float> w(360, 7.0f);
    const float hue = 20.0f;
    SmartBrushRequest r{w.data(), &hue, 0};
    updateSmartBrush(&r);
    for (float v : w) EXPECT_EQ(v, 7.0f);
    // There is nothing to compare: the call passes by returning.
    updateSmartBrush(nullptr);
}

TEST(SmartBrushRanges, InRangeAndLength) {
    const struct {
        float hue, from, to;
        bool inside;
    } cases[] = {
        {10, 10, 20, true},    {20, 10, 20, true},      {9.99f, 10, 20, false}, {20.01f, 10, 20, false},
        {0, 330, 30, true},    {359.9f, 330, 30, true}, {30, 330, 30, true},    {31, 330, 30, false},
        {329, 330, 30, false}, {5, 5, 5, true},         {360, 0, 359, false},   {-0.5f, 0, 359, false},
    };
    for (const auto& c : cases) EXPECT_EQ(inRange360(c.hue, c.from, c.to), c.inside) << c.hue << " " << c.from;

    // Both ends count, and a wrapping range adds a full circle: 30 - 330 + 360 + 1 = 61.
    EXPECT_EQ(getLength360({330, 30}), 61.0f);
    EXPECT_EQ(getLength360({10, 10}), 1.0f);
    EXPECT_EQ(getLength360({10, 20}), 11.0f);
    EXPECT_EQ(getLength360({359, 1}), 3.0f);
    EXPECT_EQ(getLength360({90, 170}), 81.0f);
}

// A broken table is reported and skipped; the process carries on.
TEST(SmartBrushRanges, BrokenTableEntriesNeverEndTheProcess) {
    // Quiet mode keeps the lines off standard error, while the counter still advances, as the
    // check below relies on.
    const bool quiet = ov::OVLogSetQuiet(true);
    const unsigned long logged = ov::OVLogCount();
    EXPECT_FALSE(inRange360(10, 360, 20));
    // Hue 10 lies between -1 and 20, so the false result comes from the bad bound and not from the
    // hue.
    EXPECT_FALSE(inRange360(10, -1, 20));
    EXPECT_EQ(ov::OVLogCount(), logged + 2);

    std::vector<float> table(360, 0.5f);
    // The message text is wanted here, so quiet mode is lifted for the length of the capture.
    ov::OVLogSetQuiet(false);
    ::testing::internal::CaptureStderr();
    setRemapFunction(table.data(), {10, 12}, {1, 1, 1, 1});  // 4 points over 3 degrees
    // An empty profile is refused with the same message as one that is too long, with length 0.
    setRemapFunction(table.data(), {10, 12}, {});
    const std::string remapLog = ::testing::internal::GetCapturedStderr();
    ov::OVLogSetQuiet(true);
    EXPECT_NE(remapLog.find("] setRemapFunction! remapFunction is to length 4 (for this case max 3)\n"),
              std::string::npos)
        << remapLog;
    EXPECT_NE(remapLog.find("] setRemapFunction! remapFunction is to length 0 (for this case max 3)\n"),
              std::string::npos)
        << remapLog;
    setRemapFunction(table.data(), {400, 12}, {1});
    // The table was filled with 0.5 and the refused profiles hold 1, so a partial write would be
    // visible.
    for (float v : table) EXPECT_EQ(v, 0.5f);
    ov::OVLogSetQuiet(quiet);
}

TEST(SmartBrushRanges, ProfileLayout) {
    std::vector<float> table(360, 0.0f);
    // Two segments share three degrees: the first gets degree 10 alone, the second runs from 0.4
    // at 11 to 0.6 at 12.
    setRemapFunction(table.data(), {10, 12}, {0.2f, 0.4f, 0.6f});  // 3 points over 3 degrees: the limit
    EXPECT_NEAR(table[10], 0.2f, 1e-7);
    EXPECT_NEAR(table[11], 0.4f, 1e-7);  // the first segment has one position and keeps its start value
    EXPECT_NEAR(table[12], 0.6f, 1e-7);
    EXPECT_EQ(table[13], 0.0f);
    setRemapFunction(table.data(), {200, 200}, {0.3f});
    EXPECT_EQ(table[200], 0.3f);
    setRemapFunction(table.data(), {358, 2}, {0.5f});  // one point over a wrapping range
    for (int d : {358, 359, 0, 1, 2}) EXPECT_EQ(table[d], 0.5f) << d;
    EXPECT_EQ(table[3], 0.0f);
    EXPECT_EQ(table[357], 0.0f);
}

TEST(SmartBrushRanges, SelfTestPrintsTheWrappedRamp) {
    ::testing::internal::CaptureStdout();
    // With true the self-test prints one line per weighted degree: the degree in the first four
    // columns, a space, then the weight.
    EXPECT_EQ(testRemap(true), 0);
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::string line;
    std::vector<int> degrees;
    std::vector<float> weights;
    while (std::getline(out, line)) {
        ASSERT_GE(line.size(), 6u) << line;
        EXPECT_EQ(line[4], ' ') << line;
        degrees.push_back(std::stoi(line.substr(0, 4)));
        weights.push_back(std::stof(line.substr(5)));
    }
    // The ramp runs from 325 up to 359 (35 degrees) and on from 0 to 320 (321 degrees). The four
    // degrees left out are 321 to 324.
    ASSERT_EQ(degrees.size(), 356u);
    for (size_t i = 1; i < degrees.size(); ++i) EXPECT_LT(degrees[i - 1], degrees[i]);
    for (int d : degrees) EXPECT_FALSE(d >= 321 && d <= 324) << d;
    EXPECT_EQ(degrees[0], 0);
    // The degree asked for must have been printed; otherwise the search ends past the last weight.
    const auto at = [&](int d) {
        return weights[size_t(std::find(degrees.begin(), degrees.end(), d) - degrees.begin())];
    };
    EXPECT_FLOAT_EQ(at(325), 1.0f);
    EXPECT_FLOAT_EQ(at(320), 0.8f);
    // The weight falls from 1 at 325 to 0.8 at 320, so it must keep falling across the wrap from
    // 359 to 0.
    EXPECT_GT(at(359), at(0));
    EXPECT_GT(at(325), at(326));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(testRemap(false), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(SmartBrushRanges, FlatArrayHelpers) {
    // The two separators in a row enclose an empty profile, which is kept as an entry of its own.
    // The value 1 is still a weight, since the upper limit is inclusive.
    const float values[] = {-1, 0.5f, 1, -1, -1, 0.25f, 32767};
    const auto profiles = cstyleVectorVectorF(values);
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0], (std::vector<float>{0.5f, 1}));
    EXPECT_TRUE(profiles[1].empty());
    EXPECT_EQ(profiles[2], (std::vector<float>{0.25f}));
    // Any value outside (0, 1] separates; only 32767 in a separator's place ends the array.
    const float other[] = {-1, 0.5f, 2, 0.25f, 32767};
    EXPECT_EQ(cstyleVectorVectorF(other), (std::vector<std::vector<float>>{{0.5f}, {0.25f}}));

    const float flat[] = {1, 2, 3, 4, 5};
    // The count is in floats, not pairs: 4 gives two pairs.
    EXPECT_EQ(cstyleVectorPairFF(flat, 4), (std::vector<std::pair<float, float>>{{1, 2}, {3, 4}}));
    ::testing::internal::CaptureStderr();
    // With an odd count the unpaired last value is dropped and a line is logged, but the complete
    // pairs are still returned.
    EXPECT_EQ(cstyleVectorPairFF(flat, 5), (std::vector<std::pair<float, float>>{{1, 2}, {3, 4}}));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("] }{yuhR\n"), std::string::npos) << logged;
}

}  // namespace
