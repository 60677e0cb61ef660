// The structure effect: slider maps, the tab rule, and the global and micro passes.
#include "effects/Structure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/DetailEffectsSupport.h"
#include "filters/blur.h"
#include "filters/guided.h"
#include "filters/pyramid.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"

namespace ov {

namespace {

// The two levels of the micro pass's grey pyramid. Process-wide, so only the image-processing queue touches them;
// empty between renders.
float* pixelsDetails[2] = {nullptr, nullptr};

void freePixelsDetails() {
    for (float*& p : pixelsDetails) {
        std::free(p);
        p = nullptr;
    }
}

// Lanes R, G, B of every pixel: the base b (in `base`) plus the detail around it times the gain of b, clamped;
// lane A from the source. base and out may be one buffer.
void boostAroundBase(const float* src, const float* base, float* out, size_t w, size_t h, float a1, float a2,
                     float a3) {
    fx::forEachRow(h, [&](size_t y) {
        const size_t row = y * w * 4;
        const float* s = src + row;
        const float* b = base + row;
        float* d = out + row;
        for (size_t x = 0; x < w; ++x) {
            for (size_t c = 1; c < 4; ++c) {
                const float bv = b[4 * x + c], o = s[4 * x + c];
                d[4 * x + c] = fx::clamp01(bv + (o - bv) * OVStructureDetailGain(bv, a1, a2, a3));
            }
            d[4 * x] = s[4 * x];
        }
    });
}

// E = clamp01(12.8 |gradient|) of the plane, central differences with the pixel itself standing in for a
// neighbour outside the image.
void edgePlane(const float* y0, float* e, size_t w, size_t h) {
    const float kScale = 16.0f * 0.8f;
    fx::forEachRow(h, [&](size_t y) {
        const float* row = y0 + y * w;
        const float* up = y0 + (y > 0 ? y - 1 : y) * w;
        const float* down = y0 + (y + 1 < h ? y + 1 : y) * w;
        float* out = e + y * w;
        for (size_t x = 0; x < w; ++x) {
            const float gx = row[x + 1 < w ? x + 1 : x] - row[x > 0 ? x - 1 : x];
            const float gy = up[x] - down[x];
            out[x] = fx::clamp01(kScale * std::sqrt(gx * gx + gy * gy));
        }
    });
}

OVAlignedPtr<float> newFloats(size_t count) { return OVAlignedAlloc<float>(count); }

}  // namespace

float OVStructureGlobalSoftness(float value) { return 2.0f * (value / 100.0f); }

float OVStructureGlobalStrength(float value) {
    const float x = value / 100.0f;
    return x <= 0.5f ? 1.8f * x + 0.1f : 2.0f * (x - 0.5f) + 1.0f;
}

float OVStructureMicroSoftness(float value) {
    const float x = value / 100.0f;
    return x <= 0.5f ? 0.1f * x + 0.05f : 1.8f * (x - 0.5f) + 0.1f;
}

float OVStructureMicroStrength(float value) {
    const float x = value / 100.0f;
    return x <= 0.5f ? 3.8f * x + 0.1f : 2.0f * (x - 0.5f) + 2.0f;
}

float OVStructureDetailGain(float b, float highlights, float midtones, float shadows) {
    using detailfx::bellWeight;
    using detailfx::kE;
    // A zero amount contributes exactly 0 to the maximum, so its weight need not be computed.
    const float wH = highlights != 0.0f ? fx::clamp01(2.0f * bellWeight(kE, b - 1.0f)) : 0.0f;
    const float wM = midtones != 0.0f ? fx::clamp01(2.0f * bellWeight(1.25 * kE, b - 0.5f)) : 0.0f;
    const float wS = shadows != 0.0f ? fx::clamp01(2.5f * bellWeight(kE, b)) : 0.0f;
    return 1.0f + 4.0f * std::max(std::max(highlights * wH, midtones * wM), shadows * wS);
}

void OVTonalContrastGlobalEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    const int i = detailfx::parameterIndex(*this, parameter);
    for (int first : {1, 7}) {  // the tab's Highlights; Softness and Strength follow Shadows
        if (i >= first && i < first + 3) {
            *notifyParent = true;
        } else if (i >= first + 3 && i < first + 5) {
            for (int k = first; k < first + 3; ++k)
                if (detailfx::isOffDefault(*this, size_t(k))) *notifyParent = true;
        }
    }
}

void OVTonalContrastGlobalEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                               const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    runSynchronouslyOnImageProcessingQueue([&] { render(input, outputImage, preprocessor); });
}

void OVTonalContrastGlobalEffect::render(const OVImageRef& input, const OVImageRef& outputImage,
                                         OVPreprocessor* preprocessor) {
    if (!detailfx::packedPair(input, outputImage)) return;
    const size_t w = size_t(input->imageWidth()), h = size_t(input->imageHeight());
    const float H = parameterValue(1) / 100.0f, M = parameterValue(2) / 100.0f, S = parameterValue(3) / 100.0f;
    const float g = OVStructureGlobalSoftness(parameterValue(4)), q = OVStructureGlobalStrength(parameterValue(5));
    float HM = parameterValue(7) / 100.0f, MM = parameterValue(8) / 100.0f, SM = parameterValue(9) / 100.0f;
    const float gm = OVStructureMicroSoftness(parameterValue(10)), qm = OVStructureMicroStrength(parameterValue(11));
    const float z = detailfx::pictureScale(preprocessor);
    const float fw = float(w);
    const bool global = H > 0.0f || M > 0.0f || S > 0.0f;
    const bool micro = HM > 0.0f || MM > 0.0f || SM > 0.0f;
    const float* in = input->data();
    float* out = outputImage->data();
    const size_t count = w * h * 4;

    if (!global && !micro) {
        fx::copyPixels(input, outputImage);
        return;
    }

    // The image the micro pass starts from: the global pass's result (left in the output) or the input itself.
    const float* P = in;
    if (global) {
        const float radius = 2.0f * g * 0.09f * 128.0f * fw * z / 1024.0f;
        const float eps = q * 0.04f;
        // The guided filter needs a source apart from its destination: working in place, keep the input aside.
        OVAlignedPtr<float> saved;
        const float* src = in;
        if (in == out) {
            saved = newFloats(count);
            if (!saved) {
                OVLog("OVTonalContrastGlobalEffect: no memory for a copy of the %zux%zu image; global pass skipped", w,
                      h);
            } else {
                fx::forEachRow(h, [&](size_t y) { std::memcpy(saved.get() + y * w * 4, in + y * w * 4, w * 16); });
                src = saved.get();
            }
        }
        if (src != out) {
            guided_filter_argb(src, out, w, h, radius, eps);
            boostAroundBase(src, out, out, w, h, H, M, S);
            P = out;
        }
    }
    if (!micro) {
        if (P != out) fx::copyPixels(input, outputImage);
        return;
    }

    // Micro pass. Level 0 of the pyramid is the luma of P, level 1 its bilateral base.
    if (w > size_t(INT32_MAX) || h > size_t(INT32_MAX)) return;
    freePixelsDetails();
    const float spatial[2] = {1.0f, gm * 100.0f * z * fw / 1024.0f};
    const float range[2] = {1.0f, qm * 0.03f};
    split_color_image_to_gray_details_f(P, pixelsDetails, spatial, range, 2, w, h, 0);
    detailfx::MallocPlane y0(pixelsDetails[0]), y1(pixelsDetails[1]);
    pixelsDetails[0] = pixelsDetails[1] = nullptr;
    if (!y0.data || !y1.data) {
        OVLog("OVTonalContrastGlobalEffect: the %zux%zu brightness pyramid could not be made; micro pass skipped", w, h);
        if (P != out) fx::copyPixels(input, outputImage);
        return;
    }
    HM *= 0.954f;
    MM *= 0.954f;
    SM *= 0.954f;

    // The edge plane is made from level 0, which is then dropped: the last step recomputes it from P's pixels.
    OVAlignedPtr<float> edges = newFloats(w * h);
    if (!edges) {
        OVLog("OVTonalContrastGlobalEffect: no memory for the edge plane; micro pass skipped");
        if (P != out) fx::copyPixels(input, outputImage);
        return;
    }
    edgePlane(y0.data, edges.get(), w, h);
    y0.reset();
    OVAlignedPtr<float> blurred = newFloats(w * h);
    if (!blurred) {
        OVLog("OVTonalContrastGlobalEffect: no memory for the blurred edge plane; micro pass skipped");
        if (P != out) fx::copyPixels(input, outputImage);
        return;
    }
    const float sigma = 1.0f + z * (0.5f * fw) / 1024.0f;
    NWFX_GaussianBlurF(blurred.get(), edges.get(), int(w), int(h), sigma);
    edges.reset();

    const float* base = y1.data;
    const float* eb = blurred.get();
    fx::forEachRow(h, [&](size_t y) {
        const float* p = P + y * w * 4;
        const float* b1 = base + y * w;
        const float* e = eb + y * w;
        float* d = out + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            const float Y0 = detailfx::pyramidLuma(p + 4 * x);
            const float Y1 = b1[x];
            const float Yb = fx::clamp01(Y1 + (Y0 - Y1) * OVStructureDetailGain(Y1, HM, MM, SM));
            const float t = fx::clamp01(Yb + (Y0 - Yb) * e[x]);
            const float ratio = (std::max(t, 0.0f) + 0.001f) / (std::max(Y0, 0.0f) + 0.001f);
            const float R = p[4 * x + 1], G = p[4 * x + 2], B = p[4 * x + 3];
            d[4 * x] = 1.0f;
            d[4 * x + 1] = R * ratio;
            d[4 * x + 2] = G * ratio;
            d[4 * x + 3] = B * ratio;
        }
    });
}

}  // namespace ov
