// The panels' readings of an EXIF orientation.
#include "panels/OVOrientation.h"

namespace ov {

// Reads the turn and mirror of an orientation from one shared table, as a clockwise angle, its
// counter-clockwise counterpart, or a rearranged grey picture. The picture function copies pixel
// by pixel into a new buffer and leaves its input untouched.
double OVAngleCorrectionForOrientation(int64_t orientation) {
    return OVOrientationTransformForEXIF(orientation).clockwiseDegrees;
}

double OVCounterClockwiseTurnForOrientation(int64_t orientation) {
    // The remainder brings a turn of 0 back from 360 to 0; 90 clockwise becomes 270.
    return (360 - OVOrientationTransformForEXIF(orientation).clockwiseDegrees) % 360;
}

OVGreyPicture OVOrientGreyPicture(const OVGreyPicture& picture, int64_t orientation) {
    const OVOrientationTransform t = OVOrientationTransformForEXIF(orientation);
    const int64_t w = picture.width, h = picture.height;
    // A buffer shorter than w * h comes back unchanged, since the loops below would read past its
    // end.
    if (w <= 0 || h <= 0 || int64_t(picture.pixels.size()) < w * h) return picture;
    if (t.clockwiseDegrees == 0 && !t.mirrored) return picture;
    const bool quarter = t.clockwiseDegrees == 90 || t.clockwiseDegrees == 270;
    OVGreyPicture out;
    out.width = quarter ? h : w;
    out.height = quarter ? w : h;
    out.pixels.resize(size_t(w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x0 = 0; x0 < w; ++x0) {
            // The mirror is applied before the turn, so the cases below work on the already
            // mirrored column.
            const int64_t x = t.mirrored ? w - 1 - x0 : x0;  // mirrored source column
            int64_t nx = x, ny = y;
            switch (t.clockwiseDegrees) {
                case 90:
                    nx = h - 1 - y, ny = x;
                    break;
                case 180:
                    nx = w - 1 - x, ny = h - 1 - y;
                    break;
                case 270:
                    nx = y, ny = w - 1 - x;
                    break;
                default:
                    break;
            }
            // For a 3 x 2 picture turned by 90, the source pixel (0, 0) lands at nx = 1, ny = 0,
            // the top right of the 2 x 3 result.
            out.pixels[size_t(ny * out.width + nx)] = picture.pixels[size_t(y * w + x0)];
        }
    return out;
}

}  // namespace ov
