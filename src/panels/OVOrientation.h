// The panels' readings of an EXIF orientation (1..8), all from imageio's one table: the brush bar's angle
// correction and the turn and mirror of the layers panel's mask thumbnails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/OVExifOrientation.h"

namespace ov {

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
