// The grain effect: counter-based noise, Gaussian blur and the luma blend.
#include "effects/Grain.h"

#include <cmath>

#include "effects/OlderEffectPixels.h"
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
    const OVParameterPtr& amount = parameters()[1];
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

void OVGrainEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                 OVPreprocessor* preprocessor) {
    if (!fx::filterableImages(input, outputImage)) return;
    if (!hasChangedValues()) {
        fx::copyPixels(input, outputImage);
        return;
    }
    const float a = OVGrainStrength(parameterValue(1));
    const float c = OVGrainContrast(parameterValue(3));
    const size_t w = size_t(input->imageWidth()), h = size_t(input->imageHeight());
    const float sigma = blurSigma(parameterValue(2), w, preprocessor);
    const int n = samplesPerPixel(w, h, preprocessor);

    OVAlignedPtr<float> noise = fx::newPlane(w, h), blurred = fx::newPlane(w, h);
    if (!noise || !blurred) {
        OVLog("OVGrainEffect: no memory for two %zu x %zu planes; the image passes unchanged", w, h);
        fx::copyPixels(input, outputImage);
        return;
    }
    const fx::PixelRows in(*input), out(*outputImage);
    const float fn = float(n);
    fx::forEachRow(h, [&](size_t y) {
        const float* s = in.row(y);
        float* d = noise.get() + y * w;
        uint64_t k = uint64_t(y) * w * uint64_t(n);
        for (size_t x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int j = 0; j < n; ++j) sum += float(OVGrainRandom31(kOVGrainSeed, k++)) * 4.656613e-10f;
            const float r = sum / fn - 0.5f;
            const float g = fx::clamp01(r * c + 0.5f);
            const float l = fx::toYCbCr(s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]).y * 0.869565248f;
            const float o = l < 0.5f ? 2.0f * l * g : 1.0f - 2.0f * (1.0f - l) * (1.0f - g);
            d[x] = fx::clamp01(o * 1.15f);
        }
    });
    NWFX_GaussianBlurF(blurred.get(), noise.get(), int(w), int(h), sigma);
    noise.reset();
    fx::forEachRow(h, [&](size_t y) {
        const float* s = in.row(y);
        const float* nb = blurred.get() + y * w;
        float* d = out.row(y);
        for (size_t x = 0; x < w; ++x) {
            const fx::YCbCr p = fx::toYCbCr(s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]);
            float rgb[3];
            fx::fromYCbCr(p.y + (nb[x] - p.y) * a, p.cb, p.cr, rgb);
            d[4 * x] = 1.0f;
            d[4 * x + 1] = rgb[0];
            d[4 * x + 2] = rgb[1];
            d[4 * x + 3] = rgb[2];
        }
    });
}

}  // namespace ov
