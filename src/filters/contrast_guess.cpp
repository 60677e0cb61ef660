// Contrast statistics and the automatic pro-contrast guess.
#include "filters/contrast_guess.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "filters/procontrast.h"
#include "filters/truncated_kernel.h"
#include "foundation/OVMathConstants.h"
#include "vimage/vimage.h"

namespace {

template <typename Fn>
void forEachRow(int height, Fn&& fn) {
    ov::vimage::forEachRowBand(static_cast<size_t>(height), ov::vimage::kNoFlags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) fn(y);
    });
}

}  // namespace

float getImageContrastFFFF(const float* data, int width, int height) {
    if (width < 1 || height < 1) return 0.0f;
    const size_t w = static_cast<size_t>(width);
    std::vector<float> rowSums(static_cast<size_t>(height), 0.0f);
    forEachRow(height, [&](size_t y) {
        const size_t up = y > 0 ? y - 1 : y;
        const size_t down = y + 1 < static_cast<size_t>(height) ? y + 1 : y;
        auto Y = [&](size_t row, size_t x) {
            const float* p = data + (row * w + x) * 4;
            return ov::OVLuma(p[1], p[2], p[3]);
        };
        float sum = 0.0f;
        for (size_t x = 0; x < w; ++x) {
            const size_t left = x > 0 ? x - 1 : x;
            const size_t right = x + 1 < w ? x + 1 : x;
            const float ul = Y(up, left), u = Y(up, x), ur = Y(up, right);
            const float l = Y(y, left), r = Y(y, right);
            const float ll = Y(down, left), d = Y(down, x), lr = Y(down, right);
            const float gx = (r + 0.5f * ur + 0.5f * lr) - (l + 0.5f * ul + 0.5f * ll);
            const float gy = (u + 0.5f * ul + 0.5f * ur) - (d + 0.5f * ll + 0.5f * lr);
            sum += gx * gx + gy * gy;
        }
        rowSums[y] = sum;
    });
    // Row sums are added in row order, so the figure does not depend on the threads.
    double total = 0.0;
    for (float s : rowSums) total += s;
    return std::sqrt(static_cast<float>(total / (static_cast<double>(width) * height)));
}

float getImageGlobalContrastFFFF(const float* data, int width, int height) {
    if (width < 1 || height < 1) return 0.0f;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    std::vector<float> grey(w * h), smooth(w * h);
    forEachRow(height, [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i)
            grey[i] = (data[4 * i + 1] + data[4 * i + 2] + data[4 * i + 3]) / 3.0f;
    });
    if (width / 2 > 0) truncated_kernel_bf_gray(grey.data(), smooth.data(), w, h, static_cast<float>(width / 2), 0.2f);
    else smooth = grey;  // a one-pixel-wide image has no spatial sigma; the filter would only refuse and copy

    // The 2 x 2 summary: each quarter's mean in R, G and B (A 0). A side of 1 gives an empty first half; both
    // halves then take the single row or column.
    auto half = [](size_t i, size_t n, size_t* lo, size_t* hi) {
        *lo = i * n / 2;
        *hi = std::min(n, (i + 1) * n / 2);
        if (*hi <= *lo) {
            *lo = std::min(*lo, n - 1);
            *hi = *lo + 1;
        }
    };
    float summary[2 * 2 * 4] = {};
    forEachRow(2, [&](size_t i) {
        size_t r0, r1;
        half(i, h, &r0, &r1);
        for (size_t j = 0; j < 2; ++j) {
            size_t c0, c1;
            half(j, w, &c0, &c1);
            float sum = 0.0f;
            for (size_t y = r0; y < r1; ++y)
                for (size_t x = c0; x < c1; ++x) sum += smooth[y * w + x];
            const float mean =
                static_cast<float>(static_cast<double>(sum) / static_cast<double>((r1 - r0) * (c1 - c0)));
            float* p = summary + (i * 2 + j) * 4;
            p[1] = p[2] = p[3] = mean;
        }
    });
    return getImageContrastFFFF(summary, 2, 2);
}

float getImageClampingRateFFFF(const float* data, int width, int height) {
    if (width < 1 || height < 1) return 0.0f;
    const size_t w = static_cast<size_t>(width);
    std::vector<long> rowCounts(static_cast<size_t>(height), 0);
    forEachRow(height, [&](size_t y) {
        long count = 0;
        for (size_t x = 0; x < w; ++x) {
            const float* p = data + (y * w + x) * 4;
            bool clipped = false;
            for (int c = 1; c < 4; ++c) clipped = clipped || p[c] <= 0.01f || p[c] >= 0.99f;
            count += clipped;
        }
        rowCounts[y] = count;
    });
    long total = 0;
    for (long c : rowCounts) total += c;
    return static_cast<float>(static_cast<double>(total) / (static_cast<double>(width) * height));
}

namespace {

// One sweep of an offset over t = 0, 0.05, ... (accumulated in single precision) while t <= 1 (the range
// sweep) or t < 1 (the search); both visit the same 20 values 0 to 0.95.
template <typename Fn>
void sweep(bool inclusive, Fn&& fn) {
    for (float t = 0.0f; inclusive ? t <= 1.0f : t < 1.0f; t += 0.05f) fn(t);
}

}  // namespace

ProContrastGuess makeGuess(const float* src, float* dst, int width, int height, ProContrastGuess start) {
    if (width < 1 || height < 1) return start;
    const size_t floats = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // Trials read a copy, so that a destination that is also the source cannot feed one trial into the next.
    std::vector<float> C(src, src + floats);
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    auto contrastOf = [&](float hA, float offH, float m, float offM, float s, float offS) {
        proContrast(C.data(), dst, w, h, hA, offH, m, offM, s, offS);
        return getImageContrastFFFF(dst, width, height);
    };

    float best = start.contrast;
    ProContrastGuess saved = start;

    // Highlights: amount 1, offset swept.
    ProContrastGuess work = start;
    work.h = 1.0f;
    work.offH = 0.0f;
    float cmax = 0.0f, cmin = 1.0f;
    sweep(true, [&](float t) {
        const float c = contrastOf(1.0f, t, work.m, work.offM, work.s, work.offS);
        cmax = std::max(cmax, c);
        cmin = std::min(cmin, c);
    });
    const float target1 = (cmax + cmin) / 2.0f;
    sweep(false, [&](float t) {
        const float c = contrastOf(1.0f, t, work.m, work.offM, work.s, work.offS);
        if (std::fabs(target1 - c) <= std::fabs(target1 - best)) {
            best = c;
            saved = work;
            saved.offH = t;
        }
    });
    work = saved;
    work.contrast = best;

    // Midtones: amount 1, offset swept, highlights as the first phase left them.
    work.m = 1.0f;
    work.offM = 0.0f;
    float cmax2 = 0.0f, cmin2 = 1.0f;
    sweep(true, [&](float t) {
        const float c = contrastOf(work.h, work.offH, 1.0f, t, work.s, work.offS);
        cmax2 = std::max(cmax2, c);
        cmin2 = std::min(cmin2, c);
    });
    const float target2 = 0.25f * (cmin2 + best) + 0.5f * cmax2;
    sweep(false, [&](float t) {
        const float c = contrastOf(work.h, work.offH, 1.0f, t, work.s, work.offS);
        if (std::fabs(target2 - c) <= std::fabs(target2 - best)) {
            best = c;
            saved = work;
            saved.offM = t;
        }
    });

    saved.contrast = best;
    return saved;
}
