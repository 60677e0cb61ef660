// Drawing a decoded image upright into the working float bitmap, converting its colours and compositing alpha.
#include <algorithm>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "imageio/OVImageSource.h"

namespace ov {

namespace {

float alphaAt(const OVCGImage& im, const uint8_t* row, size_t x, size_t channel) {
    const size_t cpp = im.componentsPerPixel();
    switch (im.bitsPerComponent) {
        case 8: return row[x * cpp + channel] * (1.0f / 255.0f);
        case 16: return reinterpret_cast<const uint16_t*>(row)[x * cpp + channel] * (1.0f / 65535.0f);
        default: {
            float a = reinterpret_cast<const float*>(row)[x * cpp + channel];
            return a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
        }
    }
}

}  // namespace

bool OVDrawImageUpright(const OVCGImage& image, int32_t orientation, const OVColorSpace& working, float* dst) {
    if (!dst || !image.data || image.width == 0 || image.height == 0) return false;
    if (orientation < 1 || orientation > 8) orientation = 1;
    const size_t W = image.width, H = image.height;
    const size_t cpp = image.componentsPerPixel();
    const uint32_t ai = image.alphaInfo();
    const bool alpha = image.hasAlpha();
    const bool skip = ai == kCGImageAlphaNoneSkipFirst || ai == kCGImageAlphaNoneSkipLast;
    const bool first = image.alphaFirst();
    const bool straight = ai == kCGImageAlphaLast || ai == kCGImageAlphaFirst;
    if (ai == kCGImageAlphaOnly) return false;
    const int extra = (alpha || skip) ? 1 : 0;
    const int colour = int(cpp) - extra;
    if (colour != 1 && colour != 3) return false;
    const OVSampleType st = image.bitsPerComponent == 8 ? OVSampleType::UInt8
                            : image.bitsPerComponent == 16 ? OVSampleType::UInt16 : OVSampleType::Float32;
    OVColorSpaceRef from = image.colorSpace;
    if (!from || from->numberOfComponents() != colour)
        from = colour == 1 ? OVColorSpace::createGenericGray() : OVColorSpace::createSRGB();
    auto transform = OVColorTransform::create(*from, working, st, int(cpp), colour);
    if (!transform) return false;
    const size_t sampleBytes = image.bitsPerComponent / 8;
    const bool swapped = orientation >= 5;
    const size_t outW = swapped ? H : W;
    const size_t alphaChannel = first ? 0 : cpp - 1;

    // Converts source row r into out (W pixels of ARGB floats).
    auto convertRow = [&](size_t r, float* out, std::vector<uint8_t>& scratch) {
        const uint8_t* row = image.row(r);
        const uint8_t* src = row;
        if (first && extra) {  // move the leading component behind the colour, as the conversion expects
            scratch.resize(W * cpp * sampleBytes);
            for (size_t x = 0; x < W; ++x) {
                const uint8_t* p = row + x * cpp * sampleBytes;
                uint8_t* q = scratch.data() + x * cpp * sampleBytes;
                std::memcpy(q, p + sampleBytes, (cpp - 1) * sampleBytes);
                std::memcpy(q + (cpp - 1) * sampleBytes, p, sampleBytes);
            }
            src = scratch.data();
        }
        transform->convertToARGBF(src, out, W);
        if (alpha && straight) {
            for (size_t x = 0; x < W; ++x) {
                const float a = alphaAt(image, row, x, alphaChannel);
                out[4 * x + 1] *= a;
                out[4 * x + 2] *= a;
                out[4 * x + 3] *= a;
            }
        }
    };

    constexpr size_t kBand = 16;
    const size_t bands = (H + kBand - 1) / kBand;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, bands), [&](const tbb::blocked_range<size_t>& br) {
        std::vector<uint8_t> scratch;
        std::vector<float> tmp(W * 4 * (swapped ? kBand : 1));
        for (size_t b = br.begin(); b < br.end(); ++b) {
            const size_t r0 = b * kBand, r1 = std::min(H, r0 + kBand);
            if (!swapped) {
                for (size_t r = r0; r < r1; ++r) {
                    const size_t dy = (orientation == 3 || orientation == 4) ? H - 1 - r : r;
                    float* drow = dst + dy * W * 4;
                    if (orientation == 1 || orientation == 4) {
                        convertRow(r, drow, scratch);
                    } else {
                        convertRow(r, tmp.data(), scratch);
                        for (size_t c = 0; c < W; ++c) std::memcpy(drow + (W - 1 - c) * 4, &tmp[c * 4], 16);
                    }
                }
            } else {
                for (size_t r = r0; r < r1; ++r) convertRow(r, &tmp[(r - r0) * W * 4], scratch);
                for (size_t c = 0; c < W; ++c) {
                    const size_t dy = (orientation == 5 || orientation == 6) ? c : W - 1 - c;
                    float* drow = dst + dy * outW * 4;
                    for (size_t r = r0; r < r1; ++r) {
                        const size_t dx = (orientation == 5 || orientation == 8) ? r : H - 1 - r;
                        std::memcpy(drow + dx * 4, &tmp[((r - r0) * W + c) * 4], 16);
                    }
                }
            }
        }
    });
    return true;
}

}  // namespace ov
