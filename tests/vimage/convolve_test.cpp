// Convolutions compared with plainly written references over small synthetic images.
#include "vimage/convolve.h"
#include "vimage/divide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace ov::vimage;

namespace {

// Checks the float, box and tent convolutions by recomputing each destination pixel with nested
// loops and comparing the two images. Pictures and kernels come from fixed seeds, so a failure
// repeats from run to run. One case table feeds both the float check, which allows a rounding
// tolerance, and the 8-bit check, which demands equal bytes. The references clamp source
// coordinates to the image, the counterpart of the kEdgeExtend flag passed to the library. Further
// tests pin tap orientation, independence from threading, refused arguments, rounding at halves
// and the divider for quotients that fit a byte.
long clampi(long v, long n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// An image of L samples a pixel with room for a row stride larger than the packed row.
template <typename T>
struct Image {
    size_t w, h, stride;  // stride in samples
    int lanes;
    std::vector<T> data;
    // Samples start at zero, which the impulse test relies on. The minimum of one element keeps
    // data() pointing at storage even for an image without rows.
    Image(size_t w_, size_t h_, int l, size_t extra = 0)
        : w(w_), h(h_), stride(w_ * l + extra), lanes(l), data(std::max<size_t>(1, stride * h_)) {}
    T& at(size_t x, size_t y, int c) { return data[y * stride + x * lanes + c]; }
    // Signed coordinates let taps left of or above the image arrive as negative numbers. In a row
    // 5 wide, x = -2 reads column 0 and x = 6 reads column 4; the lane index is not clamped.
    T at(long x, long y, int c, bool clamp) const {
        return data[clampi(y, long(h)) * stride + clampi(x, long(w)) * lanes + c];
    }
    // The Buffer points into this image's vector, so the image must outlive it. Height comes
    // before width, and the stride is converted from samples to bytes.
    Buffer buffer() { return Buffer{data.data(), h, w, stride * sizeof(T)}; }
};

template <typename T>
Image<T> randomImage(size_t w, size_t h, int lanes, unsigned seed, size_t extra = 0) {
    Image<T> im(w, h, lanes, extra);
    std::mt19937 rng(seed);
    // The padding after each row is filled too, so a routine that strays past the width reads
    // random values instead of harmless zeros.
    for (auto& v : im.data) {
        // Floats run from -1 to 2, so a result clipped to 0..1 would differ from the reference.
        if constexpr (std::is_floating_point_v<T>) v = std::uniform_real_distribution<float>(-1.f, 2.f)(rng);
        else v = T(rng() & 0xff);
    }
    return im;
}

// Taps are stored row by row, kw to a row, with both signs and no normalisation to a sum of 1.
std::vector<float> randomKernel(uint32_t kh, uint32_t kw, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<float> k(size_t(kh) * kw);
    for (auto& v : k) v = std::uniform_real_distribution<float>(-1.f, 1.f)(rng);
    return k;
}

// The destination is a window of the source whose top-left pixel sits at (offX, offY). The window
// must fit, offX + dstW <= srcW and likewise for rows, and both kernel sides must be odd, or the
// library refuses the call.
struct ConvCase {
    size_t srcW, srcH, dstW, dstH, offX, offY;
    uint32_t kh, kw;
};

const ConvCase kConvCases[] = {
    {1, 1, 1, 1, 0, 0, 3, 3},  // every tap reads the single pixel
    {1, 7, 1, 7, 0, 0, 5, 3},  // one column
    {9, 1, 9, 1, 0, 0, 1, 5},  // one row
    {5, 3, 5, 3, 0, 0, 1, 1},  // identity-sized kernel
    {17, 13, 17, 13, 0, 0, 3, 7},  // odd sizes, rectangular kernel
    {6, 5, 6, 5, 0, 0, 11, 9},  // kernel larger than the image
    {20, 15, 7, 4, 9, 10, 5, 5},  // region of interest touching the far edges
    {20, 15, 3, 6, 0, 2, 7, 3},  // region at the near edge
};

// L chooses the entry point: 1 calls the planar functions, and 4 is the lane count for the
// ARGBFFFF ones. An ASSERT failing in here leaves this helper only, so the calling test goes on
// with its next case.
template <int L>
void checkFloatConvolution(const ConvCase& c, bool withBias, Flags extraFlags) {
    // Source rows carry 3 spare samples and destination rows 5, so using one image's stride for
    // the other gives wrong pixels.
    auto src = randomImage<float>(c.srcW, c.srcH, L, 7, 3);
    Image<float> dst(c.dstW, c.dstH, L, 5), ref(c.dstW, c.dstH, L);
    auto kernel = randomKernel(c.kh, c.kw, 11);
    const float bias = withBias ? 0.375f : 0.0f;
    for (size_t y = 0; y < c.dstH; ++y)
        for (size_t x = 0; x < c.dstW; ++x)
            for (int l = 0; l < L; ++l) {
                // The sum is kept in double and rounded to float once at the end, which leaves the
                // reference's own error far below the tolerance.
                double s = bias;
                for (uint32_t i = 0; i < c.kh; ++i)
                    for (uint32_t j = 0; j < c.kw; ++j)
                        s += double(kernel[i * c.kw + j]) *
                             src.at(long(x + c.offX + j) - c.kw / 2, long(y + c.offY + i) - c.kh / 2, l, true);
                ref.at(x, y, l) = float(s);
            }
    Buffer s = src.buffer(), d = dst.buffer();
    const Flags flags = kEdgeExtend | extraFlags;
    Error e;
    if constexpr (L == 1)
        e = withBias
                ? ConvolveWithBiasPlanarF(&s, &d, nullptr, c.offX, c.offY, kernel.data(), c.kh, c.kw, bias, 0.f, flags)
                : ConvolvePlanarF(&s, &d, nullptr, c.offX, c.offY, kernel.data(), c.kh, c.kw, 0.f, flags);
    else
        e = withBias ? ConvolveWithBiasARGBFFFF(&s, &d, nullptr, c.offX, c.offY, kernel.data(), c.kh, c.kw, bias,
                                                nullptr, flags)
                     : ConvolveARGBFFFF(&s, &d, nullptr, c.offX, c.offY, kernel.data(), c.kh, c.kw, nullptr, flags);
    ASSERT_EQ(e, kNoError);
    // The tolerance grows with the number of taps because each adds rounding error: a 3x3 kernel
    // allows 1.8e-4, an 11x9 one about 2e-3.
    for (size_t y = 0; y < c.dstH; ++y)
        for (size_t x = 0; x < c.dstW; ++x)
            for (int l = 0; l < L; ++l)
                ASSERT_NEAR(dst.at(x, y, l), ref.at(x, y, l), 2e-5f * c.kh * c.kw)
                    << "x=" << x << " y=" << y << " lane=" << l << " kernel " << c.kh << "x" << c.kw;
}

}  // namespace

TEST(VImageConvolveFloat, MatchesReferenceOverCases) {
    for (const auto& c : kConvCases) {
        // Names the case in failures reported from inside the helper, whose own messages give only
        // the pixel, lane and kernel.
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " roi " << c.dstW << "x" << c.dstH);
        for (bool bias : {false, true}) {
            checkFloatConvolution<1>(c, bias, 0);
            checkFloatConvolution<4>(c, bias, 0);
            checkFloatConvolution<4>(c, bias, kDoNotTile);
        }
    }
}

TEST(VImageConvolveFloat, KernelIsNotMirrored) {
    // An impulse at (2, 2) under a kernel whose only non-zero tap is the top-left one lands at (3, 3):
    // the top-left tap reads the pixel up and to the left.
    Image<float> src(5, 5, 1), dst(5, 5, 1);
    src.at(2, 2, 0) = 1.0f;
    float kernel[9] = {0.5f, 0, 0, 0, 0, 0, 0, 0, 0};
    Buffer s = src.buffer(), d = dst.buffer();
    ASSERT_EQ(ConvolvePlanarF(&s, &d, nullptr, 0, 0, kernel, 3, 3, 0.f, kEdgeExtend), kNoError);
    // Exact comparison is possible because 0.5 * 1 plus zeros has no rounding in float.
    for (size_t y = 0; y < 5; ++y)
        for (size_t x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y, 0), (x == 3 && y == 3) ? 0.5f : 0.0f);
}

// Float addition depends on its order, so equality here means that splitting the work must not
// change how any pixel's sum is formed.
TEST(VImageConvolveFloat, ThreadedEqualsSingleThreadedExactly) {
    auto src = randomImage<float>(301, 257, 4, 3);
    Image<float> a(301, 257, 4), b(301, 257, 4);
    auto kernel = randomKernel(7, 5, 5);
    Buffer s = src.buffer(), da = a.buffer(), db = b.buffer();
    ASSERT_EQ(ConvolveARGBFFFF(&s, &da, nullptr, 0, 0, kernel.data(), 7, 5, nullptr, kEdgeExtend), kNoError);
    ASSERT_EQ(ConvolveARGBFFFF(&s, &db, nullptr, 0, 0, kernel.data(), 7, 5, nullptr, kEdgeExtend | kDoNotTile),
              kNoError);
    // Both images are packed, so this compares pixels only and no padding.
    EXPECT_EQ(a.data, b.data);
}

TEST(VImageConvolve, RejectsBadArguments) {
    // The 4x4 image serves as a region that stops fitting: at offset 5 it would need column 5 + 4
    // = 9 of a source 8 wide. As a source it is too small for the 8x8 destination.
    Image<float> src(8, 8, 4), dst(8, 8, 4), small(4, 4, 4);
    Image<uint8_t> src8(8, 8, 4), dst8(8, 8, 4);
    float kernel[25] = {};
    Buffer s = src.buffer(), d = dst.buffer(), sm = small.buffer(), s8 = src8.buffer(), d8 = dst8.buffer();
    Buffer nullData = d;
    nullData.data = nullptr;
    Buffer shortRows = d;
    // A packed row takes 8 pixels of 16 bytes, 128 in all; this one is 4 bytes short.
    shortRows.rowBytes = 8 * 16 - 4;
    // The calls run while the array is being initialised, so each one has returned before the
    // first expectation is checked.
    struct Case {
        const char* what;
        Error expected;
        Error got;
    } cases[] = {
        {"even kernel", kInvalidKernelSize,
         ConvolveARGBFFFF(&s, &d, nullptr, 0, 0, kernel, 4, 3, nullptr, kEdgeExtend)},
        {"zero kernel", kInvalidKernelSize,
         ConvolveARGBFFFF(&s, &d, nullptr, 0, 0, kernel, 3, 0, nullptr, kEdgeExtend)},
        {"no edge mode", kInvalidEdgeStyle, ConvolveARGBFFFF(&s, &d, nullptr, 0, 0, kernel, 3, 3, nullptr, 0)},
        {"background fill", kInvalidEdgeStyle,
         ConvolveARGBFFFF(&s, &d, nullptr, 0, 0, kernel, 3, 3, nullptr, kEdgeExtend | kBackgroundColorFill)},
        {"unhonoured flag", kUnknownFlagsBit,
         ConvolveARGBFFFF(&s, &d, nullptr, 0, 0, kernel, 3, 3, nullptr, kEdgeExtend | kLeaveAlphaUnchanged)},
        {"null kernel", kNullPointerArgument,
         ConvolveARGBFFFF(&s, &d, nullptr, 0, 0, nullptr, 3, 3, nullptr, kEdgeExtend)},
        {"null dest data", kNullPointerArgument,
         ConvolveARGBFFFF(&s, &nullData, nullptr, 0, 0, kernel, 3, 3, nullptr, kEdgeExtend)},
        {"null dest", kNullPointerArgument,
         ConvolveARGBFFFF(&s, nullptr, nullptr, 0, 0, kernel, 3, 3, nullptr, kEdgeExtend)},
        {"short rows", kInvalidParameter,
         ConvolveARGBFFFF(&s, &shortRows, nullptr, 0, 0, kernel, 3, 3, nullptr, kEdgeExtend)},
        {"dest is src", kInvalidParameter, ConvolveARGBFFFF(&s, &s, nullptr, 0, 0, kernel, 3, 3, nullptr, kEdgeExtend)},
        {"roi past the right", kRoiLargerThanInputBuffer,
         ConvolveARGBFFFF(&s, &sm, nullptr, 5, 0, kernel, 3, 3, nullptr, kEdgeExtend)},
        {"roi past the bottom", kRoiLargerThanInputBuffer,
         ConvolveARGBFFFF(&s, &sm, nullptr, 0, 5, kernel, 3, 3, nullptr, kEdgeExtend)},
        {"dest larger than src", kRoiLargerThanInputBuffer,
         ConvolveARGBFFFF(&sm, &d, nullptr, 0, 0, kernel, 3, 3, nullptr, kEdgeExtend)},
        {"box even kernel", kInvalidKernelSize,
         BoxConvolveARGB8888(&s8, &d8, nullptr, 0, 0, 3, 2, nullptr, kEdgeExtend)},
        {"tent kernel too large", kInvalidKernelSize,
         TentConvolveARGB8888(&s8, &d8, nullptr, 0, 0, 3, kMaxKernelSide + 2, nullptr, kEdgeExtend)},
        {"tent no edge mode", kInvalidEdgeStyle, TentConvolveARGB8888(&s8, &d8, nullptr, 0, 0, 3, 3, nullptr, 0)},
        {"tent dest is src", kInvalidParameter, TentConvolvePlanar8(&s8, &s8, nullptr, 0, 0, 3, 3, 0, kEdgeExtend)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    for (float v : dst.data) ASSERT_EQ(v, 0.0f) << "a refused call wrote into dest";
    for (uint8_t v : dst8.data) ASSERT_EQ(v, 0) << "a refused call wrote into dest";
}

namespace {

enum class Mean { Box, Tent };

// Direct weighted mean in integers, so there is no rounding until the final division and the
// library's bytes can be compared for equality.
template <int C>
Image<uint8_t> referenceMean8(const Image<uint8_t>& src, const ConvCase& c, Mean mean) {
    Image<uint8_t> ref(c.dstW, c.dstH, C);
    // Radii on each side of the centre; an odd side k gives 2 * (k / 2) + 1 = k taps.
    const long ry = c.kh / 2, rx = c.kw / 2;
    for (size_t y = 0; y < c.dstH; ++y)
        for (size_t x = 0; x < c.dstW; ++x)
            for (int l = 0; l < C; ++l) {
                uint64_t sum = 0, total = 0;
                for (long dy = -ry; dy <= ry; ++dy)
                    for (long dx = -rx; dx <= rx; ++dx) {
                        // Tent weights fall by one per step from the centre in each direction and
                        // are multiplied. A 3x3 tent gives 1 2 1, 2 4 2, 1 2 1, which total 16.
                        const uint64_t wgt =
                            mean == Mean::Box ? 1 : uint64_t(ry + 1 - std::abs(dy)) * (rx + 1 - std::abs(dx));
                        sum += wgt * src.at(long(x + c.offX) + dx, long(y + c.offY) + dy, l, true);
                        // Taps clamped to an edge still count with their full weight, so the
                        // divisor is the same for every pixel.
                        total += wgt;
                    }
                // Adding half the divisor rounds to nearest with halves going up: 2/4 becomes (2 +
                // 2) / 4 = 1, while 1/4 becomes (1 + 2) / 4 = 0.
                ref.at(x, y, l) = uint8_t((sum + total / 2) / total);
            }
    return ref;
}

// Box must be paired with C = 4, since that branch calls the four-channel function whatever C is.
// Tent works with 4 or 1.
template <int C>
void checkMean8(const ConvCase& c, Mean mean, const Image<uint8_t>& src, Flags extra) {
    Image<uint8_t> dst(c.dstW, c.dstH, C, 3);
    // The cast is needed because buffer() is not const; src is handed over as the source argument.
    Buffer s = const_cast<Image<uint8_t>&>(src).buffer(), d = dst.buffer();
    Error e;
    if (mean == Mean::Box)
        e = BoxConvolveARGB8888(&s, &d, nullptr, c.offX, c.offY, c.kh, c.kw, nullptr, kEdgeExtend | extra);
    else if (C == 4)
        e = TentConvolveARGB8888(&s, &d, nullptr, c.offX, c.offY, c.kh, c.kw, nullptr, kEdgeExtend | extra);
    else e = TentConvolvePlanar8(&s, &d, nullptr, c.offX, c.offY, c.kh, c.kw, 0, kEdgeExtend | extra);
    ASSERT_EQ(e, kNoError);
    auto ref = referenceMean8<C>(src, c, mean);
    // The casts to int make a failure print numbers instead of characters.
    for (size_t y = 0; y < c.dstH; ++y)
        for (size_t x = 0; x < c.dstW; ++x)
            for (int l = 0; l < C; ++l)
                ASSERT_EQ(int(dst.at(x, y, l)), int(ref.at(x, y, l)))
                    << "x=" << x << " y=" << y << " lane=" << l << " kernel " << c.kh << "x" << c.kw;
}

}  // namespace

TEST(VImageConvolve8, BoxAndTentMatchReferenceExactly) {
    for (const auto& c : kConvCases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " roi " << c.dstW << "x" << c.dstH << " at "
                                        << c.offX << "," << c.offY);
        auto argb = randomImage<uint8_t>(c.srcW, c.srcH, 4, 21, 2);
        auto planar = randomImage<uint8_t>(c.srcW, c.srcH, 1, 22, 1);
        for (Flags extra : {Flags(0), Flags(kDoNotTile)}) {
            checkMean8<4>(c, Mean::Box, argb, extra);
            checkMean8<4>(c, Mean::Tent, argb, extra);
            checkMean8<1>(c, Mean::Tent, planar, extra);
        }
    }
}

TEST(VImageConvolve8, LargeImageBandsAgreeWithReference) {
    // Enough rows for several bands, so band starts and the sliding sums are both exercised.
    const ConvCase c{97, 211, 97, 211, 0, 0, 15, 9};
    auto argb = randomImage<uint8_t>(c.srcW, c.srcH, 4, 5);
    // With a 15x9 kernel the box weights total 135 and the tent weights 64 * 25 = 1600, so a tent
    // sum can reach 255 * 1600 = 408000, more than 16 bits hold.
    checkMean8<4>(c, Mean::Box, argb, 0);
    checkMean8<4>(c, Mean::Tent, argb, 0);
}

// One-row images with a kernel height of 1 leave only the horizontal weights, so each expected
// byte can be worked out by hand. The first case sums to 1274, and (1274 + 2) / 5 gives 255.
TEST(VImageConvolve8, RoundingAndExtremes) {
    struct Case {
        const char* what;
        Mean mean;
        std::vector<uint8_t> row;
        uint32_t kw;
        size_t x;
        int expected;
    } cases[] = {
        {"box mean 254.8 rounds up", Mean::Box, {255, 255, 255, 255, 254}, 5, 2, 255},
        {"box mean 0.2 rounds down", Mean::Box, {0, 0, 1, 0, 0}, 5, 2, 0},
        {"box mean 0.6 rounds up", Mean::Box, {0, 1, 1, 1, 0}, 5, 2, 1},
        {"tent exact half rounds up", Mean::Tent, {1, 0, 1}, 3, 1, 1},
        {"tent 0.25 rounds down", Mean::Tent, {1, 0, 0}, 3, 1, 0},
        {"tent edge extend reads the edge twice", Mean::Tent, {1, 0, 0}, 3, 0, 1},  // (1 + 2 + 0) / 4
        {"all 255 stays 255", Mean::Tent, {255, 255, 255, 255}, 7, 1, 255},
    };
    for (const auto& c : cases) {
        Image<uint8_t> src(c.row.size(), 1, 4), dst(c.row.size(), 1, 4);
        for (size_t x = 0; x < c.row.size(); ++x)
            for (int l = 0; l < 4; ++l) src.at(x, 0, l) = c.row[x];
        Buffer s = src.buffer(), d = dst.buffer();
        Error e = c.mean == Mean::Box ? BoxConvolveARGB8888(&s, &d, nullptr, 0, 0, 1, c.kw, nullptr, kEdgeExtend)
                                      : TentConvolveARGB8888(&s, &d, nullptr, 0, 0, 1, c.kw, nullptr, kEdgeExtend);
        ASSERT_EQ(e, kNoError) << c.what;
        // Just the pixel named by the case is checked, in all four lanes, which were given equal
        // input.
        for (int l = 0; l < 4; ++l) EXPECT_EQ(int(dst.at(c.x, 0, l)), c.expected) << c.what;
    }
}

// The divider must equal integer division while the quotient fits a byte, that is for n below 256
// * d.
TEST(VImageDivide, ExactForEveryByteQuotient) {
    // Small divisors are tried with every numerator in that range, about 20.5 million divisions.
    for (uint64_t d = 1; d <= 400; ++d) {
        ov::vimage::ByteQuotientDivider div(d);
        for (uint64_t n = 0; n < 256 * d; ++n) ASSERT_EQ(div(n), n / d) << n << " / " << d;
    }
    std::mt19937_64 rng(9);
    for (uint64_t d : {uint64_t(10201), uint64_t(1) << 20, (uint64_t(1) << 23) - 1, uint64_t(1) << 23,
                       (uint64_t(1) << 23) + 1, uint64_t(40000000001)}) {
        ov::vimage::ByteQuotientDivider div(d);
        // Large divisors have too many numerators to try. For each quotient the first and last
        // numerators that give it are tested, where an error of one would show, plus a random one
        // between.
        for (uint64_t q = 0; q < 256; ++q)
            for (uint64_t n : {q * d, q * d + d - 1, q * d + rng() % d}) ASSERT_EQ(div(n), n / d) << n << " / " << d;
    }
}
