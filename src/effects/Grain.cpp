// The grain effect: counter-based noise, Gaussian blur and the luma blend.
#include "effects/Grain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "effects/EffectSupport.h"
#include "filters/blur.h"
#include "foundation/OVLog.h"

namespace ov {

float OVGrainStrength(float amount) { return amount * 0.01f; }

float OVGrainSize(float size) {
    const float u = size * 0.01f;
    return u <= 0.5f ? 0.5f * u : 4.5f * (u - 0.5f) + 0.25f;
}

float OVGrainContrast(float contrast) {
    const float u = contrast * 0.01f;
    return u <= 0.5f ? u + 0.5f : 3.0f * (u - 0.5f) + 1.0f;
}

void OVGrainEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    const OVParameterPtr& amount = parameters()[kAmount];
    *notifyParent = !(amount->value() == amount->defaultValue()) || parameter == amount.get();
}

float OVGrainEffect::blurSigma(float size, uint64_t width, const OVPreprocessor* preprocessor) {
    // The grain size follows the width the whole picture has at this render's scale, divided by 1024.
    double scale = 1.0;
    if (preprocessor) {
        const double z = preprocessor->originalSize().width / preprocessor->cropRect().size.width;
        if (std::isfinite(z) && z > 0.0) scale = z;
    }
    const float sigma = float(double(OVGrainSize(size)) * (double(width) * scale * 0.0009765625) + 1.0);
    return std::isfinite(sigma) && sigma >= 1.0f ? sigma : 1.0f;
}

int OVGrainEffect::samplesPerPixel(uint64_t width, uint64_t height, const OVPreprocessor* preprocessor) {
    if (!preprocessor || width == 0 || height == 0) return 1;
    const OVSize crop = preprocessor->cropRect().size;
    const double n = std::ceil((crop.height / double(height)) * (crop.width / double(width)));
    if (!(n >= 1.0)) return 1;  // NaN included
    return n >= double(kMaxSamples) ? kMaxSamples : int(n);
}

namespace {

// One render's noise rows: row y from input row y alone (its luma and the counters of its pixels).
struct NoiseRows {
    const fx::PixelRows& in;
    int n;
    float contrast;

    void row(size_t y, float* out) const {
        const float* s = in.row(y);
        const uint64_t first = uint64_t(y) * in.width * uint64_t(n);
        fx::forEachQuad(in.width, [&](size_t x, size_t count) {
            // The mean of n uniform values (at n = 1 the value itself: a division by 1 changes nothing). The four
            // means are built in registers: a vector read back from four scalar stores would stall.
            const auto meanAt = [&](size_t i) {
                const uint64_t k = first + (x + i) * uint64_t(n);
                float sum = 0.0f;
                for (int j = 0; j < n; ++j)
                    sum += float(OVGrainRandom31(kOVGrainSeed, k + uint64_t(j))) * 4.656613e-10f;
                return n == 1 ? sum : sum / float(n);
            };
            const fx::v4f mean = {meanAt(0), meanAt(1), meanAt(2), meanAt(3)};
            const fx::v4f g = fx::clamp01((mean - 0.5f) * contrast + 0.5f);
            // Overlay of the spread noise on the luma / 1.15, lifted back by 1.15.
            const fx::Quad q = fx::loadQuad(s + 4 * x, count);
            const fx::v4f l = fx::toYCbCr(q.r, q.g, q.b).y * 0.869565248f;
            const fx::v4f dark = 2.0f * l * g, light = 1.0f - 2.0f * (1.0f - l) * (1.0f - g);
            const fx::v4f o = fx::clamp01((l < 0.5f ? dark : light) * 1.15f);
            std::memcpy(out + x, &o, count * sizeof(float));
        });
    }
};

struct BandBuffers {
    std::vector<float> noise, blurred;
};

}  // namespace

// The noise plane, its blur and the blend are made band by band: each band of rows makes the noise of its rows
// and of `halo` rows on either side (at least the blur's kernel radius, ceil(sigma)), blurs that, and blends its
// own rows. A blurred row depends only on the noise rows within the kernel radius, and the blur sums the same
// taps in the same order whatever the plane's height, so every band's rows equal those of the whole plane
// blurred at once, and no full-size plane is ever made. Noise rows that a band takes from its neighbours'
// rows are made first, before any output row is written, since input and output may be one image.
void OVGrainEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                 OVPreprocessor* preprocessor) {
    if (!fx::filterableImages(input, outputImage)) return;
    if (!hasChangedValues()) {
        fx::copyPixels(input, outputImage);
        return;
    }
    const float a = OVGrainStrength(parameterValue(kAmount));
    const size_t w = size_t(input->imageWidth()), h = size_t(input->imageHeight());
    const float sigma = blurSigma(parameterValue(kSize), w, preprocessor);
    const fx::PixelRows in(*input), out(*outputImage);
    const NoiseRows noise{in, samplesPerPixel(w, h, preprocessor), OVGrainContrast(parameterValue(kContrast))};

    const size_t halo = size_t(std::ceil(sigma)) + 1;
    const size_t band = std::min(h, std::max<size_t>(32, 8 * halo));
    const size_t bands = (h + band - 1) / band;
    // Boundary k (1 .. bands - 1) lies at row k band; its buffer holds the noise rows within halo of it.
    std::vector<float> boundaries;
    try {
        boundaries.resize(bands > 1 ? (bands - 1) * 2 * halo * w : 0);
    } catch (const std::bad_alloc&) {
        OVLog("OVGrainEffect: no memory for the band edges of a %zu x %zu image; the image passes unchanged", w, h);
        fx::copyPixels(input, outputImage);
        return;
    }
    const auto boundaryRow = [&](size_t k, size_t y) {
        return boundaries.data() + ((k - 1) * 2 * halo + (y + halo - k * band)) * w;
    };
    fx::forEachRow(bands > 1 ? bands - 1 : 0, [&](size_t i) {
        const size_t k = i + 1;
        for (size_t y = k * band - halo; y < std::min(h, k * band + halo); ++y) noise.row(y, boundaryRow(k, y));
    });

    tbb::enumerable_thread_specific<BandBuffers> buffers;
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, bands, 1), [&](const tbb::blocked_range<size_t>& range) {
        BandBuffers& buffer = buffers.local();
        for (size_t b = range.begin(); b < range.end(); ++b) {
            const size_t y0 = b * band, y1 = std::min(h, y0 + band);
            const size_t r0 = y0 > halo ? y0 - halo : 0, r1 = std::min(h, y1 + halo), rows = r1 - r0;
            try {
                buffer.noise.resize(rows * w);
                buffer.blurred.resize(rows * w);
            } catch (const std::bad_alloc&) {
                failed = true;
                if (in.data != out.data)
                    for (size_t y = y0; y < y1; ++y) std::memcpy(out.row(y), in.row(y), w * 16);
                continue;
            }
            for (size_t y = r0; y < r1; ++y) {
                float* row = buffer.noise.data() + (y - r0) * w;
                if (b > 0 && y < y0 + halo) std::memcpy(row, boundaryRow(b, y), w * sizeof(float));
                else if (b + 1 < bands && y + halo >= y1) std::memcpy(row, boundaryRow(b + 1, y), w * sizeof(float));
                else noise.row(y, row);
            }
            // The blur splits its own work; isolated, so that this thread takes no other band (and its buffers)
            // while it waits.
            tbb::this_task_arena::isolate(
                [&] { NWFX_GaussianBlurF(buffer.blurred.data(), buffer.noise.data(), int(w), int(rows), sigma); });
            for (size_t y = y0; y < y1; ++y) {
                const float* s = in.row(y);
                const float* nb = buffer.blurred.data() + (y - r0) * w;
                float* d = out.row(y);
                fx::forEachQuad(w, [&](size_t x, size_t count) {
                    fx::Quad q = fx::loadQuad(s + 4 * x, count);
                    const fx::YCbCrOf<fx::v4f> p = fx::toYCbCr(q.r, q.g, q.b);
                    fx::fromYCbCr(p.y + (fx::loadPlane(nb + x, count) - p.y) * a, p.cb, p.cr, &q.r, &q.g, &q.b);
                    q.a = fx::v4f{1.0f, 1.0f, 1.0f, 1.0f};
                    fx::storeQuad(d + 4 * x, q, count);
                });
            }
        }
    });
    if (failed)
        OVLog("OVGrainEffect: no memory for the band planes of a %zu x %zu image; some rows pass unchanged", w, h);
}

}  // namespace ov
