// The older fixed-point exposure and white-balance development, with its curves and multipliers cached between
// calls.
#include "filters/rawdev_legacy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "filters/colortemp.h"

namespace legacy {

namespace {

// Linear sRGB to CIE XYZ (D65), row by row.
const double xyz_rgb[3][3] = {
    {0.412453, 0.35758, 0.180423},
    {0.212671, 0.71516, 0.072169},
    {0.019334, 0.119193, 0.950227},
};

// Truncation toward zero that saturates instead of being undefined: NaN gives 0, values beyond the range
// give its ends.
int64_t truncToInt64(double v) {
    // NaN is the one value that differs from itself.
    if (!(v == v)) return 0;
    // 9.2e18 lies just below 2^63, so whatever reaches the cast at the end fits in int64_t.
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Runs fn(y) for every row on TBB.
template <typename Fn>
void forEachRow(size_t height, Fn&& fn) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y != r.end(); ++y) fn(y);
    });
}

// Gain 2^ev in 16.16: ev 0 gives 65536, ev 1 gives 131072, ev -1 gives 32768.
int64_t gainFromEV(float ev) { return truncToInt64(std::exp2(static_cast<double>(ev)) * 65536.0); }

// Multipliers beyond any real camera's (a zero white level or daylight multiplier) are held to this bound so
// that the fixed-point products below stay inside 64 bits.
constexpr int64_t kMultiplierLimit = int64_t(1) << 40;

// State of ApplyExposure.
struct ExposureState {
    // Held for the whole call, rendering included, so the curve cannot be rebuilt while rows are
    // reading it.
    std::mutex lock;
    int64_t ev = std::numeric_limits<int64_t>::max();
    std::vector<uint16_t> curve = std::vector<uint16_t>(65536);
};

ExposureState& exposureState() {
    static ExposureState s;
    return s;
}

// State of ApplyExposureWB.
struct DevelopState {
    std::mutex lock;
    std::optional<ov::CamData> camData;
    int64_t ev = std::numeric_limits<int64_t>::max();
    float temp = std::numeric_limits<float>::max();
    float green = std::numeric_limits<float>::max();
    std::vector<uint16_t> curve = std::vector<uint16_t>(65536);
    // Multipliers for 6500 K and green 1, divided out of each pixel before rgbWB, the multipliers
    // for the requested white, is applied.
    int64_t daylightWB[3] = {0, 0, 0};
    int64_t rgbWB[3] = {0, 0, 0};
    // The scale that GetWBFromTemp returned with rgbWB: about the level that the channel with the
    // smallest multiplier reaches at full input when rgbMax is 65535. The other channels can
    // exceed it, which is how clipping is detected.
    int64_t max = 0;
};

DevelopState& developState() {
    static DevelopState s;
    return s;
}

// The camera-to-RGB matrix in 16.16, set by ApplyExposureWB and read by apply_matrix.
float colorMatrix[3][3] = {};

}  // namespace

// Takes the RGB white of the temperature into camera space and inverts each channel, so that the
// multipliers turn that white neutral.
void GetWBFromTemp(int64_t multipliers[3], int64_t* scale, ov::CamData cam, float kelvin, float green) {
    double w[3];
    Temperature_to_RGB(w, kelvin);
    w[1] = w[1] / green;
    double m[3];
    for (int c = 0; c < 3; ++c) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += cam.cam_rgb[c][k] * (1.0 / cam.pre_mul[c]) * w[k];
        m[c] = 1.0 / s;
    }
    // Relative multipliers 2, 1 and 1.5 give sc = 32767.5; with rgbMax 65535 the results are
    // 65535, 32767 and 49151, and scale is 32767.
    const double smallest = std::min({m[0], m[1], m[2]});
    for (double& v : m) v /= smallest;
    const double sc = 65535.0 / std::max({m[0], m[1], m[2]});
    for (int c = 0; c < 3; ++c)
        multipliers[c] = std::clamp<int64_t>(truncToInt64(m[c] * sc * 65535.0 / cam.rgbMax), 0, kMultiplierLimit);
    if (scale) *scale = truncToInt64(std::floor(sc));
}

// Two stages: table holds the exposure response, then curve[i] is the gamma of table[i]. Gains up
// to 1 leave the table as identity because both callers scale the pixel by them before the lookup.
void BuildEVGammaCurve(int64_t gain16, uint16_t curve[65536], float linear, float gamma) {
    // Exposure table: slope g at 0, reaching 65535 softly at the top.
    std::vector<uint16_t> table(65536);
    if (gain16 <= 65536) {
        for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(i);
    } else {
        // The table follows (1 - exp(-d t)) / (1 - exp(-d)), whose slope at 0 is d / (1 -
        // exp(-d)), so d must be found for slope g. For g = 2, d is about 1.594 and a half-scale
        // input gives about 0.69 of full scale instead of clipping.
        const float g = static_cast<float>(gain16) / 65536.0f;
        float d = g >= 2.0f ? g : (g - 1.0f) / 2.0f;
        float x = d / (1.0f - std::exp(-d));
        // Solve d / (1 - exp(-d)) = g. The first 100 rounds always run; the bound after them only stops a
        // gain for which the iteration does not settle.
        for (int round = 0; round < 100000; ++round) {
            d = (g - x) + d;
            x = d / (1.0f - std::exp(-d));
            if (round >= 99 && static_cast<int>(x - g) == 0) break;
        }
        const double dd = d;
        const double norm = 1.0 - std::exp(-dd);
        for (int i = 0; i < 65536; ++i) {
            const double e = (1.0 - std::exp(-dd * i / 65536.0)) / norm * 65535.0;
            table[i] = static_cast<uint16_t>(static_cast<int>(std::clamp(e, 0.0, 65535.0)));
        }
    }

    // Gamma with a linear toe below linear, continuous at the joint.
    const bool plain = linear >= 1.0f;
    // The defaults serve the plain case, which skips the formulas below: with linear and gamma
    // both 1, as ApplyExposure passes, p would be 0 / 0.
    double p = 1.0, a = 1.0, b = 0.0, slope = 1.0;
    if (!plain) {
        // Here a + b = 1, so full scale stays full scale, and the power segment meets the toe in
        // both value and slope. For linear 0.1 and gamma 0.45, p is about 0.424, a 1.061, b -0.061
        // and slope 2.68.
        p = ((1.0 - linear) * gamma) / (1.0 - gamma * static_cast<double>(linear));
        const double t = (p - 1.0) * linear;
        a = 1.0 / (t + 1.0);
        b = t * a;
        slope = std::pow(linear * a + b, p) / linear;
    }
    const double joint = static_cast<double>(linear) * 65536.0;
    for (int i = 0; i < 65536; ++i) {
        const double v = table[i];
        double out;
        if (plain) out = v;
        else if (v >= joint) out = std::pow(v * a / 65536.0 + b, p) * 65536.0;
        else out = v * slope;
        curve[i] = out >= 65535.0 ? 65535 : static_cast<uint16_t>(static_cast<int>(std::max(out, 0.0)));
    }
}

void ApplyExposure(float* image, size_t width, size_t height, float ev) {
    ExposureState& st = exposureState();
    std::lock_guard<std::mutex> guard(st.lock);
    const int64_t gain16 = gainFromEV(ev);
    if (gain16 != st.ev) {
        st.ev = gain16;
        BuildEVGammaCurve(gain16, st.curve.data(), 1.0f, 1.0f);
    }
    // A gain up to 1 is applied here, through an identity curve; a larger one leaves m at 65536
    // and is carried by the curve. At ev -1 a value of 0.5 gives index 16384 and comes out near
    // 0.25.
    const float m = static_cast<float>(std::min<int64_t>(gain16, 65536));
    const uint16_t* curve = st.curve.data();
    forEachRow(height, [&](size_t y) {
        float* px = image + y * width * 4;
        for (size_t x = 0; x < width; ++x, px += 4) {
            for (int c = 1; c < 4; ++c) {
                // Truncating before the clamp keeps the index inside the curve for any float: NaN
                // reads entry 0, and infinities read the ends.
                const int64_t idx = std::clamp<int64_t>(truncToInt64(px[c] * m), 0, 65535);
                px[c] = curve[idx] / 65535.0f;
            }
        }
    });
}

// The sum is truncated after each term, so changing the order of the terms can change the last
// bits. in and out must be different arrays, since out[0] is written before in is read for the
// next row. The matrix is all zero until ApplyExposureWB has set it.
void apply_matrix(const int64_t in[3], int64_t out[3]) {
    for (int i = 0; i < 3; ++i) {
        int64_t acc = 0;
        for (int j = 0; j < 3; ++j) acc = truncToInt64(static_cast<float>(acc) + in[j] * colorMatrix[i][j]);
        out[i] = acc < 0 ? 0 : acc / 65536;
    }
}

void rgb_to_cielch(const int64_t rgb[3], float lch[3]) {
    // Tabulates the cube root with its linear segment near zero for 16-bit inputs. The static
    // initialiser runs once, even when parallel rows arrive here together.
    static const std::array<float, 65536> cbrtTable = [] {
        std::array<float, 65536> t{};
        for (int i = 0; i < 65536; ++i) {
            const double v = i / 65535.0;
            t[i] = static_cast<float>(v > 0.008856 ? std::pow(v, 1.0 / 3.0) : 7.787 * v + 16.0 / 116.0);
        }
        return t;
    }();
    float f[3];
    for (int k = 0; k < 3; ++k) {
        // Starting at 0.5 turns the truncation below into rounding. No white-point division
        // follows, and restoreHighlight multiplies by none on the way back, so the two must change
        // together.
        float xyz = 0.5f;
        for (int c = 0; c < 3; ++c) xyz += static_cast<float>(xyz_rgb[k][c]) * static_cast<float>(rgb[c]);
        f[k] = cbrtTable[std::clamp<int64_t>(truncToInt64(xyz), 0, 65535)];
    }
    const float L = 116.0f * f[1] - 16.0f;
    const float a = 500.0f * (f[0] - f[1]);
    const float b = 200.0f * (f[1] - f[2]);
    lch[0] = L;
    lch[1] = std::sqrt(a * a + b * b);
    lch[2] = std::atan2(b, a);
}

namespace {

// A pixel with a clipped channel: the lightness of the unclipped colour with the hue and chroma of the clipped
// one, back to linear RGB.
void restoreHighlight(int64_t v[3], int64_t clip) {
    int64_t clipped[3];
    // clip is the exposed value of the white level, so this is the same cap that pixels without a
    // mark receive.
    for (int c = 0; c < 3; ++c) clipped[c] = std::min(v[c], clip);
    int64_t U[3], W[3];
    apply_matrix(v, U);
    apply_matrix(clipped, W);
    float lch1[3], lch2[3];
    rgb_to_cielch(U, lch1);
    rgb_to_cielch(W, lch2);
    double L = lch1[0];
    const double a = lch2[1] * std::cos(lch2[2]);
    const double b = lch2[1] * std::sin(lch2[2]);
    // 7.999625 is 0.008856 x 903.3, the lightness where the cube and the linear segment meet.
    double Y = L > 7.999625 ? std::pow((L + 16.0) / 116.0, 3.0) : L / 903.3;
    if (Y <= 0.008856) L = Y * 903.3;
    const double fy = (L + 16.0) / 116.0;
    const double fx = a / 500.0 + fy;
    const double fz = fy - b / 200.0;
    double X = fx * fx * fx;
    double Z = fz * fz * fz;
    if (X <= 0.008856) X = (116.0 * fx - 16.0) / 903.3;
    if (Z <= 0.008856) Z = (116.0 * fz - 16.0) / 903.3;
    // Taking off 0.5 undoes the rounding half that rgb_to_cielch added.
    const double xyz[3] = {X * 65535.0 - 0.5, Y * 65535.0 - 0.5, Z * 65535.0 - 0.5};
    for (int c = 0; c < 3; ++c) {
        const double r = rgb_xyz[c][0] * xyz[0] + rgb_xyz[c][1] * xyz[1] + rgb_xyz[c][2] * xyz[2];
        v[c] = r < 0.0 ? 0 : truncToInt64(r);
    }
}

}  // namespace

void ApplyExposureWB(float* image, size_t width, size_t height, float ev, float kelvin, float green, ov::CamData cam) {
    DevelopState& st = developState();
    std::lock_guard<std::mutex> guard(st.lock);
    // Seeding the record gives the comparison below something to read. The set-up still runs on a
    // first call, because temp and green start at the largest float.
    if (!st.camData) st.camData = cam;
    const int64_t gain16 = gainFromEV(ev);
    if (gain16 != st.ev) {
        st.ev = gain16;
        BuildEVGammaCurve(gain16, st.curve.data(), 0.1f, 0.45f);
    }
    if (!ov::OVCamDataEqual(cam, *st.camData) || kelvin != st.temp || green != st.green) {
        // The record is remembered too, so that going back to an earlier camera rebuilds for it.
        st.camData = cam;
        st.temp = kelvin;
        st.green = green;
        GetWBFromTemp(st.daylightWB, nullptr, cam, 6500.0f, 1.0f);
        GetWBFromTemp(st.rgbWB, &st.max, cam, kelvin, green);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) colorMatrix[i][j] = static_cast<float>(cam.rgb_cam[i][j] * 65536.0);
    }

    int64_t u[3];
    // Reciprocal of the daylight multiplier, itself in 16.16: 32768 gives 131072, which turns
    // 10000 into 20000. The lower bound of 1 prevents a division by zero.
    for (int c = 0; c < 3; ++c) u[c] = (int64_t(1) << 32) / std::max<int64_t>(st.daylightWB[c], 1);
    const int64_t sEV = st.ev;
    const int64_t e = std::min<int64_t>(sEV, 65536);
    const bool markHighlights = sEV <= 65536;
    const int64_t maxv = std::max<int64_t>(st.max, 1);
    const int64_t* rgbWB = st.rgbWB;
    const uint16_t* curve = st.curve.data();

    forEachRow(height, [&](size_t y) {
        float* px = image + y * width * 4;
        for (size_t x = 0; x < width; ++x, px += 4) {
            int64_t v[3];
            bool marked = false;
            for (int c = 0; c < 3; ++c) {
                // Values outside 0..1 are held to the 16-bit range rather than wrapped.
                int64_t c16 = std::clamp<int64_t>(truncToInt64(px[c + 1] * 65535.0f), 0, 65535);
                const int64_t scaled = u[c] * c16;
                // Anything that would reach 65536 after the shift is held at 65535; with u =
                // 131072 that happens from 32768 upwards.
                c16 = scaled > int64_t(0xFFFFFFFF) ? 65535 : scaled / 65536;
                int64_t w = rgbWB[c] * c16 / 65536;
                // With ev at most 0, a channel above the white level keeps its full value, because
                // restoreHighlight needs it for the lightness. With ev above 0 such channels are
                // simply capped.
                if (markHighlights && w > maxv) marked = true;
                else w = std::min(w, maxv);
                // Maps the white level to e, 65536 at ev 0 and 32768 at ev -1. w stays below 2^40,
                // so the product fits in 64 bits.
                v[c] = w * e / maxv;
            }
            if (marked) {
                // The restored colour has already been through the colour matrix, so this branch
                // must not apply it again.
                restoreHighlight(v, sEV);
            } else {
                int64_t out[3];
                apply_matrix(v, out);
                const int64_t mx = std::max({out[0], out[1], out[2]});
                if (mx >= 65536) {
                    // Keeps a quarter of the excess over 65535 and scales all three channels by
                    // one ratio, preserving their proportions: a peak of 69535 becomes 66535. What
                    // still exceeds the range is cut by the clamp at the lookup.
                    const int64_t T = 65535 + (mx - 65535) / 4;
                    for (int c = 0; c < 3; ++c) out[c] = out[c] * T / mx;
                }
                std::memcpy(v, out, sizeof v);
            }
            for (int c = 0; c < 3; ++c) px[c + 1] = curve[std::clamp<int64_t>(v[c], 0, 65535)] / 65535.0f;
        }
    });
}

}  // namespace legacy
