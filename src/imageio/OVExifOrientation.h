// EXIF orientations (1..8) read as a mirror and a clockwise quarter turn: the one table every reader shares.
#pragma once
#include <cstdint>

namespace ov {

// How the stored picture is shown: mirrored left to right first (2, 4, 5, 7), then turned clockwise by 0, 90,
// 180 or 270 degrees. Any value outside 1..8 reads as 1.
struct OVOrientationTransform {
    int clockwiseDegrees = 0;
    bool mirrored = false;
    bool operator==(const OVOrientationTransform&) const = default;
};
OVOrientationTransform OVOrientationTransformForEXIF(int64_t orientation);

}  // namespace ov
