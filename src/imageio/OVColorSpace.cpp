// Colour spaces from ICC profiles, the working profile generator and pixel colour conversion with lcms2.
#include "imageio/OVColorSpace.h"
#include "imageio/OVColorMatch.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include <lcms2.h>

namespace ov {

namespace {

// Turns ICC profile bytes into colour space objects, generates a few profiles itself, and converts
// pixels between spaces. OVColorTransform::create picks one of three routes: a plain copy for
// equal profiles, a lookup table where an integer level alone decides the result, or an lcms2
// transform. convertToARGBF then follows the route recorded in identity_, levels_ and transform_.
// The way back, OVCGImageConvertedToColorSpace, reuses that same forward conversion and inverts it
// by search, or else runs a float transform. Profiles are opened from their bytes for each job and
// closed when it ends.
struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

// lcms2 takes the size as a 32-bit count, so a larger buffer is refused rather than having its
// length cut. Empty bytes and data lcms2 cannot parse both give a null handle, which callers test
// for.
ProfilePtr openProfile(const std::vector<uint8_t>& icc) {
    if (icc.empty() || icc.size() > UINT32_MAX) return ProfilePtr();
    return ProfilePtr(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
}

struct TransformCloser {
    void operator()(void* t) const {
        if (t) cmsDeleteTransform(t);
    }
};

// lcms2 is asked twice: with a null buffer it only reports the size needed, then it fills a buffer
// of that size. Any failure gives an empty vector, which openProfile turns into null further on.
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
    // The date lies in bytes 24 to 35 of the ICC header, so anything shorter than 36 bytes has no
    // room for it and is left alone.
    if (icc.size() < 36) return;
    const uint16_t date[6] = {2024, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        // ICC numbers are big-endian, high byte first: 2024 is 0x07E8, so byte 24 becomes 0x07 and
        // byte 25 becomes 0xE8.
        icc[24 + 2 * i] = uint8_t(date[i] >> 8);
        icc[24 + 2 * i + 1] = uint8_t(date[i] & 0xFF);
    }
}

void setText(cmsHPROFILE h, cmsTagSignature sig, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    // The tag keeps its own copy of the text, so the string object is still ours to free on the
    // next line.
    cmsWriteTag(h, sig, mlu);
    cmsMLUfree(mlu);
}

// White point and primaries are given as x, y chromaticities with Y = 1. cmsCreateRGBProfile
// adapts them to the D50 white of the profile connection space, so the colorants stored in a
// profile are already relative to D50.
const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
const cmsCIExyYTRIPLE kSRGBPrimaries = {{0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}};

// Every profile built here shares the same white and primaries and differs only in its tone curve.
// Conversions between two of them therefore meet the test in separable() and need no colour
// matrix.
std::vector<uint8_t> makeRGBProfile(const char* description, double gamma /* 0 = sRGB curve */) {
    cmsToneCurve* curve;
    if (gamma > 0) {
        curve = cmsBuildGamma(nullptr, gamma);
    } else {
        // Parameters g, a, b, c, d of lcms2's curve type 4: y = (a*x + b)^g from x = d upwards and
        // y = c*x below it. For x = 0.5 that is (0.555 / 1.055)^2.4, about 0.214; at the join,
        // 0.04045 / 12.92 gives about 0.0031.
        const double p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&kD65, &kSRGBPrimaries, curves);
    // All three entries of curves point at this one curve and the profile holds its own copies, so
    // it is freed exactly once, and before the failure check so that neither path leaks it.
    cmsFreeToneCurve(curve);
    if (!h) return {};
    // The version has to be set before the text tags are written, because lcms2 chooses the
    // encoding of a text tag from the profile's version at that moment.
    cmsSetProfileVersion(h, 2.1);
    setText(h, cmsSigProfileDescriptionTag, description);
    setText(h, cmsSigCopyrightTag, "No copyright, use freely");
    std::vector<uint8_t> bytes = saveProfile(h);
    cmsCloseProfile(h);
    // The date is patched in the saved bytes, since it is the serialised header that must come out
    // the same on every run.
    stampFixedDate(bytes);
    return bytes;
}

std::vector<uint8_t> makeGrayProfile() {
    const double p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, p);
    cmsHPROFILE h = cmsCreateGrayProfile(&kD65, curve);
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
    // The text is cut to fit the buffer, terminator included. A profile without a description
    // gives an empty name, for which OVColorSpaceForReturn has a substitute.
    cmsUInt32Number n = cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", buf, sizeof buf);
    if (n == 0) return {};
    return std::string(buf);
}

}  // namespace

// Opening the profile serves as the validity check: bytes lcms2 cannot read give null, never a
// half-filled object. The bytes are kept as given, so later conversions open exactly the same
// profile.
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
    // The bytes are generated once, on the first call, and the initialisation of a local static is
    // thread-safe. Each call still builds a new object from them.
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
    // Fills the matrix that takes linear RGB to XYZ: one column a channel, with X, Y and Z down
    // the rows. The values read belong to the open profile and are copied out, not freed.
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
    // Inverse by cofactors divided by the determinant. A determinant near zero means the three
    // colorants do not span the colour space, so there is no usable inverse and the caller gets
    // false.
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
    // A tone curve's value at x. lcms2 evaluates a sampled curve (an ICC v2 'curv' table, as most sRGB profiles
    // carry) in 16 bits, input and output: in the deepest shadows of a 16-bit picture that folds a dozen
    // neighbouring levels into one, which no conversion back can tell apart again. Sampled curves are therefore
    // interpolated here in double precision between their entries; parametric ones lcms2 evaluates exactly.
    static double evaluate(const cmsToneCurve* curve, double x) {
        // A count of 0 marks a parametric curve, which leaves table null and sends the curve to
        // lcms2's own evaluation. The type is non-zero for inverted parametric curves too, so an
        // inverse made by cmsReverseToneCurve from a parametric curve takes that path as well.
        const cmsUInt32Number n =
            cmsGetToneCurveParametricType(curve) ? 0 : cmsGetToneCurveEstimatedTableEntries(curve);
        const cmsUInt16Number* table = n >= 2 ? cmsGetToneCurveEstimatedTable(curve) : nullptr;
        if (!table) return cmsEvalToneCurveFloat(curve, float(x));
        const double at = std::clamp(x, 0.0, 1.0) * double(n - 1);
        // The index stops at n - 2 so that entry i + 1 exists. With n = 1024, x = 1 gives at =
        // 1023, i = 1022 and f = 1, which is exactly the last entry; x = 0.5 gives at = 511.5,
        // halfway between entries 511 and 512.
        const size_t i = std::min(size_t(at), size_t(n - 2));
        const double f = at - double(i);
        return (double(table[i]) * (1.0 - f) + double(table[i + 1]) * f) / 65535.0;
    }
    // For a conversion that works channel by channel: each channel's table is the source tone curve followed by
    // the inverse of the destination's, so equal channels (grey) stay exactly equal. False when a curve is missing.
    // A gray source uses its one curve for all three channels (its neutral is the destination's neutral); its
    // table is interleaved (R, G, B a level), an RGB source's is one table a channel.
    static bool curvesFromTRC(cmsHPROFILE from, cmsHPROFILE to, size_t levels, std::vector<float>& lut, bool gray) {
        const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        // The destination must be described by tone curves and colorants; otherwise its curves
        // alone would not describe the conversion. The caller then falls back on values from
        // lcms2.
        if (!cmsIsMatrixShaper(to)) return false;
        std::vector<float> table(levels * 3);
        for (int c = 0; c < 3; ++c) {
            auto* in = static_cast<const cmsToneCurve*>(cmsReadTag(from, gray ? cmsSigGrayTRCTag : tags[c]));
            auto* out = static_cast<const cmsToneCurve*>(cmsReadTag(to, tags[c]));
            if (!in || !out) return false;
            cmsToneCurve* inverse = cmsReverseToneCurve(out);
            if (!inverse) return false;
            for (size_t v = 0; v < levels; ++v) {
                // Level to linear light through the source curve, then to the destination's
                // encoding. From sRGB to a plain 2.2 gamma, 8-bit level 128 (0.502) becomes about
                // 0.216 linear and then about 0.498.
                const double y = evaluate(inverse, evaluate(in, double(v) / double(levels - 1)));
                // With 256 levels, level 10 of a gray source fills entries 30 to 32, while green
                // level 10 of an RGB source goes to entry 266. convertToARGBF indexes the table in
                // the same two ways.
                table[gray ? v * 3 + size_t(c) : size_t(c) * levels + v] = float(std::clamp(y, 0.0, 1.0));
            }
            cmsFreeToneCurve(inverse);
        }
        // The result is handed over only once all three channels are done, so a false return
        // leaves the caller's table untouched.
        lut = std::move(table);
        return true;
    }
    // Both matrix-shaper RGB profiles whose colorants agree to 1e-3: the conversion is one curve a channel.
    static bool separable(cmsHPROFILE from, cmsHPROFILE to) {
        if (!cmsIsMatrixShaper(from) || !cmsIsMatrixShaper(to)) return false;
        // The matrix-shaper test also accepts gray profiles with a tone curve, so the RGB model
        // has to be checked separately before the colorants are read.
        if (cmsGetColorSpace(from) != cmsSigRgbData || cmsGetColorSpace(to) != cmsSigRgbData) return false;
        double a[3][3], b[3][3], bi[3][3];
        if (!colorants(from, a) || !colorants(to, b) || !invert(b, bi)) return false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // One element of inverse(b) * a, the matrix from linear source RGB to linear
                // destination RGB. If it is close to the identity, no channel feeds another and
                // the matrix step can be left out.
                double m = bi[i][0] * a[0][j] + bi[i][1] * a[1][j] + bi[i][2] * a[2][j];
                if (std::fabs(m - (i == j ? 1.0 : 0.0)) > 1e-3) return false;
            }
        return true;
    }
};

namespace {

// Builds the lcms2 layout code. Channels beyond the colour ones are declared as extra samples
// after the colour, which lcms2 steps over: 16-bit RGB with a fourth sample is 3 colour channels,
// 1 extra, 2 bytes each.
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

// The comparisons are arranged so that NaN, which fails v > 0, comes out as 0.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// One table lookup a channel and one 16-byte store a pixel. Into the final image the stores bypass the cache:
// its hundreds of megabytes are not read again soon, and a plain store would first read every line.
template <typename T>
void lutRows(const T* s, float* dst, size_t count, int ch, const float* lr, const float* lg, const float* lb,
             bool finalDestination) {
    // Streaming stores need a 16-byte aligned address. A pixel is four floats, 16 bytes, so if the
    // first one is aligned all the others are.
    const bool stream = finalDestination && (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    for (size_t p = 0; p < count; ++p, s += ch) {
        // The arguments go in from the lowest lane up, so memory receives alpha, red, green, blue.
        const __m128 px = _mm_setr_ps(1.0f, lr[s[0]], lg[s[1]], lb[s[2]]);
        if (stream) _mm_stream_ps(dst + 4 * p, px);
        else _mm_storeu_ps(dst + 4 * p, px);
    }
    // Streaming stores are weakly ordered. The fence makes them visible before anything this
    // thread does next, such as telling another thread that the rows are ready.
    if (stream) _mm_sfence();
}

}  // namespace

// Samples must be interleaved with the colour channels first; any others are skipped. The
// destination must be RGB, since convertToARGBF writes nothing else. The tests run from cheapest
// to dearest: equal profiles, then a table, then a general transform. Null means an unsupported
// layout, an unreadable profile or a conversion lcms2 refuses.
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
    // A table works where one integer sample decides the result: always for gray, and for RGB when
    // the channels do not mix. Float input has no finite set of levels, so it goes to the general
    // transform.
    const bool lutable = integer && (colorChannels == 1 ||
                                     (colorChannels == 3 && OVColorTransformBuilder::separable(src.get(), dst.get())));
    if (lutable) {
        const size_t levels = inType == OVSampleType::UInt8 ? 256 : 65536;
        cmsHTRANSFORM x = cmsCreateTransform(src.get(), lcmsFormat(OVSampleType::Float32, colorChannels, colorChannels),
                                             dst.get(), outFormat, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        if (!x) return nullptr;
        std::vector<float> in(levels * colorChannels), out(levels * 3);
        // The ramp runs through every level, with all colour channels equal. For separable RGB one
        // pass is enough, because each output channel then depends only on its own input.
        for (size_t v = 0; v < levels; ++v)
            for (int c = 0; c < colorChannels; ++c) in[v * colorChannels + c] = float(double(v) / double(levels - 1));
        cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(levels));
        cmsDeleteTransform(x);
        // A non-zero levels_ is what sends convertToARGBF to the table, so it is set for both ways
        // of filling lut_.
        t->levels_ = levels;
        // Tables built from the tone curves are preferred for their precision in the shadows. When
        // a curve is missing, the lcms2 results in out are used, arranged in the same order.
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
    // The transform now belongs to t and is deleted in its destructor. The two profiles close on
    // return, as lcms2 does not need them once the transform exists.
    t->transform_ = x;
    return t;
}

OVColorTransform::~OVColorTransform() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

// src holds count pixels of channels_ samples each and dst must have room for four floats a pixel.
// Alpha is written as 1 whatever the source carries. finalDestination only matters for RGB table
// lookups; the other routes ignore it.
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
                // Stepping by ch samples picks the gray value and passes over any alpha beside it.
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
    // Holds the packed RGB output of one chunk, since lcms2 writes three floats a pixel and dst
    // wants four. Its fixed size keeps it on the stack, so converting allocates nothing here.
    float rgb[kChunk * 3];
    const size_t sampleBytes = inType_ == OVSampleType::UInt8 ? 1 : inType_ == OVSampleType::UInt16 ? 2 : 4;
    for (size_t p0 = 0; p0 < count; p0 += kChunk) {
        size_t n = std::min(kChunk, count - p0);
        // The offset is in bytes: for 16-bit samples with four channels the second chunk starts at
        // 1024 * 4 * 2 = 8192.
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), static_cast<const uint8_t*>(src) + p0 * ch * sampleBytes,
                       rgb, cmsUInt32Number(n));
        for (size_t i = 0; i < n; ++i) {
            float* d = dst + 4 * (p0 + i);
            d[0] = 1.0f;
            // A float transform can return values outside 0 to 1 for colours the destination
            // cannot hold, so each channel is clamped.
            d[1] = clamp01(rgb[3 * i]);
            d[2] = clamp01(rgb[3 * i + 1]);
            d[3] = clamp01(rgb[3 * i + 2]);
        }
    }
}

// ---- Back into a source's own space (OVColorMatch.h) ----

OVColorSpaceRef OVColorSpaceForReturn(const OVColorSpace& source) {
    if (source.model() == OVColorModel::RGB) return OVColorSpace::createWithICCProfile(source.iccProfile());
    if (source.model() != OVColorModel::Gray) return nullptr;
    ProfilePtr grey = openProfile(source.iccProfile());
    if (!grey) return nullptr;
    // The curve belongs to the open profile, so grey must stay open until cmsCreateRGBProfile has
    // copied it.
    const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(grey.get(), cmsSigGrayTRCTag));
    if (!trc) return nullptr;
    // sRGB primaries: any set whose colorants add up to the white gives equal channels the grey's luminance.
    cmsToneCurve* curves[3] = {const_cast<cmsToneCurve*>(trc), const_cast<cmsToneCurve*>(trc),
                               const_cast<cmsToneCurve*>(trc)};
    ProfilePtr rgb(cmsCreateRGBProfile(&kD65, &kSRGBPrimaries, curves));
    if (!rgb) return nullptr;
    const std::string name = source.name().empty() ? std::string("Grey") : source.name();
    setText(rgb.get(), cmsSigProfileDescriptionTag, (name + " (RGB)").c_str());
    const std::vector<uint8_t> bytes = saveProfile(rgb.get());
    return bytes.empty() ? nullptr : OVColorSpace::createWithICCProfile(bytes);
}

OVCGImageRef OVCGImageConvertedToColorSpace(const OVCGImageRef& image, const OVColorSpaceRef& target,
                                            bool truncatedSamples) {
    // An image whose rows are decoded on demand has no data and is refused here, because the rows
    // are read straight from memory below.
    if (!image || !target || !image->colorSpace || !image->data) return nullptr;
    if (image->colorSpace->sameProfile(*target)) return image;
    const OVCGImage& in = *image;
    const size_t bpc = in.bitsPerComponent, cpp = in.componentsPerPixel();
    const bool isFloat = in.floatComponents();
    if (!((bpc == 8 || bpc == 16) && !isFloat) && !(bpc == 32 && isFloat)) return nullptr;
    if (cpp != 3 && cpp != 4) return nullptr;
    if (in.colorSpace->model() != OVColorModel::RGB || target->model() != OVColorModel::RGB) return nullptr;
    ProfilePtr from = openProfile(in.colorSpace->iccProfile());
    ProfilePtr to = openProfile(target->iccProfile());
    if (!from || !to) return nullptr;
    const double maxValue = bpc == 8 ? 255.0 : 65535.0;
    // Half a step moves a truncated sample to the middle of its range: 8-bit level 100 is read as
    // 100.5 / 255, about 0.394, instead of 0.392.
    const double offset = truncatedSamples && !isFloat ? 0.5 : 0.0;
    // When both spaces share primaries and white the conversion is one curve a channel. Integer samples then go
    // back through the inverse of the decoder's own conversion into the working space (every level of the target
    // converted, and each export level matched to the target level that lands nearest it): a picture goes back
    // to the levels it came from, where inverting a profile's sampled curve would drift in the shadows.
    std::vector<uint16_t> inverse[3];
    // The arguments run from the target to the image's space, because it is the forward
    // conversion, the one about to be inverted, that must be separable.
    if (!isFloat && OVColorTransformBuilder::separable(to.get(), from.get())) {
        const size_t levels = bpc == 8 ? 256 : 65536;
        auto forward = OVColorTransform::create(*target, *in.colorSpace,
                                                bpc == 8 ? OVSampleType::UInt8 : OVSampleType::UInt16, 3, 3);
        if (forward) {
            std::vector<uint16_t> grey(levels * 3);
            // A ramp of equal channels gives all three curves in one conversion; each is then
            // picked out of the ARGB result, where alpha comes first.
            for (size_t v = 0; v < levels; ++v) grey[3 * v] = grey[3 * v + 1] = grey[3 * v + 2] = uint16_t(v);
            std::vector<uint8_t> grey8(grey.begin(), grey.end());
            std::vector<float> argb(levels * 4);
            forward->convertToARGBF(bpc == 8 ? static_cast<const void*>(grey8.data()) : grey.data(), argb.data(),
                                    levels);
            for (int c = 0; c < 3; ++c) {
                std::vector<float> curve(levels);
                for (size_t v = 0; v < levels; ++v) curve[v] = argb[4 * v + 1 + c];
                inverse[c].resize(levels);
                for (size_t q = 0; q < levels; ++q) {
                    // The minimum keeps the top level in range: 255 + 0.5 would otherwise ask for
                    // more than 1.
                    const float want = float(std::min(maxValue, double(q) + offset) / maxValue);
                    // The binary search relies on the curve not falling as the level rises. It
                    // finds the first target level whose converted value reaches want.
                    size_t at = size_t(std::lower_bound(curve.begin(), curve.end(), want) - curve.begin());
                    // Steps back when want lies beyond the last level or the level below is at
                    // least as near; a tie goes to the lower one. With curve[9] = 0.040, curve[10]
                    // = 0.044 and want = 0.041 the search stops at 10 and this picks 9.
                    if (at == levels || (at > 0 && want - curve[at - 1] <= curve[at] - want)) --at;
                    inverse[c][q] = uint16_t(at);
                }
            }
        }
    }
    // Otherwise floats in and out: no 16-bit stage between the two spaces, whose rounding alone costs a step.
    std::unique_ptr<void, TransformCloser> transform(cmsCreateTransform(
        from.get(), TYPE_RGB_FLT, to.get(), TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    // The inverse tables are enough on their own, so a failed transform matters only when there
    // are none.
    if (!transform && inverse[0].empty()) return nullptr;
    size_t total = 0;
    if (!OVCheckedMul(in.bytesPerRow, in.height, &total)) return nullptr;
    OVAlignedPtr<uint8_t> out = OVAlignedAlloc<uint8_t>(total);
    if (!out) return nullptr;
    // Colour starts at the second sample when alpha or a skipped component comes first. Sample
    // indices below count from there: with four components, green of pixel 2 is 2 * 4 + 1 + 1 =
    // 10.
    const size_t colourAt = in.alphaFirst() && cpp == 4 ? 1 : 0;
    tbb::parallel_for(size_t(0), in.height, [&](size_t y) {
        const uint8_t* src = in.row(y);
        uint8_t* dst = out.get() + y * in.bytesPerRow;
        std::memcpy(dst, src, in.bytesPerRow);  // the fourth component and any row padding as they are
        if (!inverse[0].empty()) {
            for (size_t x = 0; x < in.width; ++x)
                for (size_t c = 0; c < 3; ++c) {
                    const size_t i = x * cpp + colourAt + c;
                    if (bpc == 8) dst[i] = uint8_t(inverse[c][src[i]]);
                    else reinterpret_cast<uint16_t*>(dst)[i] = inverse[c][reinterpret_cast<const uint16_t*>(src)[i]];
                }
            return;
        }
        // Each row has its own buffer, as rows are converted on several threads at once.
        std::vector<float> rgb(in.width * 3);
        for (size_t x = 0; x < in.width; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const size_t i = x * cpp + colourAt + c;
                double v;
                if (bpc == 8) v = src[i];
                else if (bpc == 16) v = reinterpret_cast<const uint16_t*>(src)[i];
                else v = reinterpret_cast<const float*>(src)[i];
                rgb[3 * x + c] = isFloat ? float(v) : float(std::min(maxValue, v + offset) / maxValue);
            }
        // Input and output are both three floats a pixel, so converting in place is possible. All
        // threads share the one transform; cmsFLAGS_NOCACHE keeps it from carrying a cached pixel
        // between calls.
        cmsDoTransform(transform.get(), rgb.data(), rgb.data(), cmsUInt32Number(in.width));
        for (size_t x = 0; x < in.width; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const size_t i = x * cpp + colourAt + c;
                const float v = rgb[3 * x + c];
                // Float samples are stored unclamped, so values outside 0 to 1 survive the
                // conversion.
                if (isFloat) {
                    reinterpret_cast<float*>(dst)[i] = v;
                    continue;
                }
                // Clamping comes before the scaling so that an out-of-range colour lands on the
                // first or last level instead of wrapping in the narrower integer type. The result
                // is rounded to the nearest level, not truncated.
                const double q = std::lround(std::clamp(double(v), 0.0, 1.0) * maxValue);
                if (bpc == 8) dst[i] = uint8_t(q);
                else reinterpret_cast<uint16_t*>(dst)[i] = uint16_t(q);
            }
    });
    // Row stride, depth and bitmap information are passed on unchanged and match the buffer, which
    // was sized from the same stride and height; only the colour space differs.
    return OVCGImageCreate(in.width, in.height, bpc, in.bitsPerPixel, in.bytesPerRow, target, in.bitmapInfo,
                           std::move(out));
}

}  // namespace ov
