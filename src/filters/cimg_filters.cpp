// The CImg filters. CImg is header-only and large, so it is included here only; without a display it pulls in
// no X11, and it prints nothing itself (its errors come back as exceptions, which are logged).
#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>

#include <cstddef>
#include <exception>
#include <limits>

#include "filters/cimg_filters.h"
#include "foundation/OVLog.h"

namespace {

using Image8 = cimg_library::CImg<unsigned char>;

// Runs op on a planar copy of the interleaved buffer and writes the result back into the buffer. CImg keeps each
// channel as a plane of its own, so wrapping the interleaved bytes directly would mix channels and rows.
template <typename Op>
void filterInterleaved(const char* name, uint8_t* buffer, int width, int height, int channels, Op op) {
    if (!buffer || width < 1 || height < 1 || channels < 1) return;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (pixels > std::numeric_limits<std::size_t>::max() / std::size_t(channels)) return;
    try {
        Image8 image(unsigned(width), unsigned(height), 1, unsigned(channels));
        for (int c = 0; c < channels; ++c) {
            unsigned char* plane = image.data(0, 0, 0, unsigned(c));
            const uint8_t* src = buffer + c;
            for (std::size_t i = 0; i < pixels; ++i, src += channels) plane[i] = *src;
        }
        op(image);
        for (int c = 0; c < channels; ++c) {
            const unsigned char* plane = image.data(0, 0, 0, unsigned(c));
            uint8_t* dst = buffer + c;
            for (std::size_t i = 0; i < pixels; ++i, dst += channels) *dst = plane[i];
        }
    } catch (const std::exception& e) {
        ov::OVLog("%s: %dx%d with %d channels left unfiltered: %s", name, width, height, channels, e.what());
    }
}

}  // namespace

void NWFX_BlurPatch_CImg(uint8_t* buffer, int width, int height, float sigma_s, float sigma_p) {
    filterInterleaved("NWFX_BlurPatch_CImg", buffer, width, height, 3,
                      [&](Image8& image) { image.blur_patch(sigma_s, sigma_p, 3, 4, 0.0f, true); });
}

void NWFX_BlurAnisotropic_CImg(uint8_t* buffer, int width, int height, int channels, float amplitude) {
    filterInterleaved("NWFX_BlurAnisotropic_CImg", buffer, width, height, channels, [&](Image8& image) {
        image.blur_anisotropic(amplitude, 0.7f, 0.6f, 0.6f, 1.1f, 0.8f, 30.0f, 2.0f, 0, true);
    });
}
