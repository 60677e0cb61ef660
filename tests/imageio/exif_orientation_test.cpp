// The EXIF orientation table: each value's mirror and turn put the stored picture's corners where EXIF says.
#include <gtest/gtest.h>

#include "imageio/OVExifOrientation.h"

namespace ov {
namespace {

enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };

// Where a corner of the stored picture lands when it is mirrored left to right (if asked) and then turned
// clockwise by the given degrees.
Corner shown(Corner stored, const OVOrientationTransform& t) {
    int c = stored;
    if (t.mirrored)
        c = (c == TopLeft) ? TopRight : (c == TopRight) ? TopLeft : (c == BottomRight) ? BottomLeft : BottomRight;
    return Corner((c + t.clockwiseDegrees / 90) % 4);
}

TEST(ExifOrientation, EachValuePutsTheStoredCornersWhereExifSays) {
    // EXIF names, for each value, the side of the shown picture that the stored first row and first column run
    // along; here as where the stored top-left and top-right corners are shown.
    struct Case {
        int64_t orientation;
        Corner topLeft, topRight;
        bool sidesSwap;
    };
    const Case cases[] = {
        {1, TopLeft, TopRight, false},       {2, TopRight, TopLeft, false},  {3, BottomRight, BottomLeft, false},
        {4, BottomLeft, BottomRight, false}, {5, TopLeft, BottomLeft, true}, {6, TopRight, BottomRight, true},
        {7, BottomRight, TopRight, true},    {8, BottomLeft, TopLeft, true},
    };
    for (const Case& c : cases) {
        const OVOrientationTransform t = OVOrientationTransformForEXIF(c.orientation);
        EXPECT_EQ(shown(TopLeft, t), c.topLeft) << c.orientation;
        EXPECT_EQ(shown(TopRight, t), c.topRight) << c.orientation;
        EXPECT_EQ(t.clockwiseDegrees % 180 != 0, c.sidesSwap) << c.orientation;
        EXPECT_EQ(t.mirrored, c.orientation == 2 || c.orientation == 4 || c.orientation == 5 || c.orientation == 7)
            << c.orientation;
    }
}

TEST(ExifOrientation, ValuesOutsideTheRangeReadAsUpright) {
    for (int64_t orientation : {int64_t(0), int64_t(-1), int64_t(9), int64_t(1) << 40})
        EXPECT_EQ(OVOrientationTransformForEXIF(orientation), (OVOrientationTransform{0, false})) << orientation;
}

}  // namespace
}  // namespace ov
