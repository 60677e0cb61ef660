// The brush bar's and brush pop-up's rules without a window: control ranges, keyboard steps, the gradient angle
// shown for a tilt and back, and the fifteen brush presets.
#pragma once
#include <cstdint>

namespace ov {

struct OVControlRange {
    double minimum = 0, maximum = 0, defaultValue = 0;
};
// Size is the brush diameter in points on screen (the mask's radius is half of it); opacity and softness are
// percentages.
inline constexpr OVControlRange kOVBrushSizeRange{10, 400, 250};
inline constexpr OVControlRange kOVBrushOpacityRange{1, 100, 100};
inline constexpr OVControlRange kOVBrushSoftnessRange{0, 100, 50};
inline constexpr OVControlRange kOVGradientAngleRange{0, 360, 180};
inline constexpr OVControlRange kOVGradientOpacityRange{0, 100, 100};
inline constexpr OVControlRange kOVBrushZoomRange{25, 300, 100};

// Keyboard steps, summed in single precision and clamped to the range: size +-12 in [10, 400], softness +-10 in
// [0, 100].
double OVSteppedBrushSize(double size, int direction);
double OVSteppedBrushSoftness(double softness, int direction);

// The angle shown for a tilt (radians): degrees + 180 + correction, brought into [0, 360). Tilt 0 on an upright
// picture shows 180.
double OVGradientAngleForTilt(double tiltInRadians, double angleCorrection);
// The tilt (radians) for an angle typed into the control.
double OVTiltForGradientAngle(double angle, double angleCorrection);

// The brush presets 1..15: the top row (1-5) size 75, the middle (6-10) 150, the bottom (11-15) 270; by column
// softness 0, 25, 75, 0, 25 and opacity 100, 100, 100, 50, 50.
struct OVBrushPreset {
    int number = 0;
    double size = 0, softness = 0, opacity = 0;
};
OVBrushPreset OVBrushPresetNumber(int number);
// The pop-up's buttons are made bottom row first: button i (0..14) is grid row i / 5 from the bottom and column
// i mod 5, which shows preset (2 - row) x 5 + column + 1.
OVBrushPreset OVBrushPresetForButtonIndex(int index);

}  // namespace ov
