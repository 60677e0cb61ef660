// Brush steps, gradient angles and brush presets.
#include "panels/bars/OVBrushModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ov {

namespace {
// Does the arithmetic behind the brush and gradient controls in functions that share no mutable
// state. The two step functions differ only in step and range and leave the sum to this helper,
// which narrows to float before adding and takes direction 0 as a step up. The two angle
// conversions undo each other up to whole turns, and the button lookup only reorders rows before
// asking for the preset by number.
double steppedInFloat(double value, float step, int direction, float lo, float hi) {
    const float sum = float(value) + (direction >= 0 ? step : -step);
    return double(std::clamp(sum, lo, hi));
}
}  // namespace

double OVSteppedBrushSize(double size, int direction) {
    // The step is 11.7 to the nearest integer.
    return steppedInFloat(size, std::round(11.7f), direction, float(kOVBrushSizeRange.minimum),
                          float(kOVBrushSizeRange.maximum));
}

double OVSteppedBrushSoftness(double softness, int direction) {
    return steppedInFloat(softness, 10.0f, direction, float(kOVBrushSoftnessRange.minimum),
                          float(kOVBrushSoftnessRange.maximum));
}

double OVGradientAngleForTilt(double tiltInRadians, double angleCorrection) {
    double angle = tiltInRadians * 180.0 / std::numbers::pi + 180.0 + angleCorrection;
    // An infinity would become NaN in fmod and slip through both loops below.
    if (!std::isfinite(angle)) return kOVGradientAngleRange.defaultValue;
    // fmod keeps the sign, so a negative angle still needs a turn added: -90 stays -90 here and
    // ends as 270.
    angle = std::fmod(angle, 360.0);
    while (angle < 0) angle += 360.0;
    while (angle >= 360.0) angle -= 360.0;
    return angle;
}

double OVTiltForGradientAngle(double angle, double angleCorrection) {
    return (angle - 180.0 - angleCorrection) / 180.0 * std::numbers::pi;
}

OVBrushPreset OVBrushPresetNumber(int number) {
    static constexpr double kSizes[3] = {75, 150, 270};
    static constexpr double kSoftness[5] = {0, 25, 75, 0, 25};
    // Numbers outside 1 to 15 take the nearest preset. Number 8 gives k 7, row 1 and column 2:
    // size 150, softness 75, opacity 100.
    const int k = std::clamp(number, 1, 15) - 1;
    const int row = k / 5, column = k % 5;
    return {k + 1, kSizes[row], kSoftness[column], column < 3 ? 100.0 : 50.0};
}

OVBrushPreset OVBrushPresetForButtonIndex(int index) {
    const int i = std::clamp(index, 0, 14);
    // Button 0 gives preset 11 and button 14 gives preset 5.
    return OVBrushPresetNumber((2 - i / 5) * 5 + i % 5 + 1);
}

}  // namespace ov
