// EXIF orientations as a mirror and a clockwise quarter turn.
#include "imageio/OVExifOrientation.h"

#include <array>
#include <cstddef>

namespace ov {

OVOrientationTransform OVOrientationTransformForEXIF(int64_t orientation) {
    // Indexed by the EXIF value; 0 stands for every value outside 1..8.
    static constexpr std::array<OVOrientationTransform, 9> kTable = {{
        {0, false},  // outside 1..8: as 1
        {0, false},  // 1: upright
        {0, true},  // 2: mirrored
        {180, false},  // 3: upside down
        {180, true},  // 4: upside down, mirrored
        {270, true},  // 5: mirrored, turned a quarter anticlockwise
        {90, false},  // 6: turned a quarter clockwise
        {90, true},  // 7: mirrored, turned a quarter clockwise
        {270, false},  // 8: turned a quarter anticlockwise
    }};
    return kTable[orientation >= 1 && orientation <= 8 ? std::size_t(orientation) : 0];
}

}  // namespace ov
