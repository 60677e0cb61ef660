// The "Structure" effect: local contrast raised in a global pass (self-guided base of every colour channel) and a
// micro pass (bilateral base of the brightness, limited by a blurred edge mask).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <vector>

#include <smmintrin.h>

#include "effects/EffectSupport.h"
#include "engine/OVEffect.h"

namespace ov {

// Slider maps of the structure effect (x = value / 100, single precision).
float OVStructureGlobalSoftness(float value);  // 2 x: 0 .. 2, default 1
float OVStructureGlobalStrength(float value);  // 0.1 .. 2, default 1
float OVStructureMicroSoftness(float value);  // 0.05 .. 1, default 0.1
float OVStructureMicroStrength(float value);  // 0.1 .. 3, default 2

// Detail gain of a base value b for the band amounts (highlights, midtones, shadows):
// 1 + 4 max(a1 wH(b), a2 wM(b), a3 wS(b)), the three weights bell curves about 1, 0.5 and 0, each clamped to 0..1.
float OVStructureDetailGain(float b, float highlights, float midtones, float shadows);

// The same gain for many base values: the three bells tabulated over 0..1 and interpolated (within about 1e-6
// of the direct form), the clamps and the maximum applied afterwards; values outside 0..1 use the direct form.
class OVStructureGainTable {
public:
    OVStructureGainTable(float highlights, float midtones, float shadows);
    float operator()(float b) const {
        if (!(b >= 0.0f && b <= 1.0f)) return OVStructureDetailGain(b, a_[0], a_[1], a_[2]);
        const float t = b * float(kSteps);
        const int i = std::min(int(t), int(kSteps) - 1);
        const float f = t - float(i);
        // Each row holds the three scaled bells at one node (the last repeated), so the three weights are one
        // vector: lane by lane the same steps as the direct form, and the maximum of four lanes is that of three.
        const __m128 lo = _mm_loadu_ps(bells_.data() + 4 * i), hi = _mm_loadu_ps(bells_.data() + 4 * i + 4);
        __m128 w = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set1_ps(f)));
        w = _mm_min_ps(_mm_max_ps(w, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        __m128 m = _mm_mul_ps(w, _mm_loadu_ps(a_));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        return 1.0f + 4.0f * _mm_cvtss_f32(m);
    }

    // The gains of four base values at once, lane by lane the same as operator().
    __m128 four(__m128 b) const {
        const __m128 t = _mm_mul_ps(b, _mm_set1_ps(float(kSteps)));
        // Out-of-range lanes are replaced below; their index is only kept inside the table.
        const __m128i i =
            _mm_max_epi32(_mm_min_epi32(_mm_cvttps_epi32(t), _mm_set1_epi32(int(kSteps) - 1)), _mm_setzero_si128());
        const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(i));
        alignas(16) int at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
        const float* table = bells_.data();
        __m128 l0 = _mm_loadu_ps(table + 4 * at[0]), l1 = _mm_loadu_ps(table + 4 * at[1]);
        __m128 l2 = _mm_loadu_ps(table + 4 * at[2]), l3 = _mm_loadu_ps(table + 4 * at[3]);
        __m128 h0 = _mm_loadu_ps(table + 4 * at[0] + 4), h1 = _mm_loadu_ps(table + 4 * at[1] + 4);
        __m128 h2 = _mm_loadu_ps(table + 4 * at[2] + 4), h3 = _mm_loadu_ps(table + 4 * at[3] + 4);
        _MM_TRANSPOSE4_PS(l0, l1, l2, l3);  // l0: wH of the four values, l1: wM, l2: wS
        _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        auto weight = [&](__m128 lo, __m128 hi) {
            return _mm_min_ps(_mm_max_ps(_mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), f)), zero), one);
        };
        const __m128 m = _mm_max_ps(_mm_max_ps(_mm_mul_ps(_mm_set1_ps(a_[0]), weight(l0, h0)),
                                               _mm_mul_ps(_mm_set1_ps(a_[1]), weight(l1, h1))),
                                    _mm_mul_ps(_mm_set1_ps(a_[2]), weight(l2, h2)));
        __m128 gain = _mm_add_ps(one, _mm_mul_ps(_mm_set1_ps(4.0f), m));
        const int inRange = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(b, zero), _mm_cmple_ps(b, one)));
        if (inRange != 0xF) {
            alignas(16) float g[4], v[4];
            _mm_store_ps(g, gain);
            _mm_store_ps(v, b);
            for (int k = 0; k < 4; ++k)
                if (!(inRange & (1 << k))) g[k] = OVStructureDetailGain(v[k], a_[0], a_[1], a_[2]);
            gain = _mm_load_ps(g);
        }
        return gain;
    }

    // The table for forms written with wider registers: (kSteps + 1) rows of four floats, and the four amounts.
    static constexpr size_t kSteps = 4096;
    const float* rows() const { return bells_.data(); }
    const float* amounts() const { return a_; }
    // Per table step, the gain every value of 0..1 in that step gets, or NaN where it varies: a step whose bell
    // of the largest amount is at least 1 at both ends has that weight clamped to exactly 1, and no other band
    // can exceed that amount. uniformGain() is that gain where every step has it, else NaN.
    const float* flatGains() const { return flat_.data(); }
    float uniformGain() const { return uniform_; }

private:
    float a_[4];  // the three amounts, the last repeated
    std::vector<float> bells_;  // (kSteps + 1) rows of 2 wH, 2 wM, 2.5 wS before clamping, and wS again
    std::vector<float> flat_;  // kSteps gains (NaN: computed value by value)
    float uniform_;
};

// Global tab (Highlights, Midtones, Shadows, Softness, Strength at indices 1-5) and Micro tab (7-11).
// Only global amounts above 0: R, G, B from the boosted detail around the guided base, clamped, A kept. Any micro
// amount above 0: R, G, B scaled by the ratio of the boosted to the original brightness, unclamped, A = 1. No
// amount above 0: an exact copy. Radii follow the whole picture's width, so previews and export agree.
class OVTonalContrastGlobalEffect : public OVEffectClass<OVTonalContrastGlobalEffect> {
public:
    static constexpr const char* kClassName = "OVTonalContrastGlobalEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::tab("Global"),
        OVParameterSpec::slider("Highlights", "Highlights", 0, 100, 0),
        OVParameterSpec::slider("Midtones", "Midtones", 0, 100, 0),
        OVParameterSpec::slider("Shadows", "Shadows", 0, 100, 0),
        OVParameterSpec::slider("Softness", "Softness", 0, 100, 50),
        OVParameterSpec::slider("Strength", "Strength", 0, 100, 50),
        OVParameterSpec::tab("Micro"),
        OVParameterSpec::slider("HighlightsM", "Highlights", 0, 100, 0),
        OVParameterSpec::slider("MidtonesM", "Midtones", 0, 100, 0),
        OVParameterSpec::slider("ShadowsM", "Shadows", 0, 100, 0),
        OVParameterSpec::slider("SoftnessM", "Softness", 0, 100, 50),
        OVParameterSpec::slider("StrengthM", "Strength", 0, 100, 50),
    };
    // Positions in kParameters.
    enum Parameter : size_t {
        kGlobalTab,
        kHighlights,
        kMidtones,
        kShadows,
        kSoftness,
        kStrength,
        kMicroTab,
        kHighlightsMicro,
        kMidtonesMicro,
        kShadowsMicro,
        kSoftnessMicro,
        kStrengthMicro,
        kParameterCount
    };
    static_assert(std::size(kParameters) == kParameterCount);

    // A tab's Highlights, Midtones or Shadows always counts; its Softness and Strength count while one of those
    // three is away from its default. Anything else leaves the flag as it was.
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    // Runs on the image-processing queue; every render keeps its own planes, so the preview's and the thumbnail's
    // effects may render at the same time.
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;

private:
    void render(const OVImageRef& input, const OVImageRef& outputImage, OVPreprocessor* preprocessor);
};

}  // namespace ov
