// Conversions between 8-bit and float planes, and channel overwrites of ARGB8888 images.
// src and dest have equal width and height; rows are split over TBB unless kDoNotTile (the only flag honoured).
#pragma once
#include <algorithm>

#include "vimage/vimage.h"

namespace ov::vimage {

// dest = (float)v * (maxFloat - minFloat) / 255 + minFloat, in single precision in that order, so that with
// max 1 and min 0 every value is exactly v / 255.
Error ConvertPlanar8toPlanarF(const Buffer* src, const Buffer* dest, float maxFloat, float minFloat, Flags flags);

// dest = round-half-up of clamp((v - minFloat) * (255 / (maxFloat - minFloat)), 0, 255), computed in single
// precision; NaN gives 0. maxFloat must exceed minFloat (else kInvalidParameter).
Error ConvertPlanarFtoPlanar8(const Buffer* src, const Buffer* dest, float maxFloat, float minFloat, Flags flags);

// One value of ConvertPlanarFtoPlanar8, with scale = 255 / (maxFloat - minFloat), for filters that convert as
// they go. Round half up as floor(v + 0.49999997f), which is exact for every float v in [0, 255] (checked over
// all of them), whereas v + 0.5f carries v = 0.49999997f up to 1. Clamping after the addition sends NaN and
// negatives to 0 and everything above 255 to 255, in a form (max, min, truncate) that vectorises.
inline int floatToByte(float f, float minFloat, float scale) {
    return int(std::min(std::max(0.0f, (f - minFloat) * scale + 0.49999997f), 255.49998f));
}

// dest = src with the channels in copyMask (kChannelA = 8 for the first byte ... kChannelB = 1) set to scalar.
// dest may be src; copyMask above 15 answers kInvalidParameter.
Error OverwriteChannelsWithScalarARGB8888(uint8_t scalar, const Buffer* src, const Buffer* dest, uint8_t copyMask,
                                          Flags flags);

}  // namespace ov::vimage
