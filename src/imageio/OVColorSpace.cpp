// Colour spaces from ICC profiles, the working profile generator and pixel colour conversion with lcms2.
#include "imageio/OVColorSpace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include <lcms2.h>

namespace ov {

namespace {

struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

ProfilePtr openProfile(const std::vector<uint8_t>& icc) {
    if (icc.empty() || icc.size() > UINT32_MAX) return ProfilePtr();
    return ProfilePtr(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
}

std::vector<uint8_t> saveProfile(cmsHPROFILE h) {
    cmsUInt32Number n = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &n) || n == 0) return {};
    std::vector<uint8_t> bytes(n);
    if (!cmsSaveProfileToMem(h, bytes.data(), &n)) return {};
    bytes.resize(n);
    return bytes;
}

// Fixes the header's creation date so that generated profiles are byte-for-byte reproducible.
void stampFixedDate(std::vector<uint8_t>& icc) {
    if (icc.size() < 36) return;
    const uint16_t date[6] = {2024, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        icc[24 + 2 * i] = uint8_t(date[i] >> 8);
        icc[24 + 2 * i + 1] = uint8_t(date[i] & 0xFF);
    }
}

void setText(cmsHPROFILE h, cmsTagSignature sig, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(h, sig, mlu);
    cmsMLUfree(mlu);
}

std::vector<uint8_t> makeRGBProfile(const char* description, double gamma /* 0 = sRGB curve */) {
    cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* curve;
    if (gamma > 0) {
        curve = cmsBuildGamma(nullptr, gamma);
    } else {
        const double p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!h) return {};
    cmsSetProfileVersion(h, 2.1);
    setText(h, cmsSigProfileDescriptionTag, description);
    setText(h, cmsSigCopyrightTag, "No copyright, use freely");
    std::vector<uint8_t> bytes = saveProfile(h);
    cmsCloseProfile(h);
    stampFixedDate(bytes);
    return bytes;
}

std::vector<uint8_t> makeGrayProfile() {
    const double p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, p);
    cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsHPROFILE h = cmsCreateGrayProfile(&d65, curve);
    cmsFreeToneCurve(curve);
    if (!h) return {};
    setText(h, cmsSigProfileDescriptionTag, "Generic Gray");
    std::vector<uint8_t> bytes = saveProfile(h);
    cmsCloseProfile(h);
    stampFixedDate(bytes);
    return bytes;
}

OVColorModel modelOf(cmsColorSpaceSignature sig) {
    switch (sig) {
        case cmsSigRgbData:
            return OVColorModel::RGB;
        case cmsSigGrayData:
            return OVColorModel::Gray;
        case cmsSigCmykData:
            return OVColorModel::CMYK;
        case cmsSigLabData:
            return OVColorModel::Lab;
        default:
            return OVColorModel::Other;
    }
}

std::string descriptionOf(cmsHPROFILE h) {
    char buf[256] = {0};
    cmsUInt32Number n = cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", buf, sizeof buf);
    if (n == 0) return {};
    return std::string(buf);
}

}  // namespace

std::shared_ptr<OVColorSpace> OVColorSpace::createWithICCProfile(std::span<const uint8_t> icc) {
    std::vector<uint8_t> bytes(icc.begin(), icc.end());
    ProfilePtr h = openProfile(bytes);
    if (!h) return nullptr;
    auto cs = std::make_shared<OVColorSpace>();
    cs->model_ = modelOf(cmsGetColorSpace(h.get()));
    cs->name_ = descriptionOf(h.get());
    cs->icc_ = std::move(bytes);
    return cs;
}

std::shared_ptr<OVColorSpace> OVColorSpace::createSRGB() {
    static const std::vector<uint8_t> bytes = makeRGBProfile("sRGB IEC61966-2.1", 0);
    return createWithICCProfile(bytes);
}

std::shared_ptr<OVColorSpace> OVColorSpace::createGenericGray() {
    static const std::vector<uint8_t> bytes = makeGrayProfile();
    return createWithICCProfile(bytes);
}

int OVColorSpace::numberOfComponents() const {
    switch (model_) {
        case OVColorModel::Gray:
            return 1;
        case OVColorModel::CMYK:
            return 4;
        default:
            return 3;
    }
}

std::vector<uint8_t> OVCreateSRGBGamma22ProfileData() { return makeRGBProfile("sRGB Gamma22", 2.2); }

// ---------------------------------------------------------------------------------------------------------

struct OVColorTransformBuilder {
    static bool colorants(cmsHPROFILE h, double m[3][3]) {
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, tags[c]));
            if (!xyz) return false;
            m[0][c] = xyz->X;
            m[1][c] = xyz->Y;
            m[2][c] = xyz->Z;
        }
        return true;
    }
    static bool invert(const double a[3][3], double out[3][3]) {
        double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        if (std::fabs(det) < 1e-12) return false;
        out[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
        out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
        out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
        out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
        out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
        out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
        out[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
        out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
        out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
        return true;
    }
    // For a conversion that works channel by channel: each channel's table is the source tone curve followed by
    // the inverse of the destination's, so equal channels (grey) stay exactly equal. False when a curve is missing.
    // A gray source uses its one curve for all three channels (its neutral is the destination's neutral); its
    // table is interleaved (R, G, B a level), an RGB source's is one table a channel.
    static bool curvesFromTRC(cmsHPROFILE from, cmsHPROFILE to, size_t levels, std::vector<float>& lut, bool gray) {
        const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        if (!cmsIsMatrixShaper(to)) return false;
        std::vector<float> table(levels * 3);
        for (int c = 0; c < 3; ++c) {
            auto* in = static_cast<const cmsToneCurve*>(cmsReadTag(from, gray ? cmsSigGrayTRCTag : tags[c]));
            auto* out = static_cast<const cmsToneCurve*>(cmsReadTag(to, tags[c]));
            if (!in || !out) return false;
            cmsToneCurve* inverse = cmsReverseToneCurve(out);
            if (!inverse) return false;
            for (size_t v = 0; v < levels; ++v) {
                const float x = float(double(v) / double(levels - 1));
                const float y = cmsEvalToneCurveFloat(inverse, cmsEvalToneCurveFloat(in, x));
                table[gray ? v * 3 + size_t(c) : size_t(c) * levels + v] = y > 0.0f ? (y < 1.0f ? y : 1.0f) : 0.0f;
            }
            cmsFreeToneCurve(inverse);
        }
        lut = std::move(table);
        return true;
    }
    // Both matrix-shaper RGB profiles whose colorants agree to 1e-3: the conversion is one curve a channel.
    static bool separable(cmsHPROFILE from, cmsHPROFILE to) {
        if (!cmsIsMatrixShaper(from) || !cmsIsMatrixShaper(to)) return false;
        if (cmsGetColorSpace(from) != cmsSigRgbData || cmsGetColorSpace(to) != cmsSigRgbData) return false;
        double a[3][3], b[3][3], bi[3][3];
        if (!colorants(from, a) || !colorants(to, b) || !invert(b, bi)) return false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double m = bi[i][0] * a[0][j] + bi[i][1] * a[1][j] + bi[i][2] * a[2][j];
                if (std::fabs(m - (i == j ? 1.0 : 0.0)) > 1e-3) return false;
            }
        return true;
    }
};

namespace {

cmsUInt32Number lcmsFormat(OVSampleType t, int channels, int colorChannels) {
    const int extra = channels - colorChannels;
    cmsUInt32Number cs = colorChannels == 1 ? PT_GRAY : colorChannels == 4 ? PT_CMYK : PT_RGB;
    cmsUInt32Number f = COLORSPACE_SH(cs) | CHANNELS_SH(colorChannels) | EXTRA_SH(extra);
    switch (t) {
        case OVSampleType::UInt8:
            return f | BYTES_SH(1);
        case OVSampleType::UInt16:
            return f | BYTES_SH(2);
        case OVSampleType::Float32:
            return f | BYTES_SH(4) | FLOAT_SH(1);
    }
    return f;
}

inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// One table lookup a channel and one 16-byte store a pixel. Into the final image the stores bypass the cache:
// its hundreds of megabytes are not read again soon, and a plain store would first read every line.
template <typename T>
void lutRows(const T* s, float* dst, size_t count, int ch, const float* lr, const float* lg, const float* lb,
             bool finalDestination) {
    const bool stream = finalDestination && (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    for (size_t p = 0; p < count; ++p, s += ch) {
        const __m128 px = _mm_setr_ps(1.0f, lr[s[0]], lg[s[1]], lb[s[2]]);
        if (stream) _mm_stream_ps(dst + 4 * p, px);
        else _mm_storeu_ps(dst + 4 * p, px);
    }
    if (stream) _mm_sfence();
}

}  // namespace

std::shared_ptr<OVColorTransform> OVColorTransform::create(const OVColorSpace& from, const OVColorSpace& to,
                                                           OVSampleType inType, int channels, int colorChannels) {
    if (channels < colorChannels || channels > 8 || (colorChannels != 1 && colorChannels != 3 && colorChannels != 4))
        return nullptr;
    if (to.model() != OVColorModel::RGB) return nullptr;
    std::shared_ptr<OVColorTransform> t(new OVColorTransform());
    t->inType_ = inType;
    t->channels_ = channels;
    t->colorChannels_ = colorChannels;
    if (colorChannels == 3 && from.sameProfile(to)) {
        t->identity_ = true;
        return t;
    }
    ProfilePtr src = openProfile(from.iccProfile());
    ProfilePtr dst = openProfile(to.iccProfile());
    if (!src || !dst) return nullptr;
    const cmsUInt32Number outFormat = TYPE_RGB_FLT;
    const bool integer = inType != OVSampleType::Float32;
    const bool lutable = integer && (colorChannels == 1 ||
                                     (colorChannels == 3 && OVColorTransformBuilder::separable(src.get(), dst.get())));
    if (lutable) {
        const size_t levels = inType == OVSampleType::UInt8 ? 256 : 65536;
        cmsHTRANSFORM x = cmsCreateTransform(src.get(), lcmsFormat(OVSampleType::Float32, colorChannels, colorChannels),
                                             dst.get(), outFormat, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        if (!x) return nullptr;
        std::vector<float> in(levels * colorChannels), out(levels * 3);
        for (size_t v = 0; v < levels; ++v)
            for (int c = 0; c < colorChannels; ++c) in[v * colorChannels + c] = float(double(v) / double(levels - 1));
        cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(levels));
        cmsDeleteTransform(x);
        t->levels_ = levels;
        if (OVColorTransformBuilder::curvesFromTRC(src.get(), dst.get(), levels, t->lut_, colorChannels == 1)) return t;
        if (colorChannels == 1) {
            t->lut_.resize(levels * 3);
            for (size_t i = 0; i < levels * 3; ++i) t->lut_[i] = clamp01(out[i]);
        } else {
            t->lut_.resize(levels * 3);
            for (size_t v = 0; v < levels; ++v)
                for (int c = 0; c < 3; ++c) t->lut_[c * levels + v] = clamp01(out[v * 3 + c]);
        }
        return t;
    }
    cmsHTRANSFORM x = cmsCreateTransform(src.get(), lcmsFormat(inType, channels, colorChannels), dst.get(), outFormat,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!x) return nullptr;
    t->transform_ = x;
    return t;
}

OVColorTransform::~OVColorTransform() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void OVColorTransform::convertToARGBF(const void* src, float* dst, size_t count, bool finalDestination) const {
    const int ch = channels_;
    auto sample = [&](size_t i) -> float {
        switch (inType_) {
            case OVSampleType::UInt8:
                return static_cast<const uint8_t*>(src)[i] * (1.0f / 255.0f);
            case OVSampleType::UInt16:
                return static_cast<const uint16_t*>(src)[i] * (1.0f / 65535.0f);
            default:
                return static_cast<const float*>(src)[i];
        }
    };
    if (identity_) {
        for (size_t p = 0; p < count; ++p) {
            dst[4 * p] = 1.0f;
            for (int c = 0; c < 3; ++c) dst[4 * p + 1 + c] = clamp01(sample(p * ch + c));
        }
        return;
    }
    if (levels_) {
        if (colorChannels_ == 1) {
            for (size_t p = 0; p < count; ++p) {
                size_t v = inType_ == OVSampleType::UInt8 ? static_cast<const uint8_t*>(src)[p * ch]
                                                          : static_cast<const uint16_t*>(src)[p * ch];
                const float* e = &lut_[v * 3];
                dst[4 * p] = 1.0f;
                dst[4 * p + 1] = e[0];
                dst[4 * p + 2] = e[1];
                dst[4 * p + 3] = e[2];
            }
        } else {
            const float* lr = lut_.data();
            const float* lg = lr + levels_;
            const float* lb = lg + levels_;
            if (inType_ == OVSampleType::UInt8)
                lutRows(static_cast<const uint8_t*>(src), dst, count, ch, lr, lg, lb, finalDestination);
            else lutRows(static_cast<const uint16_t*>(src), dst, count, ch, lr, lg, lb, finalDestination);
        }
        return;
    }
    // General conversion through lcms2 in chunks: float RGB into the tail of each chunk's ARGB span, then spread.
    constexpr size_t kChunk = 1024;
    float rgb[kChunk * 3];
    const size_t sampleBytes = inType_ == OVSampleType::UInt8 ? 1 : inType_ == OVSampleType::UInt16 ? 2 : 4;
    for (size_t p0 = 0; p0 < count; p0 += kChunk) {
        size_t n = std::min(kChunk, count - p0);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), static_cast<const uint8_t*>(src) + p0 * ch * sampleBytes,
                       rgb, cmsUInt32Number(n));
        for (size_t i = 0; i < n; ++i) {
            float* d = dst + 4 * (p0 + i);
            d[0] = 1.0f;
            d[1] = clamp01(rgb[3 * i]);
            d[2] = clamp01(rgb[3 * i + 1]);
            d[3] = clamp01(rgb[3 * i + 2]);
        }
    }
}

}  // namespace ov
