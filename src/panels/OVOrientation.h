// The one reading of an EXIF orientation (1..8) that the panels share: the brush bar's angle correction and the
// turn and mirror of the layers panel's mask thumbnails both come from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov {

// How the stored picture is shown: mirrored left to right first (2, 4, 5, 7), then turned clockwise by 0, 90,
// 180 or 270 degrees. Any value outside 1..8 reads as 1.
struct OVOrientationTransform {
    int clockwiseDegrees = 0;
    bool mirrored = false;
    bool operator==(const OVOrientationTransform&) const = default;
};
OVOrientationTransform OVOrientationTransformForEXIF(int64_t orientation);

// The brush bar's angle correction in degrees: 3, 4 -> 180; 5, 8 -> 270; 6, 7 -> 90; others 0.
double OVAngleCorrectionForOrientation(int64_t orientation);
// The counter-clockwise turn of a picture in stored orientation that shows it upright: 3 -> 180, 6 -> 270,
// 8 -> 90 (4 -> 180, 5 -> 90, 7 -> 270 after the mirror), others 0.
double OVCounterClockwiseTurnForOrientation(int64_t orientation);

// A grey picture (rows from the top, width x height bytes) shown as the orientation shows the photograph.
struct OVGreyPicture {
    int64_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
OVGreyPicture OVOrientGreyPicture(const OVGreyPicture& picture, int64_t orientation);

}  // namespace ov
