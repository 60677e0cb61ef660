// Tests of colour spaces, the working profile and colour conversion against lcms2 used directly.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "imageio/OVColorMatch.h"
#include "imageio/OVColorSpace.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVResources.h"
#include "imageio/image_fixtures.h"

using namespace ov;

namespace {

// Serialises the profile in two calls: with a null buffer lcms2 only reports the size, then it
// fills the vector. It also closes h, so the caller must not use or close the handle afterwards.
std::vector<uint8_t> saveProfile(cmsHPROFILE h) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(h, nullptr, &n);
    std::vector<uint8_t> b(n);
    cmsSaveProfileToMem(h, b.data(), &n);
    cmsCloseProfile(h);
    return b;
}

// An RGB profile with D65 white, the given primaries and a pure gamma.
std::vector<uint8_t> rgbProfile(cmsCIExyYTRIPLE primaries, double gamma, const char* name) {
    cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
    // The profile keeps its own copy of the curve, so one curve can serve all three channels and
    // be freed before the profile is saved.
    cmsFreeToneCurve(g);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", name);
    // This description is what OVColorSpace::name() reports for the profile, which the
    // embedded-profile test relies on.
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return saveProfile(h);
}

const cmsCIExyYTRIPLE kSRGBPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
// Differs from the sRGB set only in its green primary, so saturated greens fall outside the
// working space when converted.
const cmsCIExyYTRIPLE kWidePrimaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};

// Returns null when the resource is missing, so each test asserts the result before using it.
OVColorSpaceRef working() {
    auto icc = OVDataForResource("sRGB Gamma22", "icc");
    return icc ? OVColorSpace::createWithICCProfile(*icc) : nullptr;
}

// Reference: lcms2 float-to-float without optimisation, input normalised to 0..1.
std::vector<float> referenceRGB(const OVColorSpace& from, const OVColorSpace& to, const std::vector<float>& in,
                                int colorChannels) {
    cmsHPROFILE a = cmsOpenProfileFromMem(from.iccProfile().data(), cmsUInt32Number(from.iccProfile().size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(to.iccProfile().data(), cmsUInt32Number(to.iccProfile().size()));
    cmsHTRANSFORM x = cmsCreateTransform(a, colorChannels == 1 ? TYPE_GRAY_FLT : TYPE_RGB_FLT, b, TYPE_RGB_FLT,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    // Counts pixels, not samples: 771 RGB floats are 257 pixels. The input must hold colour only,
    // with no alpha in between.
    const size_t n = in.size() / colorChannels;
    std::vector<float> out(n * 3);
    cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(n));
    cmsDeleteTransform(x);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    // An unoptimised float transform can leave 0..1 for colours outside the target space, so the
    // reference is limited to the range before it is compared.
    for (auto& v : out) v = std::clamp(v, 0.0f, 1.0f);
    return out;
}

}  // namespace

TEST(WorkingColorSpace, ResourceIsTheGeneratedGamma22Profile) {
    auto icc = OVDataForResource("sRGB Gamma22", "icc");
    ASSERT_TRUE(icc) << "resources/sRGB Gamma22.icc is missing";
    EXPECT_EQ(*icc, OVCreateSRGBGamma22ProfileData());  // the committed file is what the generator makes
    auto cs = working();
    ASSERT_TRUE(cs);
    EXPECT_EQ(cs->model(), OVColorModel::RGB);
    EXPECT_EQ(cs->name(), "sRGB Gamma22");
    // Mid grey 0.5 has luminance 0.5^2.2 and the white point is D65 (adapted to D50 in the connection space).
    cmsHPROFILE h = cmsOpenProfileFromMem(icc->data(), cmsUInt32Number(icc->size()));
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM x = cmsCreateTransform(h, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const double grey[3] = {0.5, 0.5, 0.5}, white[3] = {1, 1, 1};
    cmsCIEXYZ g, w;
    cmsDoTransform(x, grey, &g, 1);
    cmsDoTransform(x, white, &w, 1);
    // 0.5^2.2 is about 0.2176. A profile using the piecewise sRGB curve would give about 0.214 and
    // miss the tolerance.
    EXPECT_NEAR(g.Y, std::pow(0.5, 2.2), 2e-4);
    // Relative colorimetric intent maps the profile's white to the D50 white of the connection
    // space, so the expected X and Z are those of D50 although the profile itself is D65.
    EXPECT_NEAR(w.X, cmsD50_XYZ()->X, 2e-3);
    EXPECT_NEAR(w.Z, cmsD50_XYZ()->Z, 2e-3);
    cmsDeleteTransform(x);
    cmsCloseProfile(h);
    cmsCloseProfile(xyz);
}

TEST(ColorTransform, ConvertsLikeLcmsForEveryPath) {
    auto to = working();
    ASSERT_TRUE(to);
    auto srgb = OVColorSpace::createSRGB();
    auto gray = OVColorSpace::createGenericGray();
    auto wide = OVColorSpace::createWithICCProfile(rgbProfile(kWidePrimaries, 1.8, "Wide"));
    auto linear = OVColorSpace::createWithICCProfile(rgbProfile(kSRGBPrimaries, 1.0, "Linear"));
    ASSERT_TRUE(srgb && gray && wide && linear);
    // channels counts the samples stored per pixel, alpha included; colorChannels counts only
    // those the profile describes. A grey image with alpha is therefore 2 and 1.
    struct Case {
        const char* name;
        OVColorSpaceRef from;
        OVSampleType type;
        int channels, colorChannels;
    };
    const Case cases[] = {
        {"sRGB 8", srgb, OVSampleType::UInt8, 3, 3},       {"sRGB 16 + alpha", srgb, OVSampleType::UInt16, 4, 3},
        {"gray 8", gray, OVSampleType::UInt8, 1, 1},       {"gray 16 + alpha", gray, OVSampleType::UInt16, 2, 1},
        {"wide 8", wide, OVSampleType::UInt8, 3, 3},       {"linear float", linear, OVSampleType::Float32, 3, 3},
        {"wide float", wide, OVSampleType::Float32, 4, 3}, {"working 8", to, OVSampleType::UInt8, 3, 3},
    };
    // A fixed seed gives the same samples on each run, so a failing pixel can be reproduced.
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = OVColorTransform::create(*c.from, *to, c.type, c.channels, c.colorChannels);
        ASSERT_TRUE(t);
        // An odd count, so a converter that works in blocks of 2, 4 or 8 pixels also has to handle
        // a remainder.
        const size_t n = 257;
        // Four bytes per sample fits the widest type, Float32; the 8-bit and 16-bit cases use only
        // the front of the buffer.
        std::vector<uint8_t> raw(n * c.channels * 4);
        std::vector<float> norm(n * c.colorChannels);
        for (size_t p = 0; p < n; ++p)
            for (int k = 0; k < c.channels; ++k) {
                const size_t i = p * c.channels + k;
                float v;
                if (c.type == OVSampleType::UInt8) {
                    raw[i] = uint8_t(rng() & 0xFF);
                    v = raw[i] / 255.0f;
                } else if (c.type == OVSampleType::UInt16) {
                    reinterpret_cast<uint16_t*>(raw.data())[i] = uint16_t(rng() & 0xFFFF);
                    v = reinterpret_cast<uint16_t*>(raw.data())[i] / 65535.0f;
                } else {
                    // Dividing by 999 makes both ends reachable: a remainder of 0 gives 0.0 and
                    // 999 gives 1.0.
                    v = float(rng() % 1000) / 999.0f;
                    reinterpret_cast<float*>(raw.data())[i] = v;
                }
                // Alpha gets random values in raw but is kept out of the reference input, which
                // has to stay packed colour.
                if (k < c.colorChannels) norm[p * c.colorChannels + k] = v;
            }
        std::vector<float> out(n * 4);
        t->convertToARGBF(raw.data(), out.data(), n);
        const auto ref = referenceRGB(*c.from, *to, norm, c.colorChannels);
        for (size_t p = 0; p < n; ++p) {
            // The output is ARGB with alpha first, and it must be opaque even where the source's
            // fourth channel held random values.
            ASSERT_EQ(out[4 * p], 1.0f);
            for (int k = 0; k < 3; ++k) {
                // lcms2 evaluates a sampled tone curve in 16 bits, which the 2.2 gamma magnifies in the deepest
                // shadows: there the reference holds only to a step of 65535 in light.
                const float got = out[4 * p + 1 + k], want = ref[3 * p + k];
                if (std::fabs(got - want) <= 2e-3f) continue;
                // Second chance, measured in linear light. An output of 0.007 against 0 fails the
                // 2e-3 check above, but in light it is only about 1.8e-5 off, within the 1.5 /
                // 65535 (about 2.3e-5) allowed here.
                ASSERT_NEAR(std::pow(got, 2.2), std::pow(want, 2.2), 1.5 / 65535) << "pixel " << p;
            }
        }
    }
    EXPECT_FALSE(OVColorTransform::create(*srgb, *gray, OVSampleType::UInt8, 3, 3));  // output must be RGB
    // 200 bytes of the value 7 are no ICC profile, so creation must return null instead of a space
    // that fails later.
    EXPECT_FALSE(OVColorSpace::createWithICCProfile(std::vector<uint8_t>(200, 7)));
}

TEST(ColorTransform, EmbeddedProfileIsHonouredWhenDrawing) {
    ovtest::TempDir dir;
    const auto linearIcc = rgbProfile(kSRGBPrimaries, 1.0, "Linear sRGB test");
    // Two RGB pixels: a mid grey (128, 128, 128) and the colour (255, 0, 64).
    std::vector<uint8_t> px = {128, 128, 128, 255, 0, 64};
    ASSERT_TRUE(ovtest::writeImage(dir.file("linear.png"), 2, 1, 3, px, {}, &linearIcc));
    // A gray profile in an RGB file cannot describe it: the decoder falls back to sRGB.
    const auto grayIcc = std::vector<uint8_t>(OVColorSpace::createGenericGray()->iccProfile());
    ASSERT_TRUE(ovtest::writeImage(dir.file("mismatch.tif"), 2, 1, 3, px, {}, &grayIcc));
    auto to = working();
    ASSERT_TRUE(to);

    auto img = OVImageSource::createWithURL(dir.file("linear.png"))->createImageAtIndex(0);
    ASSERT_TRUE(img && img->colorSpace);
    EXPECT_EQ(img->colorSpace->name(), "Linear sRGB test");
    std::vector<float> out(2 * 4);
    ASSERT_TRUE(OVDrawImageUpright(*img, 1, *to, out.data()));
    // out holds ARGB, so index 1 is the first pixel's red. With a linear profile 128 means 0.502
    // in light, which the 2.2 gamma encodes as about 0.731.
    EXPECT_NEAR(out[1], std::pow(128.0 / 255.0, 1 / 2.2), 2e-3);
    // Index 7 is the second pixel's blue, 64, which becomes about 0.534; index 6 is its green,
    // which has to stay at zero.
    EXPECT_NEAR(out[7], std::pow(64.0 / 255.0, 1 / 2.2), 2e-3);
    EXPECT_NEAR(out[6], 0.0, 1e-6);

    auto mis = OVImageSource::createWithURL(dir.file("mismatch.tif"))->createImageAtIndex(0);
    ASSERT_TRUE(mis);
    ASSERT_TRUE(OVDrawImageUpright(*mis, 1, *to, out.data()));
    const double lin = std::pow((128.0 / 255.0 + 0.055) / 1.055, 2.4);  // sRGB decoding of 128
    // Read as sRGB, 128 is about 0.216 in light and encodes to about 0.498. The same pixel gave
    // 0.731 through the linear profile, so the two readings cannot be confused.
    EXPECT_NEAR(out[1], std::pow(lin, 1 / 2.2), 2e-3);
}

// An unedited picture sent back: every level of its depth decoded into the working space, stored as an export
// image stores it (truncated to the depth), and converted back into the source's own space comes back within one
// step, for each depth, colour model and profile a host hands over. RGB pixels carry the level in one channel
// and other levels in the others (a channel never leans on its neighbours); a grey source comes back in an RGB
// space whose three channels hold its own values.
TEST(ColorTransform, AnUneditedPictureGoesBackToItsOwnLevels) {
    auto to = working();
    ASSERT_TRUE(to);
    std::vector<uint8_t> grey18;
    {
        cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
        cmsToneCurve* g = cmsBuildGamma(nullptr, 1.8);
        // The curve is copied into the profile, and saveProfile closes the handle, so only the
        // curve is left to free.
        grey18 = saveProfile(cmsCreateGrayProfile(&d65, g));
        cmsFreeToneCurve(g);
    }
    struct Case {
        const char* what;
        int bits, colour;
        OVColorSpaceRef source;
    };
    const OVColorSpaceRef srgb = OVColorSpace::createSRGB(), grey = OVColorSpace::createGenericGray();
    const OVColorSpaceRef rgb18 = OVColorSpace::createWithICCProfile(rgbProfile(kSRGBPrimaries, 1.8, "RGB 1.8"));
    const OVColorSpaceRef gray18 = OVColorSpace::createWithICCProfile(grey18);
    ASSERT_TRUE(srgb && grey && rgb18 && gray18);
    const Case cases[] = {
        {"8-bit RGB, no profile (sRGB)", 8, 3, srgb}, {"16-bit RGB, no profile (sRGB)", 16, 3, srgb},
        {"8-bit RGB, gamma 1.8", 8, 3, rgb18},        {"16-bit RGB, gamma 1.8", 16, 3, rgb18},
        {"8-bit grey, no profile", 8, 1, grey},       {"16-bit grey, no profile", 16, 1, grey},
        {"8-bit grey, gamma 1.8", 8, 1, gray18},      {"16-bit grey, gamma 1.8", 16, 1, gray18},
        {"16-bit RGB, the working space", 16, 3, to},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The picture is one row with a pixel for each level, 256 or 65536 wide, so no level of
        // the depth goes untested. cpp is the number of colour samples per source pixel.
        const size_t levels = c.bits == 8 ? 256 : 65536, bytes = size_t(c.bits / 8), cpp = size_t(c.colour);
        std::vector<uint16_t> want(levels * cpp);
        // The first channel carries the level and the others scrambled ones: at 8 bits, level 100
        // gives 100, 400 % 256 = 144 and 500 % 256 = 244. A grey picture has only the first.
        for (size_t v = 0; v < levels; ++v)
            for (size_t k = 0; k < cpp; ++k) want[v * cpp + k] = uint16_t(k == 0 ? v : (v * (k + 3)) % levels);
        OVAlignedPtr<uint8_t> stored = OVAlignedAlloc<uint8_t>(want.size() * bytes);
        for (size_t i = 0; i < want.size(); ++i)
            if (bytes == 1) stored.get()[i] = uint8_t(want[i]);
            else std::memcpy(stored.get() + 2 * i, &want[i], 2);
        // The 16-bit samples are copied in host byte order, so this flag describes them correctly
        // on a little-endian host. Single bytes need no order.
        const uint32_t info = c.bits == 16 ? uint32_t(kCGBitmapByteOrder16Little) : 0u;
        // The rows have no padding, so bytes per row is exactly width times samples times sample
        // size. The buffer is moved into the image, and stored must not be used after this call.
        OVCGImageRef picture = OVCGImageCreate(levels, 1, size_t(c.bits), size_t(c.bits) * cpp, levels * cpp * bytes,
                                               c.source, info, std::move(stored));
        ASSERT_TRUE(picture);
        std::vector<float> argb(levels * 4);
        ASSERT_TRUE(OVDrawImageUpright(*picture, 1, *to, argb.data()));
        // The export image: RGB truncated to the depth, as the engine stores a render.
        OVAlignedPtr<uint8_t> rendered = OVAlignedAlloc<uint8_t>(levels * 3 * bytes);
        const float top = c.bits == 8 ? 255.0f : 65535.0f;
        for (size_t v = 0; v < levels; ++v)
            for (size_t k = 0; k < 3; ++k) {
                // The cast to int drops the fraction: 0.999 * 255 is 254.7 and is stored as 254.
                // Clamping first keeps a value slightly outside 0..1 from wrapping around in the
                // 16-bit type.
                const uint16_t q = uint16_t(int(std::clamp(argb[4 * v + 1 + k], 0.0f, 1.0f) * top));
                if (bytes == 1) rendered.get()[v * 3 + k] = uint8_t(q);
                else std::memcpy(rendered.get() + 2 * (v * 3 + k), &q, 2);
            }
        // The samples were drawn into the working space, so the image must carry that space;
        // tagging it with the source's space would make the conversion back start from the wrong
        // colours.
        OVCGImageRef result = OVCGImageCreate(levels, 1, size_t(c.bits), size_t(c.bits) * 3, levels * 3 * bytes, to,
                                              info, std::move(rendered));
        ASSERT_TRUE(result);
        // A grey source cannot take the RGB render directly, so the space to return to is asked
        // for instead of using c.source itself.
        const OVColorSpaceRef own = OVColorSpaceForReturn(*c.source);
        ASSERT_TRUE(own);
        OVCGImageRef back = OVCGImageConvertedToColorSpace(result, own, true);
        ASSERT_TRUE(back);
        // Only the largest error and its level are kept, so a bad conversion gives one message per
        // case instead of up to 196608 at 16 bits.
        int worst = 0;
        size_t worstLevel = 0;
        for (size_t v = 0; v < levels; ++v)
            for (size_t k = 0; k < 3; ++k) {
                const size_t i = v * 3 + k;
                int got;
                if (bytes == 1) got = back->data.get()[i];
                else {
                    uint16_t g;
                    // memcpy reads the two bytes as one sample without treating the byte buffer as
                    // an array of uint16_t.
                    std::memcpy(&g, back->data.get() + 2 * i, 2);
                    got = g;
                }
                // A grey source has one expected value per pixel, and all three returned channels
                // are compared with it.
                const int d = std::abs(got - int(want[v * cpp + (cpp == 1 ? 0 : k)]));
                if (d > worst) worst = d, worstLevel = v;
            }
        // The truncation to the depth can already cost part of a step, so exact equality is not
        // required; an error of two steps fails.
        EXPECT_LE(worst, 1) << "at level " << worstLevel;
    }
}
