// The vignette effect: slider maps, the shape's outline and row spans, the soft mask and the per-pixel blend.
#include "effects/Vignette.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <immintrin.h>

#include "effects/EffectSupport.h"
#include "filters/boxblur.h"
#include "filters/exposure.h"
#include "foundation/OVLog.h"
#include "foundation/OVWideLanes.h"
#include "vimage/WidePixels.h"

namespace ov {

namespace {

using fx::truncatedInt;

constexpr int32_t kEmptyRow = INT32_MIN;
// Shapes beyond these counts only come from values far outside the sliders' ranges.
constexpr int64_t kMaxSamples = int64_t(1) << 24;
constexpr int64_t kMaxRows = int64_t(1) << 25;
constexpr int64_t kMaxBlur = int64_t(1) << 24;

struct Point {
    double x, y;
};

int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// Table position of a value scaled by 65535, as the exposure curve takes it (truncated, 0..65534, NaN to 0),
// without branches.
inline size_t curveIndex(float scaled) { return size_t(int(std::max(0.0f, std::min(scaled, 65534.0f)))); }

// apply_exposure(x, gain, 0.9, 0.5), whose gain here changes from pixel to pixel, with the curve's two tables
// copied out once through the plain lookups (same index rule) and the last step folded into the forward table:
// the same steps in the same single precision, inlined.
class DarkeningCurve {
public:
    static const DarkeningCurve& shared() {
        static const DarkeningCurve curve;
        return curve;
    }
    static size_t position(float x) { return curveIndex(((x - 0.5f) * 0.9f + 0.5f) * 65535.0f); }
    float atPosition(size_t i, float gain) const { return result_[curveIndex(gain * inverse_[i] * 65535.0f)]; }
    float operator()(float x, float gain) const { return atPosition(position(x), gain); }
    const float* inverseTable() const { return inverse_.data(); }
    const float* resultTable() const { return result_.data(); }
    // atPosition(i, 1) for every position: the curve where the mask weighs nothing (gain 1 - 0).
    const float* unitGainTable() const { return unitGain_.data(); }

private:
    DarkeningCurve() : result_(65535), inverse_(65535), unitGain_(65535) {
        // (i + 0.5) / 65535 lands on table position i exactly.
        for (size_t i = 0; i < 65535; ++i) {
            const float at = (float(i) + 0.5f) / 65535.0f;
            const float v = (pixel_value_from_exposureS(at) - 0.5f) / 0.9f + 0.5f;
            result_[i] = v < 0.0f ? 0.0f : (v < 1.0f ? v : 1.0f);
            inverse_[i] = exposure_from_pixel_valueS(at);
        }
        for (size_t i = 0; i < 65535; ++i) unitGain_[i] = atPosition(i, 1.0f);
    }
    std::vector<float> result_, inverse_, unitGain_;
};

}  // namespace

OVVignetteSettings OVVignetteMap(float amount, float size, float roundness, float feather, float luminosity) {
    OVVignetteSettings s;
    const float a = amount / 100.0f;
    s.P = a * a * a;
    if (s.P < 0.0f) s.P = 0.45f * s.P;
    const float x = size / 100.0f;
    s.S = x <= 0.5f ? 0.5f * x + 0.25f : 0.6f * (x - 0.5f) + 0.5f;
    s.R = roundness / 100.0f;
    const float t = (feather + 100.0f) * 0.005f;
    s.F = t <= 0.5f ? 1.76f * t + 0.05f : 1.14f * (t - 0.5f) + 0.93f;
    s.L = luminosity * 0.008f;
    return s;
}

OVVignetteFrame OVVignetteFrame::make(size_t width, size_t height, double pictureWidth, double pictureHeight,
                                      double cropX, double cropY, double cropWidth, double cropHeight) {
    OVVignetteFrame f;
    f.width = int64_t(width);
    f.height = int64_t(height);
    const bool usable = std::isfinite(pictureWidth) && std::isfinite(pictureHeight) && std::isfinite(cropX) &&
                        std::isfinite(cropY) && std::isfinite(cropWidth) && std::isfinite(cropHeight) &&
                        pictureWidth > 0 && pictureHeight > 0 && cropWidth > 0 && cropHeight > 0;
    if (usable) {
        f.pictureWidth = pictureWidth;
        f.pictureHeight = pictureHeight;
        f.cropX = cropX;
        f.cropY = cropY;
        f.cropWidth = cropWidth;
        f.cropHeight = cropHeight;
    } else {
        f.pictureWidth = f.cropWidth = double(width);
        f.pictureHeight = f.cropHeight = double(height);
    }
    return f;
}

OVVignetteFrame OVVignetteFrame::make(size_t width, size_t height, const OVPreprocessor* preprocessor) {
    if (!preprocessor) return make(width, height, 0, 0, 0, 0, 0, 0);
    const OVSize size = preprocessor->originalSize();
    const OVRect crop = preprocessor->cropRect();
    return make(width, height, size.width, size.height, crop.origin.x, crop.origin.y, crop.size.width,
                crop.size.height);
}

float OVVignetteFrame::scale() const { return cropWidth > 0 ? float(double(width) / cropWidth) : 1.0f; }

std::vector<OVVignetteSpan> OVVignetteSpanTable(const OVVignetteFrame& frame, float size, float roundness, double vx,
                                                double vy) {
    const float k = frame.scale();
    const int64_t Wk = truncatedInt(frame.pictureWidth * double(k)), Hk = truncatedInt(frame.pictureHeight * double(k));
    const int64_t hw = Wk / 2, hh = Hk / 2;

    // Outline of the upper-left quarter: a cubic Bezier curve from (a, d) to (b, c).
    const double S = size, R = roundness;
    const double m = double(std::min(Wk, Hk)) / 10.0;
    const double e = 0.5 * m * (1.0 - 2.0 * S);
    const double q = S + 0.5;
    double a, b, c, d;
    if (R > 0.0) {
        const double avg = double(hw + hh) / 2.0;
        a = double(hw) + q * ((double(hw) - avg) * R + e * (1.0 - R) - double(hw));
        c = double(hh) + q * ((double(hh) - avg) * R + e * (1.0 - R) - double(hh));
        b = double(hw);
        d = double(hh);
    } else {
        a = (double(hw) + q * (e - double(hw))) * (1.0 + R) - R * e;
        c = (double(hh) + q * (e - double(hh))) * (1.0 + R) - R * e;
        b = double(hw) * (1.0 + R) - R * m;
        d = double(hh) * (1.0 + R) - R * m;
    }
    // Fewer than one sample (a picture a few pixels in size) leaves no shape at all.
    const double extent = d - c;
    if (!(extent >= 1.0) || extent >= double(kMaxSamples) || !std::isfinite(a) || !std::isfinite(b)) return {};
    const int64_t n = int64_t(extent);
    const double kappa = double(0.55f);
    const Point p0{a, d}, p1{a, d - kappa * (d - c)}, p2{b - kappa * (b - a), c}, p3{b, c};
    std::vector<Point> points(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / double(n), u = 1.0 - t;
        const double w0 = u * u * u, w1 = 3.0 * u * u * t, w2 = 3.0 * u * t * t, w3 = t * t * t;
        points[size_t(i)] = {w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                             w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
    }
    std::stable_sort(points.begin(), points.end(), [](const Point& l, const Point& r) { return l.y < r.y; });
    const double ymin = points.front().y;
    const int64_t rows = 2 * (hh - truncatedInt(ymin));
    if (rows <= 0 || rows > kMaxRows) return {};

    const int64_t ox = truncatedInt(((0.5 - vx) * frame.pictureWidth + frame.cropX) * double(k));
    const int64_t oy = truncatedInt(((0.5 - vy) * frame.pictureHeight + frame.cropY) * double(k));
    std::vector<OVVignetteSpan> table(size_t(rows), OVVignetteSpan{0, 0, kEmptyRow});
    // One point after another: several points can fall into one row, and the last one written keeps it.
    for (const Point& pt : points) {
        const float x = float(pt.x), y = float(pt.y);
        const int64_t i = truncatedInt(double(y) - ymin);
        if (i < 0 || i >= rows) continue;
        const int32_t x0 = int32_t(truncatedInt(double(x - float(ox))));
        const int32_t x1 = int32_t(truncatedInt(double(float(Wk) - x - float(ox))));
        table[size_t(i)] = {x0, x1, int32_t(truncatedInt(double(y - float(oy))))};
        table[size_t(rows - 1 - i)] = {x0, x1, int32_t(truncatedInt(double(float(Hk - 1) - y - float(oy))))};
    }
    if (table[0].y == kEmptyRow) return {};
    const int64_t y0 = table[0].y;
    for (int64_t i = 1; i < rows; ++i) {
        OVVignetteSpan& entry = table[size_t(i)];
        const OVVignetteSpan& previous = table[size_t(i - 1)];
        if (entry.y == kEmptyRow && previous.y != kEmptyRow) {
            entry.x0 = previous.x0;
            entry.x1 = previous.x1;
        }
        entry.y = int32_t(std::clamp<int64_t>(y0 + i, INT32_MIN + 1, INT32_MAX));
    }
    return table;
}

OVVignetteMask::OVVignetteMask(const OVVignetteFrame& frame, const std::vector<OVVignetteSpan>& spans, float feather,
                               size_t budget) {
    const float k = frame.scale();
    blur_ = std::clamp<int64_t>(truncatedInt(double(k) * (double(feather) * (frame.pictureWidth / 10.0)), 0, kMaxBlur),
                                0, kMaxBlur);
    pad_ = 2 * blur_;
    fullWidth_ = frame.width + 4 * blur_;
    fullHeight_ = frame.height + 4 * blur_;
    if (frame.width <= 0 || frame.height <= 0) return;
    // The coarsest step that keeps the buffer within the budget (never below what an export needs at step 1).
    const double limit = std::max(double(budget), 4.0 * double(frame.width) * double(frame.height));
    step_ = 1;
    while (double(ceilDiv(fullWidth_, step_)) * double(ceilDiv(fullHeight_, step_)) > limit) ++step_;
    width_ = ceilDiv(fullWidth_, step_);
    height_ = ceilDiv(fullHeight_, step_);
    if (width_ > INT_MAX || height_ > INT_MAX) return;
    if (step_ == 1) buildFine(frame, spans);
    else buildCoarse(spans);
}

// At full resolution only the input and the margin the blurs need are made. Each blur reads its radius around what it must get
// right, so working outwards from the input: the last blur is needed on the input widened by its radius B, the
// second on that widened by B / 2, the first on that widened by B / 4. A box mean that lies its radius inside the
// region it is run over does not see how the region's edge is extended, so running each blur over just that
// region gives the same bytes as running all three over the whole padded buffer (whose padding, 2B, is wider
// than the three radii together).
void OVVignetteMask::buildFine(const OVVignetteFrame& frame, const std::vector<OVVignetteSpan>& spans) {
    const int64_t b1 = blur_ / 4, b2 = blur_ / 2, b3 = blur_, m1 = b1 + b2 + b3;
    const int64_t bw = frame.width + 2 * m1, bh = frame.height + 2 * m1;
    if (bw > INT_MAX || bh > INT_MAX) return;
    const size_t bytes = size_t(bw) * size_t(bh);
    // Not cleared: every byte read is written first.
    OVAlignedPtr<uint8_t> first = OVAlignedAlloc<uint8_t>(bytes), second = OVAlignedAlloc<uint8_t>(bytes);
    if (!first || !second) {
        OVLog("OVVignetteEffect: no memory for a %lldx%lld mask", (long long)bw, (long long)bh);
        return;
    }
    // The buffer's rows run bottom-up like the spans' (buffer row = span row + m1); 255 outside the spans.
    uint8_t* a = first.get();
    const OVVignetteSpan* table = spans.data();
    // One run of zeros a row; entries naming a row that already has one (only where row numbers reach the ends of
    // their range) add theirs afterwards.
    std::vector<std::pair<int64_t, int64_t>> zeros(size_t(bh), {0, 0}), extra;
    std::vector<int64_t> extraRows;
    for (size_t i = 0; i < spans.size(); ++i) {
        const int64_t row = int64_t(table[i].y) + m1;
        if (row < 0 || row >= bh) continue;
        const std::pair<int64_t, int64_t> run{std::max<int64_t>(0, int64_t(table[i].x0) + m1),
                                              std::min<int64_t>(int64_t(table[i].x1) + m1, bw)};
        if (run.first >= run.second) continue;
        if (zeros[size_t(row)].first < zeros[size_t(row)].second) {
            extra.push_back(run);
            extraRows.push_back(row);
        } else {
            zeros[size_t(row)] = run;
        }
    }
    fx::forEachRow(size_t(bh), [&](size_t y) {
        uint8_t* row = a + y * size_t(bw);
        const auto [lo, hi] = zeros[y];
        if (lo < hi) {
            std::memset(row, 255, size_t(lo));
            std::memset(row + lo, 0, size_t(hi - lo));
            std::memset(row + hi, 255, size_t(bw - hi));
        } else {
            std::memset(row, 255, size_t(bw));
        }
    });
    for (size_t i = 0; i < extra.size(); ++i)
        std::memset(a + size_t(extraRows[i]) * size_t(bw) + size_t(extra[i].first), 0,
                    size_t(extra[i].second - extra[i].first));

    const int W = int(bw), H = int(bh);
    std::vector<int> scratch(static_cast<size_t>(bw));
    auto at = [&](const OVAlignedPtr<uint8_t>& p, int64_t margin) {
        return p.get() + size_t(margin) * size_t(bw) + size_t(margin);
    };
    fast_blur(first.get(), second.get(), W, H, W, W, 1, 1, int(b1), int(b1), scratch.data());
    fast_blur(at(second, b1), at(first, b1), W - 2 * int(b1), H - 2 * int(b1), W, W, 1, 1, int(b2), int(b2),
              scratch.data());
    const int64_t o3 = b1 + b2;
    fast_blur(at(first, o3), at(second, o3), W - 2 * int(o3), H - 2 * int(o3), W, W, 1, 1, int(b3), int(b3),
              scratch.data());
    // The result stays where the last blur wrote it: input row y (from the top) is buffer row bh - 1 - m1 - y,
    // from column m1.
    bytes_ = std::move(second);
    width_ = bw;
    height_ = bh;
    origin_ = size_t(bh - 1 - m1) * size_t(bw) + size_t(m1);
}

// The whole padded mask at a coarser step, blurred with the radii divided by the step.
void OVVignetteMask::buildCoarse(const std::vector<OVVignetteSpan>& spans) {
    const size_t bytes = size_t(width_) * size_t(height_);
    OVAlignedPtr<uint8_t> first = OVAlignedAlloc<uint8_t>(bytes), second = OVAlignedAlloc<uint8_t>(bytes);
    if (!first || !second) {
        OVLog("OVVignetteEffect: no memory for a %lldx%lld mask", (long long)width_, (long long)height_);
        return;
    }
    std::memset(first.get(), 255, bytes);

    // Spans to rows of zeros. A coarse cell takes the value of the full-resolution pixel at its centre.
    const int64_t off = (step_ - 1) / 2;
    fx::forEachRow(spans.size(), [&](size_t i) {
        const OVVignetteSpan& span = spans[i];
        const int64_t row = int64_t(span.y) + pad_;
        if (row < 0 || row >= fullHeight_ || (row - off) % step_ != 0) return;
        const int64_t lo = std::max<int64_t>(0, int64_t(span.x0) + pad_);
        const int64_t hi = std::min<int64_t>(int64_t(span.x1) + pad_, fullWidth_);
        if (hi <= 0 || lo >= fullWidth_) return;
        const int64_t from = std::max<int64_t>(0, ceilDiv(lo - off, step_));
        const int64_t to = std::min(width_, ceilDiv(hi - off, step_));
        if (from < to)
            std::fill(first.get() + (row - off) / step_ * width_ + from,
                      first.get() + (row - off) / step_ * width_ + to, uint8_t(0));
    });

    const int w = int(width_), h = int(height_);
    std::vector<int> scratch(static_cast<size_t>(width_));
    const int b = int(blur_ / step_);
    fast_blur(first.get(), second.get(), w, h, w, w, 1, 1, (int(blur_) / 4) / int(step_), (int(blur_) / 4) / int(step_),
              scratch.data());
    fast_blur(second.get(), first.get(), w, h, w, w, 1, 1, (int(blur_) / 2) / int(step_), (int(blur_) / 2) / int(step_),
              scratch.data());
    fast_blur(first.get(), second.get(), w, h, w, w, 1, 1, b, b, scratch.data());
    bytes_ = std::move(second);
}

float OVVignetteMask::at(int64_t x, int64_t y) const {
    if (!bytes_) return 255.0f;
    if (step_ == 1) return float(byteAt(x, y));
    const int64_t off = (step_ - 1) / 2;
    const double u = double(pad_ + x - off) / double(step_);
    const double v = double(fullHeight_ - 1 - pad_ - y - off) / double(step_);
    const int64_t u0 = std::clamp<int64_t>(int64_t(std::floor(u)), 0, width_ - 1);
    const int64_t v0 = std::clamp<int64_t>(int64_t(std::floor(v)), 0, height_ - 1);
    const int64_t u1 = std::min(u0 + 1, width_ - 1), v1 = std::min(v0 + 1, height_ - 1);
    const double fu = std::clamp(u - double(u0), 0.0, 1.0), fv = std::clamp(v - double(v0), 0.0, 1.0);
    auto px = [&](int64_t cx, int64_t cy) { return double(bytes_[size_t(cy) * size_t(width_) + size_t(cx)]); };
    const double top = px(u0, v0) + (px(u1, v0) - px(u0, v0)) * fu;
    const double bottom = px(u0, v1) + (px(u1, v1) - px(u0, v1)) * fu;
    return float(top + (bottom - top) * fv);
}

void OVVignetteEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    *notifyParent = fx::isOffDefault(*this, kAmount) || fx::parameterIndex(*this, parameter) == kAmount;
}

namespace {

// What every pixel of one render shares.
struct Blend {
    float absP;
    bool darken;  // the exposure curve with gain 1 - v (amount below 0), else a screen with v
    bool spot;  // the centre brightened
    float twiceL;  // 2 L
    double cx, spotScale;
    const DarkeningCurve* curve;
    bool unitGain;  // a zero byte gives the gain exactly 1 (|P| finite), so its pixels need one table lookup

    // The weight v of a mask byte: byte / 255 x |P|.
    float weight(int byte) const { return float(byte) * (1.0f / 255.0f) * absP; }

    // One pixel; dxScaled and dyScaled are its distances to the centre over the spot's radius.
    void pixel(const float* src, float* dst, float v, double dxScaled, double dyScaled) const {
        float c[3];
        for (size_t i = 0; i < 3; ++i) c[i] = fx::clamp01(src[1 + i]);
        if (spot) {
            const double dist = 0.35 * std::sqrt(dxScaled * dxScaled + dyScaled * dyScaled);
            const float g = 0.5f + twiceL * (dist > 1.0 ? 0.0f : float(1.0 - dist));
            for (float& c0 : c) {
                const float o = c0 < 0.5f ? 2.0f * c0 * g : 1.0f - 2.0f * (1.0f - c0) * (1.0f - g);
                c0 = fx::clamp01(c0 + (o - c0) * absP);
            }
        }
        const float alpha = src[0];
        if (darken) {
            for (size_t i = 0; i < 3; ++i) dst[1 + i] = (*curve)(c[i], 1.0f - v);
        } else {
            for (size_t i = 0; i < 3; ++i) dst[1 + i] = float(1.0 - (1.0 - double(c[i])) * (1.0 - double(v)));
        }
        dst[0] = alpha;
    }
};

// Pixels [x0, x1) of one row, one after another.
void blendPixels(const Blend& b, const float* src, float* dst, const uint8_t* bytes, size_t x0, size_t x1, double dy) {
    for (size_t x = x0; x < x1; ++x)
        b.pixel(src + 4 * x, dst + 4 * x, b.weight(bytes[x]), (b.cx - double(x)) * b.spotScale, dy);
}

// fx::clamp01 lane by lane: max(v, 0) keeps v unless 0 > v (NaN and -0 pass), then min with 1 the same way.
OV_WIDE_INLINE __m256 unitWide(__m256 v) {
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
}

// curveIndex lane by lane: min(scaled, 65534) keeps a NaN, max(., 0) turns it into 0, then truncation.
OV_WIDE_INLINE __m256i curveIndexWide(__m256 scaled) {
    return _mm256_cvttps_epi32(_mm256_max_ps(_mm256_min_ps(_mm256_set1_ps(65534.0f), scaled), _mm256_setzero_ps()));
}

// float(1 - (1 - c)(1 - v)) in double precision, four lanes.
OV_WIDE_INLINE __m128 screenWide(__m128 c, __m128 v) {
    const __m256d one = _mm256_set1_pd(1.0);
    return _mm256_cvtpd_ps(_mm256_sub_pd(one, _mm256_mul_pd(_mm256_sub_pd(one, _mm256_cvtps_pd(c)),
                                                            _mm256_sub_pd(one, _mm256_cvtps_pd(v)))));
}

// One colour of eight pixels: the clamp, then the brightened centre with the pixels' spot values g; Blend::pixel
// lane by lane.
OV_WIDE_INLINE __m256 spotColourWide(const Blend& b, __m256 s, __m256 g) {
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f), two = _mm256_set1_ps(2.0f);
    __m256 c = unitWide(s);
    if (b.spot) {
        const __m256 low = _mm256_mul_ps(_mm256_mul_ps(two, c), g);
        const __m256 high =
            _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(two, _mm256_sub_ps(one, c)), _mm256_sub_ps(one, g)));
        const __m256 o = _mm256_blendv_ps(high, low, _mm256_cmp_ps(c, half, _CMP_LT_OQ));
        c = unitWide(_mm256_add_ps(c, _mm256_mul_ps(_mm256_sub_ps(o, c), _mm256_set1_ps(b.absP))));
    }
    return c;
}

// The screen with v of eight colours.
OV_WIDE_INLINE __m256 screenEightWide(__m256 c, __m256 v) {
    return _mm256_set_m128(screenWide(_mm256_extractf128_ps(c, 1), _mm256_extractf128_ps(v, 1)),
                           screenWide(_mm256_castps256_ps128(c), _mm256_castps256_ps128(v)));
}

// The darkening curve's table position of eight colours.
OV_WIDE_INLINE __m256i curvePositionWide(__m256 c) {
    const __m256 half = _mm256_set1_ps(0.5f);
    return curveIndexWide(_mm256_mul_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(c, half), _mm256_set1_ps(0.9f)), half), _mm256_set1_ps(65535.0f)));
}

// The result table's position for gain 1 - v, from the inverse-table values e at the colours' positions.
OV_WIDE_INLINE __m256i resultPositionWide(__m256 v, __m256 e) {
    return curveIndexWide(
        _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), v), e), _mm256_set1_ps(65535.0f)));
}

// The weights v of eight mask bytes (in the order of splitPixels), and whether all eight are 0 with the curve at
// gain 1 a single lookup (the inside of the shape).
OV_WIDE_INLINE __m256 weightsWide(const Blend& b, const uint8_t* bytes, bool* plain) {
    const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    *plain = b.darken && b.unitGain && _mm_cvtsi128_si64(packed) == 0;
    return _mm256_permutevar8x32_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(packed)),
                                                                _mm256_set1_ps(1.0f / 255.0f)),
                                                  _mm256_set1_ps(b.absP)),
                                    _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// The spot values g of the eight pixels from x on (in the order of splitPixels); 0.5 without the spot.
OV_WIDE_INLINE __m256 spotWide(const Blend& b, size_t x, double dy) {
    if (!b.spot) return _mm256_set1_ps(0.5f);
    const __m256d dy2 = _mm256_set1_pd(dy * dy), cx = _mm256_set1_pd(b.cx), scale = _mm256_set1_pd(b.spotScale);
    __m128 gh[2];
    for (int k = 0; k < 2; ++k) {
        const double x0 = double(x + 4 * size_t(k));
        const __m256d px = _mm256_setr_pd(x0, x0 + 1.0, x0 + 2.0, x0 + 3.0);
        const __m256d dx = _mm256_mul_pd(_mm256_sub_pd(cx, px), scale);
        const __m256d dist =
            _mm256_mul_pd(_mm256_set1_pd(0.35), _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), dy2)));
        const __m256d t = _mm256_blendv_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), dist), _mm256_setzero_pd(),
                                           _mm256_cmp_pd(dist, _mm256_set1_pd(1.0), _CMP_GT_OQ));
        gh[k] = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(_mm_set1_ps(b.twiceL), _mm256_cvtpd_ps(t)));
    }
    return _mm256_permutevar8x32_ps(_mm256_set_m128(gh[1], gh[0]), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// Eight pixels at a time where the processor has 256-bit registers: the pixels split into one register a lane
// (A, R, G, B; pixels in the order 0 2 4 6 1 3 5 7, the per-pixel weights permuted to match), each colour worked
// eight pixels at once, then joined again with A from the source. Every lane takes the same single- or
// double-precision steps as Blend::pixel, so the results are identical. The darkening curve's two table lookups
// depend one on the other, so a run of pixels goes in three sweeps: every colour's first table position, then
// the first lookups, then the second ones; the lookups of one sweep do not wait for each other. Returns the
// pixels done.
OV_WIDE size_t blendPixelsWide(const Blend& b, const float* src, float* dst, const uint8_t* bytes, size_t w,
                               double dy) {
    const size_t done = w / 8 * 8;
    if (!b.darken) {
        for (size_t x = 0; x < done; x += 8) {
            bool plain;
            const __m256 v = weightsWide(b, bytes + x, &plain), g = spotWide(b, x, dy);
            __m256 A, R, G, B;
            widepixels::splitPixels(src + 4 * x, A, R, G, B);
            widepixels::joinPixels(dst + 4 * x, A, screenEightWide(spotColourWide(b, R, g), v),
                                   screenEightWide(spotColourWide(b, G, g), v),
                                   screenEightWide(spotColourWide(b, B, g), v));
        }
        return done;
    }
    constexpr size_t kGroups = 8;  // 64 pixels a run
    const float* unitGain = b.curve->unitGainTable();
    const float* inverse = b.curve->inverseTable();
    const float* result = b.curve->resultTable();
    for (size_t x0 = 0; x0 < done; x0 += 8 * kGroups) {
        const size_t n = std::min(kGroups, (done - x0) / 8);
        __m256i at[kGroups][3];
        __m256 v[kGroups], A[kGroups], out[kGroups][3];
        bool plain[kGroups];
        for (size_t k = 0; k < n; ++k) {
            const size_t x = x0 + 8 * k;
            v[k] = weightsWide(b, bytes + x, &plain[k]);
            const __m256 g = spotWide(b, x, dy);
            __m256 c[3];
            widepixels::splitPixels(src + 4 * x, A[k], c[0], c[1], c[2]);
            for (int i = 0; i < 3; ++i) at[k][i] = curvePositionWide(spotColourWide(b, c[i], g));
        }
        for (size_t k = 0; k < n; ++k) {
            if (plain[k]) {
                for (int i = 0; i < 3; ++i) out[k][i] = _mm256_i32gather_ps(unitGain, at[k][i], 4);
            } else {
                for (int i = 0; i < 3; ++i)
                    at[k][i] = resultPositionWide(v[k], _mm256_i32gather_ps(inverse, at[k][i], 4));
            }
        }
        for (size_t k = 0; k < n; ++k) {
            if (!plain[k])
                for (int i = 0; i < 3; ++i) out[k][i] = _mm256_i32gather_ps(result, at[k][i], 4);
            widepixels::joinPixels(dst + 4 * (x0 + 8 * k), A[k], out[k][0], out[k][1], out[k][2]);
        }
    }
    return done;
}

}  // namespace

std::shared_ptr<const OVVignetteMask> OVVignetteEffect::maskFor(const OVVignetteFrame& frame,
                                                                const OVVignetteSettings& s, double vx, double vy) {
    const MaskKey key{double(frame.width),
                      double(frame.height),
                      frame.pictureWidth,
                      frame.pictureHeight,
                      frame.cropX,
                      frame.cropY,
                      frame.cropWidth,
                      frame.cropHeight,
                      double(s.S),
                      double(s.R),
                      double(s.F),
                      vx,
                      vy};
    std::lock_guard<std::mutex> lock(maskMutex_);
    if (maskCache_ && maskKey_ == key) return maskCache_;
    auto mask = std::make_shared<const OVVignetteMask>(frame, OVVignetteSpanTable(frame, s.S, s.R, vx, vy), s.F);
    // Kept for the next render when small: previews re-render at one size with one shape while sliders move.
    // A full-size mask is not kept, so exports hold no extra memory after they end.
    const bool keep = mask->valid() && size_t(frame.width) * size_t(frame.height) <= kKeptMaskBytes;
    maskCache_ = keep ? mask : nullptr;
    maskKey_ = key;
    return mask;
}

std::unique_ptr<OVRowPass> OVVignetteEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                     const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return nullptr;
    const OVVignetteSettings s =
        OVVignetteMap(parameterValue(kAmount), parameterValue(kSize), parameterValue(kRoundness),
                      parameterValue(kFeather), parameterValue(kLuminosity));
    double vx = 0.5, vy = 0.5;
    if (auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(parameters().back())) {
        const std::vector<double> values = cell->values();
        if (values.size() >= 2) {
            vx = values[0];
            vy = values[1];
        }
    }
    const size_t w = size_t(input->imageWidth()), h = size_t(input->imageHeight());
    const OVVignetteFrame frame = OVVignetteFrame::make(w, h, preprocessor);

    Blend b;
    b.absP = std::fabs(s.P);
    b.darken = !(s.P > 0.0f);
    b.spot = s.L > 0.0f;
    b.twiceL = 2.0f * s.L;
    b.curve = &DarkeningCurve::shared();
    b.unitGain = std::isfinite(b.absP);
    // The centre spot, in input pixels; its radius follows the whole picture's width at the input's scale.
    const double k = double(frame.scale());
    b.cx = double(w) * (vx * frame.pictureWidth - frame.cropX) / frame.cropWidth;
    const double cy = double(h - 1) - double(h) * (vy * frame.pictureHeight - frame.cropY) / frame.cropHeight;
    b.spotScale = 1.0 / (0.5 * frame.pictureWidth * k * double(s.S));

    // At amount 0 the mask weighs nothing (every byte counts as 0); a mask that could not be made counts as 255
    // everywhere. A mask made at a coarser step (deep zoom) is read between its cells pixel by pixel.
    std::shared_ptr<const OVVignetteMask> mask;
    if (b.absP != 0.0f) mask = maskFor(frame, s, vx, vy);
    const bool coarse = mask && mask->valid() && mask->step() > 1;
    std::vector<uint8_t> flat(mask && !mask->valid() ? w : 0, uint8_t(255)), none(mask ? 0 : w, uint8_t(0));
    const bool wide = ov::OVWideLanes();

    return OVMakeRowPass([b, cy, w, coarse, wide, mask, flat = std::move(flat), none = std::move(none),
                          in = fx::PixelRows(*input), out = fx::PixelRows(*outputImage)](size_t y) {
        const float* src = in.row(y);
        float* dst = out.row(y);
        const double dy = (cy - double(y)) * b.spotScale;
        if (coarse) {
            for (size_t x = 0; x < w; ++x)
                b.pixel(src + 4 * x, dst + 4 * x, mask->at(int64_t(x), int64_t(y)) * (1.0f / 255.0f) * b.absP,
                        (b.cx - double(x)) * b.spotScale, dy);
            return;
        }
        const uint8_t* bytes = !mask ? none.data() : mask->valid() ? mask->row(int64_t(y)) : flat.data();
        const size_t done = wide ? blendPixelsWide(b, src, dst, bytes, w, dy) : 0;
        blendPixels(b, src, dst, bytes, done, w, dy);
    });
}

void OVVignetteEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                                    OVPreprocessor* preprocessor) {
    renderByRows(input, outputImage, thumbnail, preprocessor);
}

}  // namespace ov
