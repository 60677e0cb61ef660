// Sending a rendered picture back in its source's own colour space: the space a result is written in, and the
// conversion of an export image into it.
#pragma once
#include "imageio/OVCGImage.h"
#include "imageio/OVColorSpace.h"

namespace ov {

// The colour space a picture decoded from `source` goes back in: the source's own RGB space; for a grey source an
// RGB space whose three channels follow the grey's tone curve, so that equal red, green and blue hold the grey's
// own values. Null for other models and for a grey profile without a tone curve.
OVColorSpaceRef OVColorSpaceForReturn(const OVColorSpace& source);

// `image` (8 or 16 bits unsigned or 32-bit float; RGB with or without a fourth component) converted from its colour
// space into `target`, relative colorimetric as the decoder converts into the working space. Depth, layout and the
// fourth component stay as they are. Integer samples of an export image are truncated (a sample q stands for
// values from q up to q + 1); with `truncatedSamples` each is read as the middle of that step. Returns `image`
// itself when both spaces are the same, and null when the conversion cannot be made or memory runs out.
OVCGImageRef OVCGImageConvertedToColorSpace(const OVCGImageRef& image, const OVColorSpaceRef& target,
                                            bool truncatedSamples);

}  // namespace ov
