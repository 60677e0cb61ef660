// Histograms of PlanarF and Planar8 images.
#pragma once
#include "vimage/vimage.h"

namespace ov::vimage {

// Bin of a PlanarF value over histogram_entries equal bins spanning [minVal, maxVal]:
//   t = (v - minVal) * (histogram_entries / (maxVal - minVal)), both in single precision (the scale once),
//   bin = floor(t), then limited to 0..histogram_entries - 1.
// So a value on an inner bin boundary belongs to the upper bin, maxVal and anything above it to the last bin,
// anything below minVal and NaN to the first bin: every pixel is counted once. Over [0, 1] with 256 entries the
// bin is exactly floor(256 v).
inline unsigned HistogramBinPlanarF(float v, float scale, float minVal, unsigned histogram_entries) {
    const float t = (v - minVal) * scale;
    if (!(t >= 1.0f)) return 0;  // below the second bin, or NaN
    if (t >= float(histogram_entries)) return histogram_entries - 1;
    const unsigned b = static_cast<unsigned>(t);
    return b < histogram_entries ? b : histogram_entries - 1;
}

// histogram[0..histogram_entries) = counts of src's pixels by HistogramBinPlanarF with
// scale = (float)histogram_entries / (maxVal - minVal). The histogram is overwritten, not added to.
// histogram_entries 0, or maxVal not above minVal, answers kInvalidParameter; a null histogram
// kNullPointerArgument. Only kDoNotTile is honoured among the flags.
Error HistogramCalculation_PlanarF(const Buffer* src, unsigned long* histogram, unsigned int histogram_entries,
                                   float minVal, float maxVal, Flags flags);

// histogram[0..256) = counts of src's byte values; overwritten, not added to.
Error HistogramCalculation_Planar8(const Buffer* src, unsigned long* histogram, Flags flags);

}  // namespace ov::vimage
