// The brush bar's ranges and keyboard steps, the gradient angle and tilt with the orientation's correction, the
// brush presets, and the one orientation reading that the bar and the layer thumbnails share.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "panels/OVOrientation.h"
#include "panels/bars/OVBrushModel.h"

namespace {

using namespace ov;
constexpr double kPi = std::numbers::pi;

TEST(BrushModel, KeyboardStepsStayInTheirRanges) {
    struct Case {
        double (*step)(double, int);
        double from;
        int direction;
        double to;
    } cases[] = {
        {OVSteppedBrushSize, 400, +1, 400}, {OVSteppedBrushSize, 10, -1, 10},     {OVSteppedBrushSize, 250, +1, 262},
        {OVSteppedBrushSize, 250, -1, 238}, {OVSteppedBrushSize, 395, +1, 400},   {OVSteppedBrushSoftness, 95, +1, 100},
        {OVSteppedBrushSoftness, 5, -1, 0}, {OVSteppedBrushSoftness, 50, +1, 60},
    };
    for (const Case& c : cases) EXPECT_EQ(c.step(c.from, c.direction), c.to) << c.from << " " << c.direction;
}

TEST(BrushModel, AngleAndTiltWithTheOrientationsCorrection) {
    struct Case {
        int orientation;
        double tilt;
        double angle;
    } cases[] = {
        {1, 0, 180},       {6, 0, 270}, {8, 0, 90},   {3, 0, 0},        {1, -kPi / 2, 90},
        {1, kPi / 2, 270}, {1, kPi, 0}, {6, kPi, 90}, {1, -3 * kPi, 0}, {5, 0, 90},
    };
    for (const Case& c : cases) {
        const double correction = OVAngleCorrectionForOrientation(c.orientation);
        const double angle = OVGradientAngleForTilt(c.tilt, correction);
        EXPECT_NEAR(angle, c.angle, 1e-9) << c.orientation << " " << c.tilt;
        EXPECT_GE(angle, 0);
        EXPECT_LT(angle, 360);
        // And back: the tilt the shown angle stands for is the same direction.
        const double tilt = OVTiltForGradientAngle(angle, correction);
        EXPECT_NEAR(std::remainder(tilt - c.tilt, 2 * kPi), 0, 1e-9) << c.orientation << " " << c.tilt;
    }
    // Orientation 6: angle 270 is tilt 0.
    EXPECT_NEAR(OVTiltForGradientAngle(270, OVAngleCorrectionForOrientation(6)), 0, 1e-12);
}

TEST(BrushModel, PresetsByNumberAndByButton) {
    struct Case {
        int number;
        double size, softness, opacity;
    } cases[] = {{1, 75, 0, 100}, {5, 75, 25, 50}, {8, 150, 75, 100}, {14, 270, 0, 50}, {15, 270, 25, 50}};
    for (const Case& c : cases) {
        const OVBrushPreset p = OVBrushPresetNumber(c.number);
        EXPECT_EQ(p.number, c.number);
        EXPECT_EQ(p.size, c.size) << c.number;
        EXPECT_EQ(p.softness, c.softness) << c.number;
        EXPECT_EQ(p.opacity, c.opacity) << c.number;
    }
    // Buttons are made bottom row first: button 0 is preset 11, button 7 preset 8, button 14 preset 5.
    EXPECT_EQ(OVBrushPresetForButtonIndex(0).number, 11);
    EXPECT_EQ(OVBrushPresetForButtonIndex(7).number, 8);
    EXPECT_EQ(OVBrushPresetForButtonIndex(10).number, 1);
    EXPECT_EQ(OVBrushPresetForButtonIndex(14).number, 5);
}

TEST(Orientation, OneTableForTheBarAndTheThumbnails) {
    struct Case {
        int orientation;
        double correction;  // the brush bar's table
        double thumbnailTurn;  // counter-clockwise, the layer rows' table for the upright and turned ones
        bool mirrored;
    } cases[] = {
        {1, 0, 0, false},    {2, 0, 0, true},    {3, 180, 180, false}, {4, 180, 180, true}, {5, 270, 90, true},
        {6, 90, 270, false}, {7, 90, 270, true}, {8, 270, 90, false},  {0, 0, 0, false},    {9, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVAngleCorrectionForOrientation(c.orientation), c.correction) << c.orientation;
        EXPECT_EQ(OVCounterClockwiseTurnForOrientation(c.orientation), c.thumbnailTurn) << c.orientation;
        EXPECT_EQ(OVOrientationTransformForEXIF(c.orientation).mirrored, c.mirrored) << c.orientation;
    }
}

TEST(Orientation, PicturesAreShownAsEachOrientationShowsThePhotograph) {
    // A 3 x 2 picture with distinct pixels; each orientation checked against where the EXIF definition puts the
    // stored top-left, top-right and bottom-left pixels on screen.
    OVGreyPicture src{3, 2, {1, 2, 3, 4, 5, 6}};
    struct Case {
        int orientation;
        int64_t width, height;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}},  // mirrored left to right
        {3, 3, 2, {6, 5, 4, 3, 2, 1}},  // half turn
        {4, 3, 2, {4, 5, 6, 1, 2, 3}},  // mirrored top to bottom
        {5, 2, 3, {1, 4, 2, 5, 3, 6}},  // transposed
        {6, 2, 3, {4, 1, 5, 2, 6, 3}},  // a quarter turn clockwise
        {7, 2, 3, {6, 3, 5, 2, 4, 1}},  // transposed the other way
        {8, 2, 3, {3, 6, 2, 5, 1, 4}},  // a quarter turn counter-clockwise
    };
    for (const Case& c : cases) {
        const OVGreyPicture out = OVOrientGreyPicture(src, c.orientation);
        EXPECT_EQ(out.width, c.width) << c.orientation;
        EXPECT_EQ(out.height, c.height) << c.orientation;
        EXPECT_EQ(out.pixels, c.pixels) << c.orientation;
    }
}

}  // namespace
