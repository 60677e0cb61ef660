// Detail enhancement: three detail bands of the luma rescaled with small-detail gains, colour rebuilt from the
// new luma and the source's chroma, output quantised to 8 bits per channel.
//
// The four-level pyramid (truncated-kernel filter over an 8-bit copy of the source) is kept in a process-wide
// cache between calls, so the function is not re-entrant: every call must come from the image-processing
// queue, which is also the only place the cache may be released.
#pragma once

// dst, src: distinct ARGBFFFF images of width * height pixels; dst gets A = 1 and R, G, B quantised to
// multiples of 1/255; the source alpha is ignored. Band 1 is the finest. With recompute false the pyramid of
// the previous call is reused; when there is none, or it was made for another size, it is rebuilt instead.
// Level sigmas: spatial (-, 2 s, 3 s, 8 s), range (-, 0.1 r, 0.1 r, 0.1 r).
void NWFX_DetailEnhancement(float* dst, const float* src, int width, int height, bool recompute, float strength1,
                            float threshold1, float small1, float strength2, float threshold2, float small2,
                            float strength3, float threshold3, float small3, float s, float r);

namespace ov {
// Frees the cached pyramid (image-processing queue only); the next call rebuilds it.
void releaseDetailEnhancementPyramid();
}  // namespace ov
