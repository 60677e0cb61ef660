// Exposure and white-balance pre-filter: tone curve, white-balance multipliers, RAW development, the ordinary
// image shift and the white-level measurement.
#include "engine/OVEVWBFilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/OVImage.h"
#include "filters/colortemp.h"
#include "foundation/OVLog.h"

namespace ov {

namespace {

// The solve settles within a few hundred rounds for every factor it can settle for at all; past this it stops
// with the value it has.
constexpr int kMaxCurveRounds = 10000;

// Rows run on several threads at once and in no fixed order, so fn may write only to its own row
// and must treat anything shared as read-only.
template <typename Fn>
void forEachRow(size_t rows, Fn&& fn) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y != r.end(); ++y) fn(y);
    });
}

// Nearest integer (ties to even) of v clamped to [0, hi]; NaN gives 0.
inline int roundedIndex(float v, float hi) {
    // The negated test also catches NaN, which would pass `v <= 0` and reach an int conversion
    // with no defined result.
    if (!(v > 0.0f)) return 0;
    if (v > hi) v = hi;
    return int(std::nearbyint(v));
}

inline float clamp01(float v) {
    if (!(v > 0.0f)) return 0.0f;  // NaN and negatives
    return v < 1.0f ? v : 1.0f;
}

}  // namespace

// Solves k / (1 - exp(-k)) = exposure. The left side is the slope at black of (1 - exp(-k x)) / (1
// - exp(-k)), so the curve brightens the darkest tones by the full factor while 1 still maps to 1.
// An exposure of 2 gives k of about 1.594. Factors up to 1, and NaN, return 0, meaning no curve.
double OVEVCurveConstant(float exposure) {
    if (!(exposure > 1.0f)) return 0.0;
    const double e = exposure;
    auto slope = [](double k) { return k / (1.0 - std::exp(-k)); };
    // The start must be above 0, where the slope would be 0 / 0.
    double k = e < 2.0 ? (e - 1.0) * 0.5 : e;
    int rounds = 0;
    // Each round adds the remaining slope error to k. Further rounds follow only while that error
    // is 1 or more in size and k is finite.
    for (; rounds < 100; ++rounds) k = e - slope(k) + k;
    while (rounds < kMaxCurveRounds && std::isfinite(k) && int(slope(k) - e) != 0) {
        k = e - slope(k) + k;
        ++rounds;
    }
    return k;
}

// The caller provides room for 65536 entries. Each entry passes through the white-level stretch,
// then the exposure curve, then the optional encoding.
void BuildEVGammaCurve(uint16_t* curve, int whiteLevel, float exposure, float gamma) {
    std::vector<uint16_t> base(65536);
    const double k = OVEVCurveConstant(exposure);
    if (exposure > 1.0f && std::isfinite(k) && k > 0.0) {
        const double denom = 1.0 - std::exp(-k);
        for (int i = 0; i < 65536; ++i) {
            // For exposure 2, the middle index 32768 maps to about 45170 instead of the 65535 that
            // plain doubling would reach, so highlights are compressed rather than cut off.
            double t = (1.0 - std::exp(-k * i / 65536.0)) / denom * 65535.0;
            base[i] = uint16_t(std::clamp(t, 0.0, 65535.0));
        }
    } else {
        // Factors up to 1 leave the table as an identity; filterNormalImage darkens by scaling the
        // index instead.
        for (int i = 0; i < 65536; ++i) base[i] = uint16_t(i);
    }
    // A level of zero or less becomes 1, which keeps the division below defined.
    const float level = float(whiteLevel > 0 ? whiteLevel : 1);
    for (int i = 0; i < 65536; ++i) {
        // v is single precision throughout; only the encoding is evaluated in double.
        float t = std::min(float(i) / level, 1.0f);
        float v = float(base[int(t * 65535.0f)]) / 65535.0f;
        // gamma acts only as a switch: any value other than 1 selects this same encoding. With a
        // white level of 16384 and no exposure, entry 8192 is 0.5 after the stretch and about
        // 46850 after encoding.
        if (gamma != 1.0f) {
            const double d = v;
            v = float(
                std::clamp(d < 0.0031308 ? d * 12.92 : 1.055 * std::pow(d, 0.45454545454545453) - 0.055, 0.0, 1.0));
        }
        curve[i] = uint16_t(int(v * 65535.0f));
    }
}

// Computes the multipliers that make light of the given temperature and green neutral for this
// camera. They are scaled so that the largest is 1 before the division by d, and the normaliser is
// the smallest divided by the largest. Raw multipliers 2, 1, 1.5 with d = 1 give 1, 0.5, 0.75 and
// a normaliser of 0.5.
void GetWBFromTemp(float wb[3], float* normaliser, float kelvin, float green, CamData record) {
    double r[3];
    Temperature_to_RGB(r, kelvin);
    r[1] /= green;
    double mul[3];
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) sum += (record.cam_rgb[c][j] * (1.0 / record.pre_mul[c])) * r[j];
        mul[c] = 1.0 / sum;
    }
    const double m = std::min({mul[0], mul[1], mul[2]});
    for (double& v : mul) v /= m;
    const double M = std::max({mul[0], mul[1], mul[2]});
    const double d = double(float(record.rgbMax) * (1.0f / 65536.0f));
    float out[3];
    bool finite = d > 0.0;
    for (int c = 0; c < 3; ++c) {
        out[c] = float((mul[c] * (1.0 / M)) / d);
        finite = finite && std::isfinite(out[c]);
    }
    float norm = float(1.0 / M);
    // A zero rgbMax or an unusable matrix ends here with neutral multipliers, so no infinity or
    // NaN reaches the pixels.
    if (!finite || !std::isfinite(norm)) {
        out[0] = out[1] = out[2] = 1.0f;
        norm = 1.0f;
    }
    for (int c = 0; c < 3; ++c) wb[c] = out[c];
    if (normaliser) *normaliser = norm;
}

// FLT_MAX matches no real temperature or tint, so the first develop computes its multipliers.
OVEVWBFilter::OVEVWBFilter()
    : gammaCurve_(65536, 0), temperature_(FLT_MAX), tint_(FLT_MAX), camData_(OVNeutralCamData()) {}

// Only one curve is kept. Alternating between RAW develops and exposed ordinary images on the same
// filter therefore rebuilds all 65536 entries each time.
void OVEVWBFilter::ensureCurve(float exposure, int whiteLevel, float gamma) {
    if (curveBuilt_ && curveExposure_ == exposure && curveWhiteLevel_ == whiteLevel && curveGamma_ == gamma) return;
    BuildEVGammaCurve(gammaCurve_.data(), whiteLevel, exposure, gamma);
    curveBuilt_ = true;
    curveExposure_ = exposure;
    curveWhiteLevel_ = whiteLevel;
    curveGamma_ = gamma;
}

void OVEVWBFilter::filterRawImage(const OVImageRef& input, const OVImageRef& output, float temperature, float tint,
                                  float exposure) {
    filterRawImage(input, output, temperature, tint, exposure, 0.04045f, 0.45454547f);
}

void OVEVWBFilter::filterRawImage(const OVImageRef& input, const OVImageRef& output, float temperature, float tint,
                                  float exposure, float gamma0, float gamma1) {
    if (!input || !output || !input->data() || !output->data()) return;
    OVParameterAssert(input->imageWidth() == output->imageWidth() && input->imageHeight() == output->imageHeight());
    CamData record;
    input->getCamData(&record);
    // The comparison must come before camData_ is overwritten, or a change of camera would keep
    // the old multipliers and matrix.
    const bool changed = !OVCamDataEqual(record, camData_);
    camData_ = record;

    // The RAW curve is always built for the factor 1: a white-level stretch followed by the encoding.
    const float level = std::isfinite(imax_) ? imax_ : 65535.0f;
    ensureCurve(1.0f, int(level), gamma0);

    if (temperature != temperature_ || tint != tint_ || changed) {
        temperature_ = temperature;
        tint_ = tint;
        GetWBFromTemp(daylightWB_, nullptr, 6500.0f, 1.0f, record);
        GetWBFromTemp(rgbWB_, &max_, temperature, tint, record);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) colorMatrix_[r][c] = float(record.rgb_cam[r][c]);
    }

    const float D[3] = {1.0f / daylightWB_[0], 1.0f / daylightWB_[1], 1.0f / daylightWB_[2]};
    const float W[3] = {rgbWB_[0], rgbWB_[1], rgbWB_[2]};
    // Dividing by the normaliser lifts the smallest multiplier back to 1 before the 1 / d factor,
    // so a saturated pixel reaches the clamp in all channels. ensureCurve has just set
    // curveExposure_ to 1, so the numerator is 1.
    const float s = std::min(1.0f, curveExposure_) / max_;
    float M[3][3];
    std::memcpy(M, colorMatrix_, sizeof M);
    const uint16_t* curve = gammaCurve_.data();
    const size_t width = size_t(input->imageWidth());
    const float* src = input->data();
    float* dst = output->data();
    const float inv = 1.0f / 65535.0f;
    forEachRow(size_t(input->imageHeight()), [&](size_t y) {
        const float* in = src + y * width * 4;
        float* out = dst + y * width * 4;
        for (size_t x = 0; x < width; ++x) {
            float v[3];
            for (int c = 0; c < 3; ++c) {
                // D takes out the 6500 K balance the input is treated as carrying, and the result
                // is capped at 1 before the wanted balance W goes on. At 6500 K and green 1 the
                // two cancel for uncapped values.
                float t = std::min(in[4 * x + 1 + c] * D[c], 1.0f);
                v[c] = clamp01(t * W[c] * s);
            }
            float rgb[3];
            for (int r = 0; r < 3; ++r) {
                float yv = clamp01(M[r][0] * v[0] + M[r][1] * v[1] + M[r][2] * v[2]);
                // The clamp keeps the index inside the table, which applies the stretch and
                // encoding in one lookup.
                rgb[r] = float(curve[roundedIndex(yv * 65535.0f, 65535.0f)]) * inv;
            }
            out[4 * x + 0] = 0.0f;
            out[4 * x + 1] = rgb[0];
            out[4 * x + 2] = rgb[1];
            out[4 * x + 3] = rgb[2];
        }
    });
}

// Here exposure is in stops, unlike the factor ensureCurve takes. With a neutral temperature, tint
// and exposure nothing is written to the output.
void OVEVWBFilter::filterNormalImage(const OVImageRef& input, const OVImageRef& output, float temperature, float tint,
                                     float exposure) {
    if (!input || !output || !input->data() || !output->data()) return;
    OVParameterAssert(input->imageWidth() == output->imageWidth() && input->imageHeight() == output->imageHeight());
    const int width = int(input->imageWidth()), height = int(input->imageHeight());
    bool shifted = false;
    if (temperature != 6500.0f || tint != 1.0f) {
        NWFX_ColorTemperatureF(output->data(), input->data(), width, height, temperature, tint);
        shifted = true;
    }
    if (exposure == 0.0f) return;
    const float g = float(std::pow(2.0, double(exposure)));
    ensureCurve(g, 65535, 1.0f);
    // Brightening is done by the curve and darkening by the scale: -1 stop gives g = 0.5, an
    // identity curve and an index of 16384 for an input of 0.5.
    const float s = g >= 1.0f ? 65536.0f : g * 65536.0f;
    const uint16_t* curve = gammaCurve_.data();
    // After a shift the intermediate result is already in the output, so the exposure step works
    // in place there.
    const float* src = shifted ? output->data() : input->data();
    float* dst = output->data();
    const float inv = 1.0f / 65535.0f;
    forEachRow(size_t(height), [&](size_t y) {
        const float* in = src + y * size_t(width) * 4;
        float* out = dst + y * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            const float a = float(roundedIndex(in[4 * x], 65535.0f));
            for (int c = 1; c < 4; ++c) out[4 * x + c] = float(curve[roundedIndex(in[4 * x + c] * s, 65535.0f)]) * inv;
            out[4 * x] = a;
        }
    });
}

void OVEVWBFilter::calculateScaleWithImage(const OVImageRef& image) {
    if (!image || !image->data()) return;
    OVImageRef c = image->copy();
    if (!c || !c->data()) return;
    CamData record;
    image->getCamData(&record);
    // An earlier measurement must not stretch this develop, or the new level would be measured on
    // already stretched values.
    imax_ = 65535.0f;
    // A develop at the camera's own white balance through a linear curve without stretch.
    filterRawImage(image, c, record.default_temperature, record.default_green, 1.0f, 1.0f, 1.0f);

    // Each channel has 8192 bins of 8 levels, so the top level 65535 falls in bin 8191.
    std::vector<uint32_t> hist(3 * 8192, 0);
    const size_t pixels = size_t(c->imageWidth() * c->imageHeight());
    const float* p = c->data();
    for (size_t i = 0; i < pixels; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            float v = p[4 * i + 1 + ch];
            int level = v > 0.0f ? int(std::min(v, 1.0f) * 65535.0f) : 0;
            hist[size_t(ch) * 8192 + size_t(level >> 3)]++;
        }
    // One percent of the pixels may lie above the white level: for 1,000,000 pixels, each scan
    // goes down from the brightest bin until it has counted more than 10,000.
    const uint64_t n = uint64_t(double(int64_t(pixels)) * 0.01);
    int top = 32;
    for (int ch = 0; ch < 3; ++ch) {
        uint64_t sum = 0;
        int b = 32;
        for (int bin = 8191; bin > 32; --bin) {
            sum += hist[size_t(ch) * 8192 + size_t(bin)];
            if (sum > n) {
                b = bin;
                break;
            }
        }
        top = std::max(top, b);
    }
    // The brightest channel decides, so the others are not clipped further. Bin 4000 gives 32000,
    // and the floor of 32 keeps the level at 256 or more.
    imax_ = float(8 * top);
}

}  // namespace ov
