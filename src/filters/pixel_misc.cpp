// Binarisation, grey plane and the empty blend entry point.
#include "filters/pixel_misc.h"

#include "vimage/vimage.h"

// A value equal to the threshold becomes hi, and so does NaN, because the comparison is then
// false. Values are judged one by one, so bands of rows can run independently.
void NWFX_Binarization(float* dst, const float* src, int width, int height, bool highIsOne, float threshold) {
    if (width < 1 || height < 1) return;
    const float lo = highIsOne ? 0.0f : 1.0f;
    const float hi = 1.0f - lo;
    const size_t rowFloats = static_cast<size_t>(width) * 4;
    ov::vimage::forEachRowBand(static_cast<size_t>(height), ov::vimage::kNoFlags, [&](size_t y0, size_t y1) {
        for (size_t i = y0 * rowFloats; i < y1 * rowFloats; ++i) dst[i] = src[i] < threshold ? lo : hi;
    });
}

// Lane 0, the alpha, is skipped. White gives 0.999 rather than 1, because the factor is slightly
// below a third.
void rgbaToGrayscale(float* dst, const float* src, size_t width, size_t height) {
    ov::vimage::forEachRowBand(height, ov::vimage::kNoFlags, [&](size_t y0, size_t y1) {
        for (size_t i = y0 * width; i < y1 * width; ++i)
            dst[i] = (src[4 * i + 1] + src[4 * i + 2] + src[4 * i + 3]) * 0.333f;
    });
}

void NWFX_BlendImage(float*, const float*, int, int) {}
