// The micro-sharpness effect: slider maps, the change rule, and the sharpening of the brightness against its blur.
#include "effects/Sharpen.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "effects/DetailEffectsSupport.h"
#include "filters/blur.h"
#include "foundation/OVLog.h"

namespace ov {

namespace {

inline float luma(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

}  // namespace

float OVSharpenAmount(float value) { return value * 0.16f; }

float OVSharpenRadius(float value) {
    const float x = value * 0.01f;
    return x <= 0.5f ? 0.200000048f * x + 0.5f : 1.8f * (x - 0.5f) + 0.6f;
}

float OVSharpenDehalo(float value) {
    const float x = value * 0.01f;
    return x <= 0.5f ? 0.8f * x : 1.2f * (x - 0.5f) + 0.4f;
}

float OVSharpenMasking(float value) {
    const float x = value * 0.01f;
    return x <= 0.5f ? 0.7f * x : 1.3f * (x - 0.5f) + 0.35f;
}

void OVSharpenEffect::keepAlternateImageForParameter(const OVParameterPtr& parameter) {
    const auto& list = parameters();
    const bool keep = parameter && !list.empty() && parameter == list.back();
    keepAlternateImage_.store(keep);
    if (!keep) setAlternateImage(nullptr);
}

void OVSharpenEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    *notifyParent = detailfx::isOffDefault(*this, 0) || detailfx::parameterIndex(*this, parameter) == 0;
}

void OVSharpenEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                   const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    if (!detailfx::packedPair(input, outputImage)) return;
    const float a = OVSharpenAmount(parameterValue(0));
    const float r = OVSharpenRadius(parameterValue(1));
    const float d = OVSharpenDehalo(parameterValue(2));
    const float mk = OVSharpenMasking(parameterValue(3));
    OVImageRef alternate;
    if (keepAlternateImage_.load()) {
        alternate = detailfx::newImageLike(input);
        setAlternateImage(alternate);
    }
    const float z = detailfx::pictureScale(preprocessor);
    sharpen(input->data(), outputImage->data(), input->imageWidth(), input->imageHeight(), z, a, r, d, d, 1.0f - mk,
            alternate);
}

void OVSharpenEffect::sharpen(const float* src, float* dst, uint64_t width, uint64_t height, float z, float amount,
                              float radius, float dehaloStrength, float dehaloLimit, float maskAmount,
                              const OVImageRef& alternate) {
    if (!src || !dst || width == 0 || height == 0) return;
    if (width > uint64_t(INT_MAX) || height > uint64_t(INT_MAX)) return;
    const size_t w = size_t(width), h = size_t(height);
    const float fw = float(w);
    const float sigma = z * radius * fw / std::min(fw, 1024.0f);

    // The blurred image and the edge mask only enter through their brightness, and both are linear in the image
    // before any clamp, so they are made from one brightness plane instead of from all four lanes. The source is
    // read again pixel by pixel at the end, so working in place needs no copy of it.
    // Without memory for the planes the result is that of a flat area: the source clamped, A = 1.
    auto unsharpened = [&] {
        OVLog("OVSharpenEffect: no memory for %zux%zu planes; image left unsharpened", w, h);
        fx::forEachRow(h, [&](size_t y) {
            const float* s = src + y * w * 4;
            float* o = dst + y * w * 4;
            for (size_t x = 0; x < w; ++x) {
                o[4 * x] = 1.0f;
                for (size_t c = 1; c < 4; ++c) o[4 * x + c] = fx::clamp01(s[4 * x + c]);
            }
        });
    };
    OVAlignedPtr<float> lumaPlane = fx::newPlane(w, h), mask = fx::newPlane(w, h);
    if (!lumaPlane || !mask) return unsharpened();
    fx::forEachRow(h, [&](size_t y) {
        const float* s = src + y * w * 4;
        float* l = lumaPlane.get() + y * w;
        for (size_t x = 0; x < w; ++x) l[x] = luma(s + 4 * x);
    });
    NWFX_MakeEdgesMaskPlanarF(lumaPlane.get(), mask.get(), w, h, maskAmount);
    OVAlignedPtr<float> blurred = fx::newPlane(w, h);
    if (!blurred) return unsharpened();
    NWFX_GaussianBlurF(blurred.get(), lumaPlane.get(), int(w), int(h), sigma);
    lumaPlane.reset();

    detailfx::fillMaskPicture(alternate, mask.get(), w, h);

    const float* bp = blurred.get();
    const float* mp = mask.get();
    fx::forEachRow(h, [&](size_t y) {
        const float* s = src + y * w * 4;
        const float* b = bp + y * w;
        const float* mr = mp + y * w;
        float* o = dst + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            const float R = s[4 * x + 1], G = s[4 * x + 2], B = s[4 * x + 3];
            const float Y = std::min(1.0f, luma(s + 4 * x));
            const float Yb = std::min(1.0f, b[x]);
            const float delta = Y - Yb;
            const float hd = fx::clamp01(std::fabs(16.0f * delta) * dehaloStrength);
            const float d1 = delta * (1.0f - hd);
            float d2 = d1;
            if (d1 > 0.0f) {
                // ln of a value up to 1 is at most 0, which the clamp turns into 0.
                const float l = d1 > 1.0f ? fx::clamp01(std::log(d1) / 10.0f) : 0.0f;
                d2 = d1 + dehaloLimit * (l - d1);
            }
            const float Yn = fx::clamp01(Y * (1.0f + amount * d2));
            const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B;
            const float Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
            const float Rn = Yn + 1.402f * Cr;
            const float Gn = Yn - 0.34414f * Cb - 0.71414f * Cr;
            const float Bn = Yn + 1.772f * Cb;
            const float m = mr[x];
            o[4 * x] = 1.0f;
            o[4 * x + 1] = fx::clamp01(R + (Rn - R) * m);
            o[4 * x + 2] = fx::clamp01(G + (Gn - G) * m);
            o[4 * x + 3] = fx::clamp01(B + (Bn - B) * m);
        }
    });
}

}  // namespace ov
