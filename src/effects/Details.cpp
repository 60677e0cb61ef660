// The details effect: slider maps, the detail rule, the brightness pyramid with its three bands and the edge mask.
#include "effects/Details.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <smmintrin.h>
#include <tbb/task_arena.h>

#include "effects/EffectSupport.h"
#include "filters/bilateral_grid.h"
#include "filters/blur.h"
#include "filters/cpu.h"
#include "filters/edgescratch.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "foundation/OVLogTrace.h"

namespace ov {

namespace {

constexpr int kDetailSliders[9] = {
    OVDetailsEffect::kSmall,           OVDetailsEffect::kMedium,           OVDetailsEffect::kLarge,
    OVDetailsEffect::kHighlightsSmall, OVDetailsEffect::kHighlightsMedium, OVDetailsEffect::kHighlightsLarge,
    OVDetailsEffect::kShadowsSmall,    OVDetailsEffect::kShadowsMedium,    OVDetailsEffect::kShadowsLarge,
};

// A bilateral grid that frees itself.
struct GridFree {
    void operator()(dt_bilateral_t* b) const { dt_bilateral_free(b); }
};
using GridPtr = std::unique_ptr<dt_bilateral_t, GridFree>;

// A block from edgescratch::acquireForCaller, given back through the block pool.
struct FreeBlock {
    void operator()(float* p) const { OVAlignedFreeBytes(p); }
};

// Copies R, G, B of every pixel (lane A of dst untouched): what the effect leaves when it cannot run.
void copyColour(const float* src, float* dst, size_t w, size_t h) {
    if (src == dst) return;
    fx::forEachRow(h, [&](size_t y) {
        const float* s = src + y * w * 4;
        float* d = dst + y * w * 4;
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 1; c < 4; ++c) d[4 * x + c] = s[4 * x + c];
    });
}

// fx::luma of n pixels, four at a time (the same operations lane by lane).
void lumaRun(const float* s, float* out, size_t n) {
    const __m128 kr = _mm_set1_ps(fx::kLumaR), kg = _mm_set1_ps(fx::kLumaG), kb = _mm_set1_ps(fx::kLumaB);
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        __m128 a = _mm_loadu_ps(s + 4 * x), r = _mm_loadu_ps(s + 4 * x + 4), g = _mm_loadu_ps(s + 4 * x + 8),
               b = _mm_loadu_ps(s + 4 * x + 12);
        _MM_TRANSPOSE4_PS(a, r, g, b);  // lanes A, R, G, B of the four pixels
        _mm_storeu_ps(out + x, _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, kr), _mm_mul_ps(g, kg)), _mm_mul_ps(b, kb)));
    }
    for (; x < n; ++x) out[x] = fx::luma(s + 4 * x);
}

// The last step of detailsGray four pixels at a time, the same operations lane by lane (min and max in the
// operand order of fx::clamp01 and std::max, so that NaN passes alike): the new brightness from the levels,
// limited by the mask, and R, G, B scaled by it over the old one; lane A of dst is stored back as it was.
// Returns the number of pixels done.
size_t combineFour(const float* s, float* d, size_t w, const float* l0, const float* Y1r, const float* Y2r,
                   const float* Y3r, const float* mr, const float gO[3], const float gS[3], const float gH[3]) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), three = _mm_set1_ps(3.0f),
                 eps = _mm_set1_ps(0.001f);
    __m128 o[3], sh[3], dh[3];
    for (int k = 0; k < 3; ++k) {
        o[k] = _mm_set1_ps(gO[k]);
        sh[k] = _mm_set1_ps(gS[k]);
        dh[k] = _mm_set1_ps(gH[k] - gS[k]);
    }
    size_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const __m128 Y0 = _mm_loadu_ps(l0 + x), Y1 = _mm_loadu_ps(Y1r + x), Y2 = _mm_loadu_ps(Y2r + x),
                     Y3 = _mm_loadu_ps(Y3r + x);
        const __m128 p = _mm_min_ps(one, _mm_max_ps(zero, _mm_add_ps(_mm_mul_ps(three, _mm_sub_ps(Y3, half)), half)));
        __m128 g[3];
        for (int k = 0; k < 3; ++k) g[k] = _mm_mul_ps(o[k], _mm_add_ps(sh[k], _mm_mul_ps(dh[k], p)));
        __m128 L = _mm_add_ps(Y3, _mm_mul_ps(g[0], _mm_sub_ps(Y0, Y1)));
        L = _mm_add_ps(L, _mm_mul_ps(g[1], _mm_sub_ps(Y1, Y2)));
        L = _mm_add_ps(L, _mm_mul_ps(g[2], _mm_sub_ps(Y2, Y3)));
        const __m128 Lm = _mm_add_ps(Y0, _mm_mul_ps(_mm_sub_ps(L, Y0), _mm_loadu_ps(mr + x)));
        const __m128 ratio = _mm_div_ps(_mm_add_ps(_mm_max_ps(zero, Lm), eps), _mm_add_ps(_mm_max_ps(zero, Y0), eps));
        alignas(16) float r[4];
        _mm_store_ps(r, ratio);
        for (int k = 0; k < 4; ++k) {
            float* dp = d + 4 * (x + size_t(k));
            const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(s + 4 * (x + size_t(k))), _mm_set1_ps(r[k]));
            _mm_storeu_ps(dp, _mm_blend_ps(scaled, _mm_loadu_ps(dp), 1));
        }
    }
    return x;
}

}  // namespace

float OVDetailsGain(float value) {
    const float t = fx::sliderPosition(value);
    return t <= 0.5f ? 0.5f * t : 1.5f * (t - 0.5f) + 0.25f;
}

float OVDetailsMasking(float value) {
    const float x = value * 0.01f;
    return x <= 0.5f ? 0.7f * x : 1.3f * (x - 0.5f) + 0.35f;
}

OVDetailsEffect::~OVDetailsEffect() { clearCache(); }

void OVDetailsEffect::clearCache() {
    for (float*& p : pixelsDetails_) {
        OVAlignedFreeBytes(p);
        p = nullptr;
    }
}

void OVDetailsEffect::keepAlternateImageForParameter(const OVParameterPtr& parameter) {
    const auto& list = parameters();
    const bool keep = parameter && !list.empty() && parameter == list.back();
    keepAlternateImage_.store(keep);
    if (!keep) setAlternateImage(nullptr);
}

void OVDetailsEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    const int i = fx::parameterIndex(*this, parameter);
    if (std::find(std::begin(kDetailSliders), std::end(kDetailSliders), i) != std::end(kDetailSliders)) {
        *notifyParent = true;
        return;
    }
    for (int k : kDetailSliders)
        if (fx::isOffDefault(*this, size_t(k))) *notifyParent = true;
}

void OVDetailsEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                                   OVPreprocessor* preprocessor) {
    if (!fx::packedPair(input, outputImage)) return;
    float g[12];
    for (int k : kDetailSliders) g[k] = OVDetailsGain(parameterValue(size_t(k)));
    const float mk = OVDetailsMasking(parameterValue(kMasking));
    clearCache();
    OVImageRef alternate;
    if (keepAlternateImage_.load()) {
        alternate = fx::newImageLike(input);
        setAlternateImage(alternate);
    }
    NW_Timer timer;
    timer.startTimer();
    const float z = fx::pictureScale(preprocessor);
    detailsGray(input->data(), outputImage->data(), input->imageWidth(), input->imageHeight(), z, g[1], g[2], g[3],
                g[9], g[10], g[11], g[5], g[6], g[7], 1.0f - mk, alternate);
    timer.stopTimer();
    OVLogTrace("details all: %.3f ms", timer.timeElapsedInMilliseconds());
}

void OVDetailsEffect::detailsGray(const float* src, float* dst, uint64_t width, uint64_t height, float z,
                                  float globalSmall, float globalMedium, float globalLarge, float shadowsSmall,
                                  float shadowsMedium, float shadowsLarge, float highlightsSmall,
                                  float highlightsMedium, float highlightsLarge, float maskAmount,
                                  const OVImageRef& alternate) {
    if (!src || !dst || width == 0 || height == 0) return;
    if (width > uint64_t(INT_MAX) || height > uint64_t(INT_MAX)) return;
    const size_t w = size_t(width), h = size_t(height);
    const float S = float(w) * z / 1524.0f;
    const float spatial[4] = {1.0f, 0.15f * S * 1.4f, 0.17f * S * 2.5f, S * 0.25f * 5.0f};
    const float range[4] = {1.0f, 0.1f, 0.1f, 0.1f};

    // Levels 1 to 3 are each the bilateral-grid slice of the level below, a per-pixel function of the value below
    // and that level's grid. Two ways to have them, with the same values as the pyramid's planes:
    // - planes, when three planes take less memory than three grids: small pictures (previews, thumbnails) have
    //   sigmas below a pixel, so their grids sit at the cap of 901 cells a side and are larger than the picture;
    //   each level is then made band by band of grid rows straight into its plane, without grid-sized memory;
    // - grids otherwise (large pictures): only the three grids are kept. They are splatted from rows made on the
    //   fly (Y0 from the pixels, Y1 and Y2 through the grids already made) and the last pass forms the levels
    //   again row by row.
    clearCache();
    NW_Timer pyramidTimer;
    pyramidTimer.startTimer();
    auto lumaSegment = [&](size_t j, size_t i0, size_t i1, float* out) {
        const float* s = src + j * w * 4;
        lumaRun(s + 4 * i0, out, i1 - i0);
    };
    uint64_t gridCells = 0;
    for (int k = 1; k < 4; ++k) gridCells += bilateralGridReachedCells(int(w), int(h), spatial[k], range[k]);
    const int forced = OVDetailsLevelsForTesting.load();
    // Y0, Y1, Y2, Y3 in one block from the heap: on a preview it is the size of the previous render's and is
    // served from memory that render freed, without fresh pages to fault in and zero on every slider move.
    std::unique_ptr<float, FreeBlock> levelBlock;
    float* luma = nullptr;
    float* planes[3] = {nullptr, nullptr, nullptr};  // Y1, Y2, Y3
    if (forced == 1 || (forced == 0 && 3 * uint64_t(w) * uint64_t(h) <= gridCells)) {
        if (w * h <= SIZE_MAX / sizeof(float) / 4)
            levelBlock.reset(static_cast<float*>(edgescratch::acquireForCaller(4 * w * h * sizeof(float))));
        if (levelBlock) {
            luma = levelBlock.get();
            for (size_t k = 0; k < 3; ++k) planes[k] = luma + (k + 1) * w * h;
        }
    }
    GridPtr grids[3];
    std::vector<BilateralGridSlicer> slicers;
    bool ok = true;
    if (!planes[2]) {
        slicers.reserve(3);
        for (size_t k = 1; k < 4 && ok; ++k) {
            grids[k - 1].reset(dt_bilateral_init(int(w), int(h), spatial[k], range[k]));
            dt_bilateral_t* g = grids[k - 1].get();
            if (!g) {
                ok = false;
                break;
            }
            // Level k - 1, pixels [i0, i1) of row j: the luma, then the slices of the levels made so far.
            bilateralGridSplatRows(g, [&](size_t j, size_t i0, size_t i1, float* out) {
                lumaSegment(j, i0, i1, out);
                for (const BilateralGridSlicer& below : slicers) below.segment(j, i0, i1, out, out);
            });
            bilateralGridBlurSplatted(g);
            slicers.emplace_back(g, -1.0f);
        }
    }
    if (!ok) {
        pyramidTimer.stopTimer();
        OVLogTrace("split_color_image_to_gray_details: %.3f ms", pyramidTimer.timeElapsedInMilliseconds());
        OVLog("OVDetailsEffect: no memory for the %zux%zu brightness grids; image left unchanged", w, h);
        copyColour(src, dst, w, h);
        return;
    }

    // The edge mask reaches 6 rows around a pixel (a blur of sigma 5 and a 3 x 3 gradient).
    // Without the Y0 plane the band's luma rows are made for it (those of its halo kept aside first when the
    // pixels are replaced in place).
    const fx::BandHalos lumaRows(w, h, 6, src == dst && !luma, [&](size_t y, float* out) {
        const float* s = src + y * w * 4;
        lumaRun(s, out, w);
    });
    const float gO[3] = {4.0f * globalSmall, 4.0f * globalMedium, 4.0f * globalLarge};
    const float gS[3] = {4.0f * shadowsSmall, 4.0f * shadowsMedium, 4.0f * shadowsLarge};
    const float gH[3] = {4.0f * highlightsSmall, 4.0f * highlightsMedium, 4.0f * highlightsLarge};
    std::atomic<bool> failed{false};
    const size_t bandPlane = (fx::bandRows() + 2 * 6) * w;
    fx::BandScratch scratch(2 * bandPlane + 3 * w);
    auto band = [&](size_t y0, size_t y1) {
        const size_t e0 = lumaRows.first(y0), rows = lumaRows.last(y1) - e0;
        const fx::BandScratch::Lease lease = scratch.take();
        float* scratchBlock = lease.get();
        if (!scratchBlock) {
            failed = true;
            copyColour(src + y0 * w * 4, dst + y0 * w * 4, w, y1 - y0);
            return;
        }
        float* mask = scratchBlock + bandPlane;
        float* Y1s = mask + bandPlane;  // the levels' rows when they are formed here
        float* Y2s = Y1s + w;
        float* Y3s = Y2s + w;
        const float* lumaBand = scratchBlock;
        if (luma) lumaBand = luma + e0 * w;
        else lumaRows.fill(y0, y1, scratchBlock);
        NWFX_MakeEdgesMaskPlanarF(lumaBand, mask, w, rows, maskAmount);
        fx::fillMaskPicture(alternate, mask + (y0 - e0) * w, w, h, y0, y1);
        for (size_t y = y0; y < y1; ++y) {
            const float* s = src + y * w * 4;
            const float* l0 = lumaBand + (y - e0) * w;
            const float* mr = mask + (y - e0) * w;
            float* d = dst + y * w * 4;
            const float* Y1r = Y1s;
            const float* Y2r = Y2s;
            const float* Y3r = Y3s;
            if (planes[2]) {
                Y1r = planes[0] + y * w;
                Y2r = planes[1] + y * w;
                Y3r = planes[2] + y * w;
            } else {
                slicers[0].row(y, l0, Y1s);
                slicers[1].row(y, Y1s, Y2s);
                slicers[2].row(y, Y2s, Y3s);
            }
            for (size_t x = combineFour(s, d, w, l0, Y1r, Y2r, Y3r, mr, gO, gS, gH); x < w; ++x) {
                const float Y0 = l0[x];
                const float Y1 = Y1r[x], Y2 = Y2r[x], Y3 = Y3r[x];
                const float p = fx::clamp01(3.0f * (Y3 - 0.5f) + 0.5f);
                const float g1 = gO[0] * (gS[0] + (gH[0] - gS[0]) * p);
                const float g2 = gO[1] * (gS[1] + (gH[1] - gS[1]) * p);
                const float g3 = gO[2] * (gS[2] + (gH[2] - gS[2]) * p);
                const float L = Y3 + g1 * (Y0 - Y1) + g2 * (Y1 - Y2) + g3 * (Y2 - Y3);
                const float Lm = Y0 + (L - Y0) * mr[x];
                const float ratio = (std::max(Lm, 0.0f) + 0.001f) / (std::max(Y0, 0.0f) + 0.001f);
                d[4 * x + 1] = s[4 * x + 1] * ratio;
                d[4 * x + 2] = s[4 * x + 2] * ratio;
                d[4 * x + 3] = s[4 * x + 3] * ratio;
            }
        }
    };
    // With the planes, a band runs as soon as its rows are final on every level and the Y0 rows its mask reads
    // are made (the levels read neither the pixels nor the mask), while the other rows are still being made;
    // bands left over run after them. rowsLeft counts both kinds of rows a band still waits for.
    const size_t bandRows = fx::bandRows(h), bands = (h + bandRows - 1) / bandRows;
    std::unique_ptr<std::atomic<size_t>[]> rowsLeft(new std::atomic<size_t>[bands]);
    std::unique_ptr<std::atomic<bool>[]> bandDone(new std::atomic<bool>[bands]);
    for (size_t k = 0; k < bands; ++k) {
        const size_t y0 = k * bandRows, y1 = std::min(h, y0 + bandRows);
        rowsLeft[k] = (y1 - y0) + (lumaRows.last(y1) - lumaRows.first(y0));
        bandDone[k] = false;
    }
    // Rows [j0, j1) done; the bands whose rows [first(y0), last(y1)) they meet count them off.
    auto rowsMade = [&](size_t j0, size_t j1, auto first, auto last) {
        for (size_t k = 0; k < bands; ++k) {
            const size_t y0 = k * bandRows, y1 = std::min(h, y0 + bandRows);
            const size_t a = std::max(j0, first(y0)), z = std::min(j1, last(y1));
            if (a >= z || rowsLeft[k].fetch_sub(z - a) != z - a) continue;
            tbb::this_task_arena::isolate([&] { band(y0, y1); });
            bandDone[k] = true;
        }
    };
    if (planes[2]) {
        // Y0 once, row range by row range, for the levels and the band pass (which reads its rows where they are).
        BilateralGridBandScratch gridScratch;
        bilateralGridGrayBandsLevels(
            luma, planes, 3, int(w), int(h), spatial + 1, range + 1, &gridScratch,
            [&](size_t j0, size_t j1) {
                rowsMade(
                    j0, j1, [](size_t y) { return y; }, [](size_t y) { return y; });
            },
            [&](size_t j0, size_t j1) {
                for (size_t y = j0; y < j1; ++y) lumaSegment(y, 0, w, luma + y * w);
                rowsMade(
                    j0, j1, [&](size_t y) { return lumaRows.first(y); }, [&](size_t y) { return lumaRows.last(y); });
            });
    }
    pyramidTimer.stopTimer();
    OVLogTrace("split_color_image_to_gray_details: %.3f ms", pyramidTimer.timeElapsedInMilliseconds());
    fx::forEachBand(h, [&](size_t y0, size_t y1) {
        if (!bandDone[y0 / bandRows]) band(y0, y1);
    });
    if (failed) OVLog("OVDetailsEffect: no memory for some %zu-pixel-wide bands; they were left unchanged", w);
}

}  // namespace ov
