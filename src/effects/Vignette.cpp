// The vignette effect: slider maps, the shape's outline and row spans, the soft mask and the per-pixel blend.
#include "effects/Vignette.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <optional>

#include "effects/DetailEffectsSupport.h"
#include "filters/boxblur.h"
#include "filters/exposure.h"
#include "foundation/OVLog.h"

namespace ov {

namespace {

using detailfx::truncatedInt;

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
// the same steps in the same single precision, inlined. tabulate() gives the whole function for one gain, as
// ExposureLookup does.
class DarkeningCurve {
public:
    static const DarkeningCurve& shared() {
        static const DarkeningCurve curve;
        return curve;
    }
    static size_t position(float x) { return curveIndex(((x - 0.5f) * 0.9f + 0.5f) * 65535.0f); }
    float atPosition(size_t i, float gain) const { return result_[curveIndex(gain * inverse_[i] * 65535.0f)]; }
    float operator()(float x, float gain) const { return atPosition(position(x), gain); }
    std::vector<float> tabulate(float gain) const {
        std::vector<float> t(65535);
        for (size_t i = 0; i < t.size(); ++i) t[i] = atPosition(i, gain);
        return t;
    }

private:
    DarkeningCurve() : result_(65535), inverse_(65535) {
        // (i + 0.5) / 65535 lands on table position i exactly.
        for (size_t i = 0; i < 65535; ++i) {
            const float at = (float(i) + 0.5f) / 65535.0f;
            const float v = (pixel_value_from_exposureS(at) - 0.5f) / 0.9f + 0.5f;
            result_[i] = v < 0.0f ? 0.0f : (v < 1.0f ? v : 1.0f);
            inverse_[i] = exposure_from_pixel_valueS(at);
        }
    }
    std::vector<float> result_, inverse_;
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
        points[size_t(i)] = {w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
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
    const size_t bytes = size_t(width_) * size_t(height_);
    std::vector<uint8_t> first, second;
    try {
        first.assign(bytes, 255);
        second.assign(bytes, 255);
    } catch (const std::bad_alloc&) {
        OVLog("OVVignetteEffect: no memory for a %lldx%lld mask", (long long)width_, (long long)height_);
        return;
    }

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
        if (from < to) std::fill(first.begin() + (row - off) / step_ * width_ + from,
                                 first.begin() + (row - off) / step_ * width_ + to, uint8_t(0));
    });

    const int w = int(width_), h = int(height_);
    std::vector<int> scratch(static_cast<size_t>(width_));
    const int b = int(blur_ / step_);
    fast_blur(first.data(), second.data(), w, h, w, w, 1, 1, (int(blur_) / 4) / int(step_), (int(blur_) / 4) / int(step_),
              scratch.data());
    fast_blur(second.data(), first.data(), w, h, w, w, 1, 1, (int(blur_) / 2) / int(step_), (int(blur_) / 2) / int(step_),
              scratch.data());
    fast_blur(first.data(), second.data(), w, h, w, w, 1, 1, b, b, scratch.data());
    bytes_ = std::move(second);
}

float OVVignetteMask::at(int64_t x, int64_t y) const {
    if (bytes_.empty()) return 255.0f;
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
    *notifyParent = detailfx::isOffDefault(*this, 0) || detailfx::parameterIndex(*this, parameter) == 0;
}

void OVVignetteEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                    const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return;
    const OVVignetteSettings s = OVVignetteMap(parameterValue(0), parameterValue(1), parameterValue(2),
                                               parameterValue(3), parameterValue(4));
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
    const float absP = std::fabs(s.P);

    // At amount 0 the mask weighs nothing: every value just passes through the exposure curve at gain 1.
    std::optional<OVVignetteMask> mask;
    if (absP != 0.0f) mask.emplace(frame, OVVignetteSpanTable(frame, s.S, s.R, vx, vy), s.F);
    // v of every mask byte, and the exposure curve tabulated for the two gains most pixels see: inside the shape
    // (byte 0) and far outside it (byte 255). Other bytes go through the curve with their own gain.
    const float kByte = 1.0f / 255.0f;
    float weight[256];
    for (int b = 0; b < 256; ++b) weight[b] = float(b) * kByte * absP;
    const DarkeningCurve& curve = DarkeningCurve::shared();
    const bool darken = !(s.P > 0.0f);
    std::vector<float> inside, outside;
    if (darken) inside = curve.tabulate(1.0f);
    if (darken && mask) outside = curve.tabulate(1.0f - weight[255]);

    // The centre spot, in input pixels; its radius follows the whole picture's width at the input's scale.
    const double k = double(frame.scale());
    const double cx = double(w) * (vx * frame.pictureWidth - frame.cropX) / frame.cropWidth;
    const double cy = double(h - 1) - double(h) * (vy * frame.pictureHeight - frame.cropY) / frame.cropHeight;
    const double spotScale = 1.0 / (0.5 * frame.pictureWidth * k * double(s.S));
    const bool spot = s.L > 0.0f;

    const fx::PixelRows in(*input), out(*outputImage);
    fx::forEachRow(h, [&](size_t y) {
        const float* src = in.row(y);
        float* dst = out.row(y);
        const uint8_t* bytes = mask && mask->valid() && mask->step() == 1 ? mask->row(int64_t(y)) : nullptr;
        const double dy = (cy - double(y)) * spotScale;
        for (size_t x = 0; x < w; ++x) {
            int byte = 0;
            float v = 0.0f;
            if (bytes) {
                byte = bytes[x];
                v = weight[byte];
            } else if (mask) {
                v = mask->at(int64_t(x), int64_t(y)) * kByte * absP;
                byte = v == 0.0f ? 0 : v == weight[255] ? 255 : 1;
            }
            float c[3];
            for (size_t i = 0; i < 3; ++i) c[i] = detailfx::unit(src[4 * x + 1 + i]);
            if (spot) {
                const double dx = (cx - double(x)) * spotScale;
                const double dist = 0.35 * std::sqrt(dx * dx + dy * dy);
                const float g = 0.5f + 2.0f * s.L * (dist > 1.0 ? 0.0f : float(1.0 - dist));
                for (float& c0 : c) {
                    const float o = c0 < 0.5f ? 2.0f * c0 * g : 1.0f - 2.0f * (1.0f - c0) * (1.0f - g);
                    c0 = detailfx::unit(c0 + (o - c0) * absP);
                }
            }
            const float alpha = src[4 * x];
            if (!darken) {
                for (size_t i = 0; i < 3; ++i) dst[4 * x + 1 + i] = float(1.0 - (1.0 - double(c[i])) * (1.0 - double(v)));
            } else if (byte == 0 || byte == 255) {
                const float* table = byte == 0 ? inside.data() : outside.data();
                for (size_t i = 0; i < 3; ++i) dst[4 * x + 1 + i] = table[DarkeningCurve::position(c[i])];
            } else {
                for (size_t i = 0; i < 3; ++i) dst[4 * x + 1 + i] = curve(c[i], 1.0f - v);
            }
            dst[4 * x] = alpha;
        }
    });
}

}  // namespace ov
