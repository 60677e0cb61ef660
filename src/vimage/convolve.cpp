// Convolutions: 2-D float kernels on PlanarF and ARGBFFFF, box and tent means on 8-bit images.
#include "vimage/convolve.h"

#include "vimage/divide.h"
#include "vimage/rowblocks.h"

#include <algorithm>
#include <new>
#include <vector>

namespace ov::vimage {
namespace {

// Computes filtered images whose borders are extended by repeating the edge pixels. The public
// functions forward to three templates that take the channel count: a general float kernel, a box
// mean and a tent mean on bytes. Each template validates through checkConvolve and then works in
// bands of rows. A band builds its state from the source alone, so bands do not wait for one
// another. Inside a band, padRow lays out source rows with the borders already extended, which
// spares the inner loops any edge test. The two means carry running sums along, so their work per
// pixel hardly grows with the kernel.
constexpr Flags kHonouredFlags = kEdgeExtend | kDoNotTile;

// The sign is tested before the cast, because a negative index turned into size_t would be huge
// and land on the last row instead of the first. n must be at least 1.
inline size_t clampIndex(ptrdiff_t v, size_t n) { return v < 0 ? 0 : (size_t(v) >= n ? n - 1 : size_t(v)); }

Error checkConvolve(const Buffer* src, const Buffer* dest, size_t pixelBytes, size_t offX, size_t offY, uint32_t kh,
                    uint32_t kw, Flags flags) {
    if (Error e = checkBuffer(src, pixelBytes)) return e;
    if (Error e = checkBuffer(dest, pixelBytes)) return e;
    // Both sides must be odd so that the kernel has a centre pixel, with kw / 2 columns and kh / 2
    // rows on either side.
    if (kh == 0 || kw == 0 || kh % 2 == 0 || kw % 2 == 0 || kh > kMaxKernelSide || kw > kMaxKernelSide)
        return kInvalidKernelSize;
    // Edge extension is the one border style carried out here, so it must be asked for explicitly,
    // and the other styles are refused even when combined with it.
    if (flags & (kCopyInPlace | kBackgroundColorFill | kTruncateKernel)) return kInvalidEdgeStyle;
    if (!(flags & kEdgeExtend)) return kInvalidEdgeStyle;
    if (flags & ~kHonouredFlags) return kUnknownFlagsBit;
    // An empty dest succeeds before the source is looked at, so callers must test for it again
    // before they start their loops.
    if (dest->width == 0 || dest->height == 0) return kNoError;
    if (src->width == 0 || src->height == 0) return kRoiLargerThanInputBuffer;
    // The offset is tested first so that the subtraction cannot wrap. With a source 100 wide,
    // offset 90 and dest width 20, 20 exceeds the 10 columns left and the call is refused. The
    // kernel may still reach outside the source; only the region itself may not.
    if (offX > src->width || dest->width > src->width - offX) return kRoiLargerThanInputBuffer;
    if (offY > src->height || dest->height > src->height - offY) return kRoiLargerThanInputBuffer;
    // Source rows are read again for later dest rows, so writing into the source would feed
    // finished results back into the filter.
    if (dest->data == src->data) return kInvalidParameter;
    return kNoError;
}

// Copies the src columns that a dest row of width w needs under a kernel of half-width r into pad
// (w + 2r pixels of L values), clamping columns to the src row.
template <typename T, int L>
void padRow(T* pad, const T* row, size_t srcWidth, size_t offX, size_t w, size_t r) {
    // first is the source column of pad pixel 0 and may be negative. With a source 4 wide, offX 0,
    // w 4 and r 2 it is -2: pad pixels 0 and 1 repeat column 0, pixels 2 to 5 copy columns 0 to 3,
    // and pixels 6 and 7 repeat column 3.
    const ptrdiff_t first = ptrdiff_t(offX) - ptrdiff_t(r);
    const size_t n = w + 2 * r;
    size_t p = 0;
    for (; p < n && first + ptrdiff_t(p) < 0; ++p)
        for (int c = 0; c < L; ++c) pad[p * L + c] = row[c];
    const size_t inEnd = std::min(n, size_t(ptrdiff_t(srcWidth) - first));
    if (p < inEnd) {
        std::copy(row + (first + ptrdiff_t(p)) * L, row + (first + ptrdiff_t(inEnd)) * L, pad + p * L);
        p = inEnd;
    }
    for (; p < n; ++p)
        for (int c = 0; c < L; ++c) pad[p * L + c] = row[(srcWidth - 1) * L + c];
}

// L is the number of interleaved floats in a pixel. The kernel is laid over the image without
// mirroring: its first weight belongs to the pixel above and to the left of the centre.
template <int L>
Error convolveFloat(const Buffer* src, const Buffer* dest, size_t offX, size_t offY, const float* kernel, uint32_t kh,
                    uint32_t kw, float bias, Flags flags) {
    if (Error e = checkConvolve(src, dest, sizeof(float) * L, offX, offY, kh, kw, flags)) return e;
    if (!kernel) return kNullPointerArgument;
    if (dest->width == 0 || dest->height == 0) return kNoError;
    const size_t w = dest->width, rx = kw / 2, ry = kh / 2, padLen = (w + 2 * rx) * L;
    const size_t taps = size_t(kh) * kw;
    try {
        forEachRowBand(dest->height, flags, [&](size_t y0, size_t y1) {
            // One edge-extended copy of each kernel row's source row; tap (i, j) reads pad i shifted by j pixels.
            std::vector<float> pads(padLen * kh);
            // The pointers are set once per band and stay valid because pads is never resized;
            // only the contents behind them change from row to row. Shifting by j * L steps whole
            // pixels, so a channel is summed with itself only, and the last tap's w * L values end
            // exactly at the end of its pad.
            std::vector<const float*> tapRows(taps);
            for (size_t i = 0; i < kh; ++i)
                for (size_t j = 0; j < kw; ++j) tapRows[i * kw + j] = pads.data() + i * padLen + j * L;
            for (size_t y = y0; y < y1; ++y) {
                for (uint32_t i = 0; i < kh; ++i) {
                    // Row i = ry is the kernel's centre. For a kernel three rows high at source
                    // row 0, the rows read are 0, 0 and 1.
                    size_t sy = clampIndex(ptrdiff_t(y + offY) + ptrdiff_t(i) - ptrdiff_t(ry), src->height);
                    padRow<float, L>(pads.data() + i * padLen, rowPtr<const float>(*src, sy), src->width, offX, w, rx);
                }
                rowblocks::weightedSum(rowPtr<float>(*dest, y), tapRows.data(), kernel, taps, 0, w * L, bias);
            }
        });
    } catch (const std::bad_alloc&) {
        // Buffers are allocated inside the bands, so an allocation can fail after other bands have
        // written; dest may then be partly filled.
        return kMemoryAllocationError;
    }
    return kNoError;
}

// Round-half-up division by a fixed total: (s + total / 2) / total, where s <= 255 total.
// Plain members, so that a copy local to a loop keeps them in registers.
struct RoundedDivider {
    // m, d and shift come from ByteQuotientDivider; with m at 0 operator() makes a true division
    // by d, otherwise it multiplies and shifts.
    uint64_t m, d, half;
    int shift;
    explicit RoundedDivider(uint64_t total) : half(total / 2) {
        const ByteQuotientDivider q(total);
        m = q.multiplier();
        d = q.divisor();
        shift = q.shift();
    }
    // With a total of 9, half is 4: a sum of 13 gives 17 / 9 = 1 and a sum of 14 gives 18 / 9 = 2.
    // The bound of 255 * total on s is what makes the result fit a byte.
    uint8_t operator()(uint64_t s) const { return uint8_t(m ? ((s + half) * m) >> shift : (s + half) / d); }
};

// Box mean with running sums: column sums slide down the band, the row sum slides along each row.
template <int C>
Error boxConvolve8(const Buffer* src, const Buffer* dest, size_t offX, size_t offY, uint32_t kh, uint32_t kw,
                   Flags flags) {
    if (Error e = checkConvolve(src, dest, C, offX, offY, kh, kw, flags)) return e;
    if (dest->width == 0 || dest->height == 0) return kNoError;
    const size_t w = dest->width, rx = kw / 2, ry = kh / 2, sh = src->height;
    const size_t padW = w + 2 * rx;
    const RoundedDivider divide(uint64_t(kh) * kw);
    // The cap only keeps the constructor's argument within kMaxTotal; for larger kernels small is
    // false and this divider is not used. The product is formed in 64 bits so that it cannot wrap.
    const SmallRoundedDivider smallDivide(
        uint32_t(std::min<uint64_t>(uint64_t(kh) * kw, SmallRoundedDivider::kMaxTotal)));
    const bool small = uint64_t(kh) * kw < SmallRoundedDivider::kMaxTotal;
    try {
        forEachRowBand(
            dest->height, flags,
            [&](size_t y0, size_t y1) {
                std::vector<uint8_t> pad(padW * C), outgoing(padW * C);
                // One sum per channel of each padded column, over the kh source rows around the
                // current row; it is at most 255 * kh.
                std::vector<uint32_t> col(padW * C, 0);
                auto padded = [&](std::vector<uint8_t>& to, ptrdiff_t sy) {
                    padRow<uint8_t, C>(to.data(), rowPtr<const uint8_t>(*src, clampIndex(sy, sh)), src->width, offX, w,
                                       rx);
                    return to.data();
                };
                // The band's first window is summed in full. Rows outside the source are clamped
                // and so counted repeatedly, and the later slides take them out again by the same
                // clamping.
                for (ptrdiff_t d = -ptrdiff_t(ry); d <= ptrdiff_t(ry); ++d)
                    rowblocks::accumulate(col.data(), padded(pad, ptrdiff_t(y0 + offY) + d), uint32_t(1), padW * C);
                const RoundedDivider div = divide;
                std::vector<int32_t> sums(small ? w * C : 0);
                for (size_t y = y0; y < y1; ++y) {
                    uint8_t* out = rowPtr<uint8_t>(*dest, y);
                    uint64_t sum[C] = {};
                    // Pad column 0 lies rx columns left of the region, so the first kw columns are
                    // the window centred on dest column 0.
                    for (size_t p = 0; p < kw; ++p)
                        for (int c = 0; c < C; ++c) sum[c] += col[p * C + c];
                    if (small) {
                        // The window sums of the row first (additions only), then all the divisions in fixed blocks.
                        int32_t s[C];
                        for (int c = 0; c < C; ++c) s[c] = int32_t(sum[c]);
                        for (size_t x = 0;; ++x) {
#pragma GCC unroll 4
                            for (int c = 0; c < C; ++c) sums[x * C + c] = s[c];
                            // The test sits before the slide because sliding past the last pixel
                            // would read column w - 1 + kw, which equals padW, one past the end of
                            // col.
                            if (x + 1 == w) break;
#pragma GCC unroll 4
                            // The unsigned difference may wrap, and the cast turns it back into a
                            // signed step: 10 - 30 becomes -20.
                            for (int c = 0; c < C; ++c) s[c] += int32_t(col[(x + kw) * C + c] - col[x * C + c]);
                        }
                        divideRow(out, sums.data(), w * C, smallDivide);
                    } else {
                        for (size_t x = 0;; ++x) {  // unrolled over the channels, so that the sums stay in registers
#pragma GCC unroll 4
                            for (int c = 0; c < C; ++c) out[x * C + c] = div(sum[c]);
                            if (x + 1 == w) break;
#pragma GCC unroll 4
                            // The cast makes the subtraction 64 bits wide, so a negative step
                            // wraps at the width of sum and cancels out. In 32 bits it would wrap
                            // too early and add about four billion.
                            for (int c = 0; c < C; ++c) sum[c] += col[(x + kw) * C + c] - uint64_t(col[x * C + c]);
                        }
                    }
                    // After the band's last row there is nothing to prepare, as the next band sums
                    // its own first window.
                    if (y + 1 < y1) {
                        const ptrdiff_t sy = ptrdiff_t(y + offY);
                        // Going from source row 5 to 6 with ry 1, row 7 enters and row 4 leaves.
                        // Both padded rows are needed at once, hence the two buffers.
                        rowblocks::slide(col.data(), padded(pad, sy + ptrdiff_t(ry) + 1),
                                         padded(outgoing, sy - ptrdiff_t(ry)), padW * C);
                    }
                }
            },
            2 * size_t(kh));
    } catch (const std::bad_alloc&) {
        return kMemoryAllocationError;
    }
    return kNoError;
}

// Tent mean. Along one axis the tent sum T(x) of weights r + 1 - |d| moves on by T(x + 1) = T(x) + R(x) - L(x),
// where L(x) sums the r + 1 samples ending at x and R(x) the r + 1 samples after x; both slide by one sample.
// Vertically this runs per column down the band, horizontally along each row of vertical tent sums.
template <int C>
Error tentConvolve8(const Buffer* src, const Buffer* dest, size_t offX, size_t offY, uint32_t kh, uint32_t kw,
                    Flags flags) {
    if (Error e = checkConvolve(src, dest, C, offX, offY, kh, kw, flags)) return e;
    if (dest->width == 0 || dest->height == 0) return kNoError;
    const size_t w = dest->width, rx = kw / 2, ry = kh / 2, sh = src->height;
    const size_t padW = w + 2 * rx + 1;  // one spare sample for the last slide of R
    const uint64_t wy = ry + 1, wx = rx + 1;
    // Weights r + 1 - |d| add up to (r + 1) squared along one axis. A 3 by 3 kernel has 1, 2, 1
    // each way, a sum of 4 per axis and a total of 16.
    const RoundedDivider divide(wy * wy * wx * wx);
    try {
        forEachRowBand(
            dest->height, flags,
            [&](size_t y0, size_t y1) {
                std::vector<uint8_t> pad(padW * C);
                std::vector<uint64_t> vt(padW * C, 0), vl(padW * C, 0), vr(padW * C, 0);
                std::vector<uint8_t> leaving(padW * C), entering(padW * C);
                // The returned row lives in the shared pad and is overwritten by the next call, so
                // a row needed longer must be copied. Passing w + 1 as the width fills the spare
                // column too.
                auto srcRow = [&](ptrdiff_t sy) {
                    padRow<uint8_t, C>(pad.data(), rowPtr<const uint8_t>(*src, clampIndex(sy, sh)), src->width, offX,
                                       w + 1, rx);
                    return pad.data();
                };
                const ptrdiff_t top = ptrdiff_t(y0 + offY);
                // The loop goes one row beyond the kernel, because the sum of rows below the
                // centre needs it although its tent weight is 0. With ry 1, offsets -1, 0, 1, 2
                // weigh 1, 2, 1, 0; the first two go into vl and the last two into vr.
                for (ptrdiff_t d = -ptrdiff_t(ry); d <= ptrdiff_t(ry) + 1; ++d) {
                    const uint8_t* row = srcRow(top + d);
                    const uint64_t weight = d <= ptrdiff_t(ry) ? wy - uint64_t(d < 0 ? -d : d) : 0;
                    for (size_t i = 0; i < padW * C; ++i) {
                        vt[i] += weight * row[i];
                        if (d <= 0) vl[i] += row[i];
                        else vr[i] += row[i];
                    }
                }
                for (size_t y = y0; y < y1; ++y) {
                    uint8_t* out = rowPtr<uint8_t>(*dest, y);
                    uint64_t t[C] = {}, l[C] = {}, r[C] = {};
                    // The same start as in the vertical direction, now across the vertical tent
                    // sums with the centre at p = rx: columns up to the centre fill l, the rx + 1
                    // columns after it fill r, and the last of those has no part in t.
                    for (size_t p = 0; p <= 2 * rx + 1; ++p) {
                        for (int c = 0; c < C; ++c) {
                            const uint64_t v = vt[p * C + c];
                            if (p <= 2 * rx) t[c] += (wx - uint64_t(p > rx ? p - rx : rx - p)) * v;
                            if (p <= rx) l[c] += v;
                            else r[c] += v;
                        }
                    }
                    for (size_t x = 0;; ++x) {
                        for (int c = 0; c < C; ++c) out[x * C + c] = divide(t[c]);
                        // Leaving before the slide keeps the reads inside vt: the furthest index,
                        // x + 2 * rx + 2, is then at most padW - 1, the spare column.
                        if (x + 1 == w) break;
                        for (int c = 0; c < C; ++c) {
                            // t must move before l and r do, since it needs their old values. For
                            // sums 10, 20, 30, 40 with rx 1, t is 80, l is 30 and r is 70 at the
                            // second; the next t is 80 + 70 - 30 = 120, the same as 20 + 2 * 30 +
                            // 40.
                            t[c] = t[c] + r[c] - l[c];
                            l[c] += vt[(x + rx + 1) * C + c] - vt[x * C + c];
                            r[c] += vt[(x + 2 * rx + 2) * C + c] - vt[(x + rx + 1) * C + c];
                        }
                    }
                    if (y + 1 < y1) {
                        const ptrdiff_t sy = ptrdiff_t(y + offY);
                        // The row just below the centre passes from vr to vl, so it is needed in
                        // both updates. It and the leaving row are copied out of pad; the row
                        // ahead is fetched last and can be read in place.
                        const uint8_t* a = srcRow(sy + 1);
                        std::copy(a, a + padW * C, entering.begin());
                        const uint8_t* b = srcRow(sy - ptrdiff_t(ry));
                        std::copy(b, b + padW * C, leaving.begin());
                        const uint8_t* ahead = srcRow(sy + ptrdiff_t(ry) + 2);
                        for (size_t i = 0; i < padW * C; ++i) {
                            // As along the row, vt takes the old vl and vr first. Negative byte
                            // differences wrap in 64 bits and cancel in the addition.
                            vt[i] = vt[i] + vr[i] - vl[i];
                            vl[i] += uint64_t(entering[i]) - leaving[i];
                            vr[i] += uint64_t(ahead[i]) - entering[i];
                        }
                    }
                }
            },
            2 * size_t(kh));
    } catch (const std::bad_alloc&) {
        return kMemoryAllocationError;
    }
    return kNoError;
}

}  // namespace

// The unnamed parameters are ignored, here and in the functions below: working memory is allocated
// inside, and no fill colour is needed where edges are extended.
Error ConvolvePlanarF(const Buffer* src, const Buffer* dest, void*, size_t srcOffsetToROI_X, size_t srcOffsetToROI_Y,
                      const float* kernel, uint32_t kernel_height, uint32_t kernel_width, float, Flags flags) {
    return convolveFloat<1>(src, dest, srcOffsetToROI_X, srcOffsetToROI_Y, kernel, kernel_height, kernel_width, 0.0f,
                            flags);
}

// The bias goes to the weighted sum as given, in the units of the dest values.
Error ConvolveWithBiasPlanarF(const Buffer* src, const Buffer* dest, void*, size_t srcOffsetToROI_X,
                              size_t srcOffsetToROI_Y, const float* kernel, uint32_t kernel_height,
                              uint32_t kernel_width, float bias, float, Flags flags) {
    return convolveFloat<1>(src, dest, srcOffsetToROI_X, srcOffsetToROI_Y, kernel, kernel_height, kernel_width, bias,
                            flags);
}

// The four channels get the same kernel and no bias; the first channel is filtered like the
// others.
Error ConvolveARGBFFFF(const Buffer* src, const Buffer* dest, void*, size_t srcOffsetToROI_X, size_t srcOffsetToROI_Y,
                       const float* kernel, uint32_t kernel_height, uint32_t kernel_width, const float*, Flags flags) {
    return convolveFloat<4>(src, dest, srcOffsetToROI_X, srcOffsetToROI_Y, kernel, kernel_height, kernel_width, 0.0f,
                            flags);
}

Error ConvolveWithBiasARGBFFFF(const Buffer* src, const Buffer* dest, void*, size_t srcOffsetToROI_X,
                               size_t srcOffsetToROI_Y, const float* kernel, uint32_t kernel_height,
                               uint32_t kernel_width, float bias, const float*, Flags flags) {
    return convolveFloat<4>(src, dest, srcOffsetToROI_X, srcOffsetToROI_Y, kernel, kernel_height, kernel_width, bias,
                            flags);
}

// The channels are averaged independently, with no weighting of one by another.
Error BoxConvolveARGB8888(const Buffer* src, const Buffer* dest, void*, size_t srcOffsetToROI_X,
                          size_t srcOffsetToROI_Y, uint32_t kernel_height, uint32_t kernel_width, const uint8_t*,
                          Flags flags) {
    return boxConvolve8<4>(src, dest, srcOffsetToROI_X, srcOffsetToROI_Y, kernel_height, kernel_width, flags);
}

// The kernel size is the full width of the tent: a side of 5 weighs 1, 2, 3, 2, 1, so the result
// is more centred than a box of equal size.
Error TentConvolveARGB8888(const Buffer* src, const Buffer* dest, void*, size_t srcOffsetToROI_X,
                           size_t srcOffsetToROI_Y, uint32_t kernel_height, uint32_t kernel_width, const uint8_t*,
                           Flags flags) {
    return tentConvolve8<4>(src, dest, srcOffsetToROI_X, srcOffsetToROI_Y, kernel_height, kernel_width, flags);
}

// The same tent on single-byte pixels, so a plane gets the values it would get as one channel of
// an ARGB8888 image.
Error TentConvolvePlanar8(const Buffer* src, const Buffer* dest, void*, size_t srcOffsetToROI_X,
                          size_t srcOffsetToROI_Y, uint32_t kernel_height, uint32_t kernel_width, uint8_t,
                          Flags flags) {
    return tentConvolve8<1>(src, dest, srcOffsetToROI_X, srcOffsetToROI_Y, kernel_height, kernel_width, flags);
}

}  // namespace ov::vimage
