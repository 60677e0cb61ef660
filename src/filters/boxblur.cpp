// Box means with running sums (float ARGBFFFF and PlanarF, 8-bit over any strides), the three-box approximate
// Gaussian, and the box blur that goes through 8 bits.
#include "filters/boxblur.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "foundation/OVWideLanes.h"
#include "vimage/convert.h"
#include "vimage/convolve.h"
#include "vimage/divide.h"
#include "vimage/rowblocks.h"

namespace {

// Threads TBB may use from here.
size_t threadLimit() {
    return std::min(size_t(std::max(1, tbb::this_task_arena::max_concurrency())),
                    tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

// Row bands for float running sums. Each band starts its column sums afresh (2 r + 1 rows of work), so bands
// are kept half as tall again. The split depends only on the image and the radius, never on the thread count, so the
// result does not depend on the schedule.
inline size_t bandCount(size_t h, size_t r) {
    const size_t minRows = std::max<size_t>(16, 3 * (2 * r + 1) / 2);
    return std::clamp<size_t>(h / minRows, 1, 64);
}

template <typename Fn>
void forEachBand(size_t h, size_t r, Fn&& fn) {
    const size_t bands = bandCount(h, r);
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, bands, 1),
        [&](const tbb::blocked_range<size_t>& range) {
            for (size_t b = range.begin(); b < range.end(); ++b) fn(h * b / bands, h * (b + 1) / bands);
        },
        tbb::simple_partitioner());
}

// Bands for exact (integer) running sums, whose result cannot depend on the split: one a thread, each at least
// as tall as the window, so that a single thread pays the window's start-up once.
template <typename Fn>
void forEachExactBand(size_t h, size_t r, Fn&& fn) {
    const size_t bands = std::clamp<size_t>(h / (2 * r + 1), 1, threadLimit());
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, bands, 1),
        [&](const tbb::blocked_range<size_t>& range) {
            for (size_t b = range.begin(); b < range.end(); ++b) fn(h * b / bands, h * (b + 1) / bands);
        },
        tbb::simple_partitioner());
}

inline size_t clampRow(long y, size_t h) { return y < 0 ? 0 : (size_t(y) >= h ? h - 1 : size_t(y)); }

// Column sums over the padded columns p = 0 .. (x1 - x0) + 2r - 1, where p stands for the source column
// clamp(x0 + p - r). Only the real columns [lo, hi) are summed; the pads copy the edge sums before each row.
template <typename Sum>
struct PaddedColumns {
    size_t lo, hi, padLo, count;  // padLo: padded index of column lo; count: padded columns
    std::vector<Sum> sums;
    PaddedColumns(size_t w, size_t r, size_t x0, size_t x1, int lanes)
        : lo(x0 > r ? x0 - r : 0),
          hi(std::min(x1 + r, w)),
          padLo(lo + r - x0),
          count(x1 - x0 + 2 * r),
          sums(count * size_t(lanes), Sum(0)) {}
    void fillPads(int lanes) {
        const size_t padHi = padLo + (hi - lo);
        for (size_t p = 0; p < padLo; ++p)
            for (int c = 0; c < lanes; ++c) sums[p * lanes + c] = sums[padLo * lanes + c];
        for (size_t p = padHi; p < count; ++p)
            for (int c = 0; c < lanes; ++c) sums[p * lanes + c] = sums[(padHi - 1) * lanes + c];
    }
};

// G output rows of a float box mean from their padded column sums c[g] (columns + 2r padded columns, L lanes a
// column): each running row sum starts over the first window and slides one column a pixel. The rows are
// independent chains of additions, so running several together keeps the adder busy; each row's sums are
// those of a row on its own.
template <int L, int G>
inline void boxRowsFromColumnSums(float* const* out, const double* const* c, size_t columns, size_t span, double inv) {
    double sum[G][L] = {};
    for (size_t p = 0; p < span; ++p)
        for (int g = 0; g < G; ++g)
            for (int l = 0; l < L; ++l) sum[g][l] += c[g][p * L + l];
    for (size_t x = 0;; ++x) {  // unrolled over rows and lanes, so that the sums stay in registers
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
#pragma GCC unroll 4
            for (int l = 0; l < L; ++l) out[g][x * L + l] = float(sum[g][l] * inv);
        if (x + 1 == columns) break;
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
#pragma GCC unroll 4
            for (int l = 0; l < L; ++l) sum[g][l] += c[g][(x + span) * L + l] - c[g][x * L + l];
    }
}

// Column sums of the band starting at row y0: the window's rows, those above or below the image repeating the
// edge row and added once with their multiplicity. Adds into real[k0, k1) only (real holds the columns from lo).
inline void startColumnSums(double* real, const float* src, size_t w, size_t h, size_t r, size_t y0, size_t lo,
                            int lanes, size_t k0, size_t k1) {
    const long top = long(y0) - long(r), bottom = long(y0) + long(r);
    const size_t first = clampRow(top, h), last = clampRow(bottom, h);
    for (size_t y = first; y <= last; ++y) {
        double times = 1.0;
        if (y == first && top < 0) times += double(-top);
        if (y == last && bottom >= long(h)) times += double(bottom - long(h) + 1);
        ov::vimage::rowblocks::accumulate(real + k0, src + (y * w + lo) * size_t(lanes) + k0, times, k1 - k0);
    }
}

// next[k0, k1) = the column sums prev[k0, k1) of row y moved to row y + 1: prev + (entering - leaving), the one
// step of rowblocks::slide written to another row.
inline void slideColumnSums(double* next, const double* prev, const float* src, size_t w, size_t h, size_t r, size_t y,
                            size_t lo, int lanes, size_t k0, size_t k1) {
    const float* in = src + (clampRow(long(y + r + 1), h) * w + lo) * size_t(lanes);
    const float* outgoing = src + (clampRow(long(y) - long(r), h) * w + lo) * size_t(lanes);
    constexpr size_t kBlock = ov::vimage::rowblocks::kBlock;
    size_t k = k0;
    for (; k + kBlock <= k1; k += kBlock) {  // fixed blocks the compiler vectorises
        double d[kBlock];
        for (size_t i = 0; i < kBlock; ++i) d[i] = double(in[k + i]) - double(outgoing[k + i]);
        for (size_t i = 0; i < kBlock; ++i) next[k + i] = prev[k + i] + d[i];
    }
    for (; k < k1; ++k) next[k] = prev[k] + (double(in[k]) - double(outgoing[k]));
}

typedef float v4f __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
// The helpers that take or give v4d are always inlined, so the calling convention of 256-bit vectors never applies
// (GCC reports it at the end of the file, hence for the rest of it).
#pragma GCC diagnostic ignored "-Wpsabi"

// The four lanes of a pixel in double, and the column sums, as vectors: the same operations lane by lane as the
// scalar form, compiled to two 128-bit or one 256-bit operation.
__attribute__((always_inline)) inline v4d pixelInDouble(const float* p) {
    v4f f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, v4d);
}
__attribute__((always_inline)) inline v4d loadSums(const double* p) {
    v4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void storeSums(double* p, const v4d& v) { std::memcpy(p, &v, sizeof v); }

// One output row of the four-lane float box mean, columns [x0, x1), from the column sums of the real columns
// [lo, hi) (sums + 4 (k - lo) for column k). With entering and leaving rows, each column's sums are first moved
// down one row, just before the row sum first reads them: prev + (entering - leaving), as slideColumnSums does.
// The row sum starts over the first window (its columns clamped to the image, in order) and slides one column a
// pixel, sum + (entering column - leaving column), as boxRowsFromColumnSums does: the same additions in the same
// order, in one pass over the sums instead of two.
__attribute__((always_inline)) inline void fusedBoxRowLanes(float* out, double* sums, const float* entering,
                                                            const float* leaving, size_t w, size_t r, size_t lo,
                                                            size_t x0, size_t x1, double inv) {
    auto column = [&](size_t k) __attribute__((always_inline))
                      ->v4d {  // the column's sums, moved down first when the row moves them
        double* c = sums + 4 * (k - lo);
        if (!entering) return loadSums(c);
        const v4d moved = loadSums(c) + (pixelInDouble(entering + 4 * k) - pixelInDouble(leaving + 4 * k));
        storeSums(c, moved);
        return moved;
    };
    const size_t firstEnd = std::min(x0 + r, w - 1);  // the first window's last real column
    for (size_t k = lo; k <= firstEnd; ++k) column(k);
    v4d sum = {0.0, 0.0, 0.0, 0.0};
    for (size_t p = 0; p <= 2 * r; ++p) {
        const size_t k = x0 + p < r ? 0 : std::min(x0 + p - r, w - 1);
        sum = sum + loadSums(sums + 4 * (k - lo));
    }
    const v4d scale = {inv, inv, inv, inv};
    for (size_t x = x0;; ++x) {
        const v4f mean = __builtin_convertvector(sum * scale, v4f);
        std::memcpy(out + 4 * x, &mean, sizeof mean);
        if (x + 1 == x1) break;
        const size_t in = x + r + 1;
        const v4d incoming = in < w ? column(in) : loadSums(sums + 4 * (w - 1 - lo));
        const v4d outgoing = loadSums(sums + 4 * ((x > r ? x - r : 0) - lo));
        sum = sum + (incoming - outgoing);
    }
}

// startColumnSums for four lanes over the real columns [lo, hi): each row of the window, those above or below
// the image repeating the edge row, added once with its multiplicity (times x value, as rowblocks::accumulate).
__attribute__((always_inline)) inline void startFourLaneSumsLanes(double* sums, const float* src, size_t w, size_t h,
                                                                  size_t r, size_t y0, size_t lo, size_t hi) {
    const long top = long(y0) - long(r), bottom = long(y0) + long(r);
    const size_t first = clampRow(top, h), last = clampRow(bottom, h);
    auto times = [&](size_t y) __attribute__((always_inline)) {
        double t = 1.0;
        if (y == first && top < 0) t += double(-top);
        if (y == last && bottom >= long(h)) t += double(bottom - long(h) + 1);
        return v4d{t, t, t, t};
    };
    // Blocks of columns kept in registers down the whole window: each column's rows are still added in order.
    constexpr size_t kBlock = 8;
    size_t k = lo;
    for (; k + kBlock <= hi; k += kBlock) {
        v4d acc[kBlock];
        for (size_t i = 0; i < kBlock; ++i) acc[i] = loadSums(sums + 4 * (k + i - lo));
        for (size_t y = first; y <= last; ++y) {
            const v4d t = times(y);
            const float* row = src + (y * w + k) * 4;
#pragma GCC unroll 8
            for (size_t i = 0; i < kBlock; ++i) acc[i] = acc[i] + t * pixelInDouble(row + 4 * i);
        }
        for (size_t i = 0; i < kBlock; ++i) storeSums(sums + 4 * (k + i - lo), acc[i]);
    }
    for (; k < hi; ++k) {
        v4d acc = loadSums(sums + 4 * (k - lo));
        for (size_t y = first; y <= last; ++y) acc = acc + times(y) * pixelInDouble(src + (y * w + k) * 4);
        storeSums(sums + 4 * (k - lo), acc);
    }
}

OV_WIDE static void startFourLaneSumsWide(double* sums, const float* src, size_t w, size_t h, size_t r, size_t y0,
                                          size_t lo, size_t hi) {
    startFourLaneSumsLanes(sums, src, w, h, r, y0, lo, hi);
}
static void startFourLaneSumsNarrow(double* sums, const float* src, size_t w, size_t h, size_t r, size_t y0, size_t lo,
                                    size_t hi) {
    startFourLaneSumsLanes(sums, src, w, h, r, y0, lo, hi);
}

OV_WIDE static void fusedBoxRowWide(float* out, double* sums, const float* entering, const float* leaving, size_t w,
                                    size_t r, size_t lo, size_t x0, size_t x1, double inv) {
    fusedBoxRowLanes(out, sums, entering, leaving, w, r, lo, x0, x1, inv);
}
static void fusedBoxRowNarrow(float* out, double* sums, const float* entering, const float* leaving, size_t w, size_t r,
                              size_t lo, size_t x0, size_t x1, double inv) {
    fusedBoxRowLanes(out, sums, entering, leaving, w, r, lo, x0, x1, inv);
}

// Float box mean of output rows [y0, y1) and columns [x0, x1), L lanes a pixel. Rows go in chunks: first the
// column sums of each row of the chunk are taken (sliding down one row at a time) into a buffer of padded rows,
// then the rows are finished. One-lane rows are finished four at a time (four lanes already give a row four
// chains). With ways above 1, for bands too few to keep every thread busy (large radii give tall bands), the
// column sums go strip by strip of columns (one strip a way) and the rows group by group over threads. Every
// column sum and row sum sees the same additions in the same order either way, so the results are identical.
template <int L>
void floatBoxBand(float* dst, const float* src, size_t w, size_t h, size_t r, size_t x0, size_t x1, size_t y0,
                  size_t y1, size_t ways) {
    const bool parallel = ways > 1;
    if constexpr (L == 4) {
        if (!parallel) {  // one pass a row over the column sums
            const size_t lo = x0 > r ? x0 - r : 0, hi = std::min(x1 + r, w);
            std::vector<double> sums((hi - lo) * 4);
            const double inv = 1.0 / double((2 * r + 1) * (2 * r + 1));
            const bool wide = ov::OVWideLanes();
            if (wide) startFourLaneSumsWide(sums.data(), src, w, h, r, y0, lo, hi);
            else startFourLaneSumsNarrow(sums.data(), src, w, h, r, y0, lo, hi);
            for (size_t y = y0; y < y1; ++y) {
                const float* entering = y > y0 ? src + clampRow(long(y + r), h) * w * 4 : nullptr;
                const float* leaving = y > y0 ? src + clampRow(long(y) - long(r) - 1, h) * w * 4 : nullptr;
                float* out = dst + y * w * 4;
                if (wide) fusedBoxRowWide(out, sums.data(), entering, leaving, w, r, lo, x0, x1, inv);
                else fusedBoxRowNarrow(out, sums.data(), entering, leaving, w, r, lo, x0, x1, inv);
            }
            return;
        }
    }
    PaddedColumns<double> col(w, r, x0, x1, L);
    const size_t n = (col.hi - col.lo) * L, rowLen = col.count * L;
    std::vector<double> real(n);
    constexpr size_t kGroup = L == 1 ? 4 : 1;
    // Chunks of up to 64 rows: few enough joins that a thread lost to other work on a busy machine costs little.
    constexpr size_t kBufferBytes = 4 << 20;
    const size_t chunk =
        parallel ? std::clamp<size_t>(kBufferBytes / (rowLen * sizeof(double)), 8, 64) / kGroup * kGroup : kGroup;
    std::vector<double> rows(chunk * rowLen);
    const size_t strip = parallel ? std::max<size_t>(256, (n / ways + 63) / 64 * 64) : n;
    const size_t strips = (n + strip - 1) / strip;
    auto eachStrip = [&](auto&& fn) {
        if (!parallel) return fn(size_t(0), n);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, strips, 1), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t s = range.begin(); s < range.end(); ++s) fn(s * strip, std::min(n, (s + 1) * strip));
        });
    };
    eachStrip([&](size_t k0, size_t k1) { startColumnSums(real.data(), src, w, h, r, y0, col.lo, L, k0, k1); });
    const double inv = 1.0 / double((2 * r + 1) * (2 * r + 1));
    const size_t span = 2 * r + 1, padLo = col.padLo * L, padHi = padLo + n;
    auto finish = [&](size_t yc, size_t k0, size_t k1) {  // rows k0 .. k1 - 1 of the chunk starting at yc
        float* out[kGroup];
        const double* sums[kGroup];
        size_t k = k0;
        for (; k < k1; ++k) {
            double* c = rows.data() + k * rowLen;
            for (size_t p = 0; p < padLo; ++p) c[p] = c[padLo + p % L];
            for (size_t p = padHi; p < rowLen; ++p) c[p] = c[padHi - L + (p - padHi) % L];
        }
        for (k = k0; k + kGroup <= k1; k += kGroup) {
            for (size_t g = 0; g < kGroup; ++g)
                out[g] = dst + ((yc + k + g) * w + x0) * L, sums[g] = rows.data() + (k + g) * rowLen;
            boxRowsFromColumnSums<L, int(kGroup)>(out, sums, x1 - x0, span, inv);
        }
        for (; k < k1; ++k) {
            out[0] = dst + ((yc + k) * w + x0) * L, sums[0] = rows.data() + k * rowLen;
            boxRowsFromColumnSums<L, 1>(out, sums, x1 - x0, span, inv);
        }
    };
    for (size_t yc = y0; yc < y1; yc += chunk) {
        const size_t count = std::min(chunk, y1 - yc);
        eachStrip([&](size_t k0, size_t k1) {
            // Each row's sums are the previous row's slid down in place of a copy and a slide; the last row of
            // the chunk is slid into real for the next chunk.
            double* row = rows.data() + padLo;
            std::copy(real.data() + k0, real.data() + k1, row + k0);
            for (size_t k = 0; k < count && yc + k + 1 < y1; ++k) {
                double* next = k + 1 < count ? row + (k + 1) * rowLen : real.data();
                slideColumnSums(next, row + k * rowLen, src, w, h, r, yc + k, col.lo, L, k0, k1);
            }
        });
        if (!parallel) {
            finish(yc, 0, count);
            continue;
        }
        const size_t groups = (count + kGroup - 1) / kGroup;
        tbb::parallel_for(tbb::blocked_range<size_t>(0, groups, 1), [&](const tbb::blocked_range<size_t>& range) {
            finish(yc, range.begin() * kGroup, std::min(count, range.end() * kGroup));
        });
    }
}

template <int L>
void floatBox(float* dst, const float* src, size_t w, size_t h, size_t r, size_t x0, size_t x1) {
    if (x0 >= x1) return;
    // At most half as many bands as threads on a large image: each band spreads its own work over its share.
    const size_t bands = bandCount(h, r), threads = threadLimit();
    const size_t ways = 2 * bands <= threads && (x1 - x0) * h * L >= (size_t(1) << 20) ? threads / bands : 1;
    forEachBand(h, r, [&](size_t y0, size_t y1) { floatBoxBand<L>(dst, src, w, h, r, x0, x1, y0, y1, ways); });
}

std::atomic<bool> gRefused{false};

// Logs the first refusal of an argument outside the contract; later ones stay quiet so a bad caller cannot
// flood the log.
void logRefusal(const char* function, const char* what, long value) {
    if (!gRefused.exchange(true))
        ov::OVLog("%s: %s %ld refused; the image is passed through unchanged", function, what, value);
}

// A negative radius is outside the contract, and one above 2^20 would overflow the 8-bit sums and ask for
// gigabytes of padding: either is treated as 0 (a copy).
constexpr int kMaxRadius = 1 << 20;
size_t acceptRadius(int radius, const char* function) {
    if (radius >= 0 && radius <= kMaxRadius) return size_t(radius);
    logRefusal(function, "radius", radius);
    return 0;
}

void copyPlane(float* dst, const float* src, size_t count) {
    if (dst != src) std::memcpy(dst, src, count * sizeof(float));
}

// Runs fn; when its scratch memory cannot be had, logs and runs passThrough instead, so that the caller's
// output holds the input rather than a half-written result.
template <typename Fn, typename PassThrough>
void withScratch(const char* function, Fn&& fn, PassThrough&& passThrough) {
    try {
        fn();
    } catch (const std::bad_alloc&) {
        ov::OVLog("%s: out of memory; the image is passed through unblurred", function);
        passThrough();
    }
}

// Copies byte l of every pixel whose bit is set in mask, at the given strides.
void copyBytes(const uint8_t* src, uint8_t* dst, size_t w, size_t h, size_t srs, size_t drs, size_t sps, size_t dps,
               unsigned mask) {
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (unsigned l = 0; l < 4; ++l)
                if (mask >> l & 1) dst[y * drs + x * dps + l] = src[y * srs + x * sps + l];
}

// 8-bit box mean of output rows [y0, y1). PS is the compile-time pixel stride of contiguous pixels whose PS
// bytes are all summed (0 selects the runtime stride path with one byte a pixel); bit l of Mask selects byte l
// of a pixel for output.
template <int PS, unsigned Mask, typename Divide>
void byteBoxBand(const uint8_t* src, uint8_t* dst, size_t w, size_t h, size_t srcRowStride, size_t dstRowStride,
                 size_t srcPixelStride, size_t dstPixelStride, size_t ry, size_t rx, size_t y0, size_t y1,
                 const Divide divide) {
    constexpr int C = PS == 0 ? 1 : PS;
    PaddedColumns<uint32_t> col(w, rx, 0, w, C);
    uint32_t* real = col.sums.data() + col.padLo * C;
    auto addRow = [&](size_t y, uint32_t times) {
        const uint8_t* in = src + y * srcRowStride;
        if constexpr (PS == 0) {
            for (size_t k = 0; k < w; ++k) real[k] += times * in[k * srcPixelStride];
        } else {
            ov::vimage::rowblocks::accumulate(real, in, times, w * C);
        }
    };
    const long top = long(y0) - long(ry), bottom = long(y0) + long(ry);
    const size_t first = clampRow(top, h), last = clampRow(bottom, h);
    for (size_t y = first; y <= last; ++y) {
        uint32_t times = 1;
        if (y == first && top < 0) times += uint32_t(-top);
        if (y == last && bottom >= long(h)) times += uint32_t(bottom - long(h) + 1);
        addRow(y, times);
    }
    const size_t span = 2 * rx + 1;
    for (size_t y = y0; y < y1; ++y) {
        col.fillPads(C);
        const uint32_t* c = col.sums.data();
        uint64_t sum[C] = {};
        for (size_t p = 0; p < span; ++p)
            for (int l = 0; l < C; ++l) sum[l] += c[p * C + l];
        uint8_t* out = dst + y * dstRowStride;
        for (size_t x = 0;; ++x) {  // unrolled over the lanes, so that the sums stay in registers
#pragma GCC unroll 4
            for (int l = 0; l < C; ++l)
                if (Mask >> l & 1) out[x * dstPixelStride + size_t(l)] = uint8_t(divide(sum[l]));
            if (x + 1 == w) break;
#pragma GCC unroll 4
            for (int l = 0; l < C; ++l) sum[l] += uint64_t(c[(x + span) * C + l]) - c[x * C + l];
        }
        if (y + 1 < y1) {
            const uint8_t* in = src + clampRow(long(y + ry + 1), h) * srcRowStride;
            const uint8_t* outgoing = src + clampRow(long(y) - long(ry), h) * srcRowStride;
            if constexpr (PS == 0) {
                for (size_t k = 0; k < w; ++k)
                    real[k] += uint32_t(in[k * srcPixelStride]) - outgoing[k * srcPixelStride];
            } else {
                ov::vimage::rowblocks::slide(real, in, outgoing, w * C);
            }
        }
    }
}

template <int PS, unsigned Mask>
void byteBox(const uint8_t* src, uint8_t* dst, size_t w, size_t h, size_t srcRowStride, size_t dstRowStride,
             size_t srcPixelStride, size_t dstPixelStride, size_t ry, size_t rx) {
    const ov::vimage::ByteQuotientDivider divider(uint64_t(2 * ry + 1) * (2 * rx + 1));
    auto run = [&](auto divide) {
        forEachExactBand(h, ry, [&](size_t y0, size_t y1) {
            byteBoxBand<PS, Mask>(src, dst, w, h, srcRowStride, dstRowStride, srcPixelStride, dstPixelStride, ry, rx,
                                  y0, y1, divide);
        });
    };
    const uint64_t m = divider.multiplier(), d = divider.divisor();
    const int shift = divider.shift();
    if (m) run([m, shift](uint64_t n) { return (n * m) >> shift; });
    else run([d](uint64_t n) { return n / d; });
}

// float(v) / 255 for a byte v, without a division: the product in double rounded to float is the same float for
// every byte (checked for all 256 by the tests), and it vectorises into multiplications.
inline float byteToUnit(uint8_t v) { return float(double(v) * (1.0 / 255.0)); }

// out[i] = byteToUnit(bytes[i]), in fixed blocks.
__attribute__((always_inline)) inline void meansToFloatsLanes(float* out, const uint8_t* bytes, size_t lanes) {
    size_t i = 0;
    for (; i + 16 <= lanes; i += 16) {
        float block[16];
        for (size_t j = 0; j < 16; ++j) block[j] = byteToUnit(bytes[i + j]);
        std::memcpy(out + i, block, sizeof block);
    }
    for (; i < lanes; ++i) out[i] = byteToUnit(bytes[i]);
}
OV_WIDE_AND_NARROW(meansToFloats, (float* out, const uint8_t* bytes, size_t lanes), (out, bytes, lanes))

// The window's slide down one row in the box blur through 8 bits, with the entering row converted on the way:
// each float becomes its byte as ConvertPlanarFtoPlanar8 with maximum 1 and minimum 0 makes it (the same
// operations: times 255, plus 0.49999997, then at least 0 and at most 255.49998, truncated), the column sums move
// by entering minus leaving byte (as rowblocks::slide) and the entering byte takes the leaving one's slot.
__attribute__((always_inline)) inline void slideQuantisedLanes(uint32_t* sums, uint8_t* slot, const float* in,
                                                               size_t lanes) {
    const __m128 scale = _mm_set1_ps(255.0f), bias = _mm_set1_ps(0.49999997f), top = _mm_set1_ps(255.49998f),
                 zero = _mm_setzero_ps();
    auto byteOf = [&](const float* p) __attribute__((always_inline)) {
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p), scale), bias);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), top));  // NaN ends as 0, as std::max(0, NaN)
    };
    size_t i = 0;
    for (; i + 16 <= lanes; i += 16) {
        const __m128i entering = _mm_packus_epi16(_mm_packus_epi32(byteOf(in + i), byteOf(in + i + 4)),
                                                  _mm_packus_epi32(byteOf(in + i + 8), byteOf(in + i + 12)));
        const __m128i leaving = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + i), entering);
        auto move = [&](size_t j, __m128i e, __m128i l) __attribute__((always_inline)) {
            __m128i* c = reinterpret_cast<__m128i*>(sums + i + 4 * j);
            _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c),
                                              _mm_sub_epi32(_mm_cvtepu8_epi32(e), _mm_cvtepu8_epi32(l))));
        };
        move(0, entering, leaving);
        move(1, _mm_srli_si128(entering, 4), _mm_srli_si128(leaving, 4));
        move(2, _mm_srli_si128(entering, 8), _mm_srli_si128(leaving, 8));
        move(3, _mm_srli_si128(entering, 12), _mm_srli_si128(leaving, 12));
    }
    for (; i < lanes; ++i) {
        const uint8_t e = uint8_t(ov::vimage::floatToByte(in[i], 0.0f, 255.0f));
        sums[i] += uint32_t(e) - uint32_t(slot[i]);
        slot[i] = e;
    }
}
static void slideQuantisedNarrow(uint32_t* sums, uint8_t* slot, const float* in, size_t lanes) {
    slideQuantisedLanes(sums, slot, in, lanes);
}

// The same with eight lanes an operation: the same operations on each value.
OV_WIDE static void slideQuantisedWide(uint32_t* sums, uint8_t* slot, const float* in, size_t lanes) {
    const __m256 scale = _mm256_set1_ps(255.0f), bias = _mm256_set1_ps(0.49999997f), top = _mm256_set1_ps(255.49998f),
                 zero = _mm256_setzero_ps();
    auto bytesOf = [&](const float* p) OV_WIDE __attribute__((always_inline)) {
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p), scale), bias);
        return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, zero), top));
    };
    auto move = [&](uint32_t * c, __m128i e, __m128i l) OV_WIDE __attribute__((always_inline)) {
        __m256i* at = reinterpret_cast<__m256i*>(c);
        _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at),
                                                 _mm256_sub_epi32(_mm256_cvtepu8_epi32(e), _mm256_cvtepu8_epi32(l))));
    };
    size_t i = 0;
    for (; i + 16 <= lanes; i += 16) {
        // Words in the order a0-3 b0-3 | a4-7 b4-7, put back in order before they become bytes.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(bytesOf(in + i), bytesOf(in + i + 8)), 0xD8);
        const __m128i entering = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        const __m128i leaving = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + i), entering);
        move(sums + i, entering, leaving);
        move(sums + i + 8, _mm_srli_si128(entering, 8), _mm_srli_si128(leaving, 8));
    }
    slideQuantisedLanes(sums + i, slot + i, in + i, lanes - i);
}

void slideQuantised(uint32_t* sums, uint8_t* slot, const float* in, size_t lanes) {
    if (ov::OVWideLanes()) slideQuantisedWide(sums, slot, in, lanes);
    else slideQuantisedNarrow(sums, slot, in, lanes);
}

typedef int32_t v4si __attribute__((vector_size(16)));
typedef uint32_t v4su __attribute__((vector_size(16)));

// One output row of the box blur through 8 bits with a total below SmallRoundedDivider::kMaxTotal, from the padded
// column sums c and the first window's sums: each pixel's four window sums are divided with rounding, A is set
// to 1, and the means go to floats as byteToUnit; then the sums slide one column. The quotient is taken in
// double: (s + total / 2 + 0.5) / total lies at least 0.5 / total (2^-24 or more) from any integer, far beyond
// the rounding of one product (2^-44 at most below 256), so its truncation is floor((s + total / 2) / total), the
// rounded mean SmallRoundedDivider makes. The same results as the sums row, divideRow, the A overwrite and
// meansToFloats in turn.
__attribute__((always_inline)) inline void smallMeansRowLanes(float* out, const uint32_t* c, size_t w, size_t span,
                                                              v4su sum, ov::vimage::SmallRoundedDivider divide) {
    const double offset = double(divide.half) + 0.5, invTotal = 1.0 / double(divide.total);
    const v4d plus = {offset, offset, offset, offset}, scale = {invTotal, invTotal, invTotal, invTotal};
    const v4d toUnit = {1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0};
    auto load = [&](size_t p) __attribute__((always_inline)) {
        v4su v;
        std::memcpy(&v, c + 4 * p, sizeof v);
        return v;
    };
    for (size_t x = 0;; ++x) {
        const v4si q = __builtin_convertvector((__builtin_convertvector(v4si(sum), v4d) + plus) * scale, v4si);
        v4f unit = __builtin_convertvector(__builtin_convertvector(q, v4d) * toUnit, v4f);
        unit[0] = 1.0f;  // A
        std::memcpy(out + 4 * x, &unit, sizeof unit);
        if (x + 1 == w) break;
        sum += load(x + span) - load(x);
    }
}

OV_WIDE static void smallMeansRowWide(float* out, const uint32_t* c, size_t w, size_t span, v4su sum,
                                      ov::vimage::SmallRoundedDivider divide) {
    smallMeansRowLanes(out, c, w, span, sum, divide);
}
static void smallMeansRowNarrow(float* out, const uint32_t* c, size_t w, size_t span, v4su sum,
                                ov::vimage::SmallRoundedDivider divide) {
    smallMeansRowLanes(out, c, w, span, sum, divide);
}

// One band of the box blur through 8 bits, in a single pass: rows are converted to bytes as they enter and
// leave the window (ConvertPlanarFtoPlanar8 with maximum 1, minimum 0), the byte sums are the box convolution
// with edges extended and its round-half-up mean, and the means go back to floats as v / 255 with A = 1 (the
// alpha overwrite and ConvertPlanar8toPlanarF). Every step is exact integer arithmetic or the same float
// operation, so the result is bit for bit that of the four separate calls, without the whole-image byte copies.
void boxBlur8Band(float* dst, const float* src, size_t w, size_t h, size_t r, size_t y0, size_t y1) {
    using namespace ov::vimage;
    const size_t span = 2 * r + 1, lanes = w * 4, padW = w + 2 * r;
    const uint64_t total = uint64_t(span) * span;
    std::vector<uint8_t> entering(lanes), leaving(lanes), means(lanes);
    // The window's rows as bytes, kept when they fit in a few megabytes so that each row is converted once: the
    // row leaving the window sits in the slot the entering row takes over.
    std::vector<std::vector<uint8_t>> window(span * lanes <= (size_t(8) << 20) ? span : 0);
    std::vector<uint32_t> col(padW * 4, 0);  // padded column p is source column clamp(p - r)
    uint32_t* real = col.data() + r * 4;
    auto quantise = [&](std::vector<uint8_t>& to, long y) {
        const float* in = src + clampRow(y, h) * lanes;
        size_t i = 0;
        for (; i + 16 <= lanes; i += 16) {
            int block[16];
            for (size_t j = 0; j < 16; ++j) block[j] = floatToByte(in[i + j], 0.0f, 255.0f);
            for (size_t j = 0; j < 16; ++j) to[i + j] = uint8_t(block[j]);
        }
        for (; i < lanes; ++i) to[i] = uint8_t(floatToByte(in[i], 0.0f, 255.0f));
        return to.data();
    };
    for (long d = -long(r); d <= long(r); ++d) {
        rowblocks::accumulate(real, quantise(entering, long(y0) + d), uint32_t(1), lanes);
        if (!window.empty()) window[size_t(d + long(r))] = entering;
    }
    const bool small = total < SmallRoundedDivider::kMaxTotal;
    const SmallRoundedDivider smallDivide(uint32_t(small ? total : 1));
    const ByteQuotientDivider divide(total);
    const bool wide = ov::OVWideLanes();
    for (size_t y = y0; y < y1; ++y) {
        for (size_t p = 0; p < r; ++p) {
            std::copy(real, real + 4, col.data() + p * 4);
            std::copy(real + lanes - 4, real + lanes, col.data() + (r + w + p) * 4);
        }
        const uint32_t* c = col.data();
        uint64_t sum[4] = {};
        for (size_t p = 0; p < span; ++p)
            for (int l = 0; l < 4; ++l) sum[l] += c[p * 4 + size_t(l)];
        float* out = dst + y * lanes;
        if (small) {
            const v4su start = {uint32_t(sum[0]), uint32_t(sum[1]), uint32_t(sum[2]), uint32_t(sum[3])};
            if (wide) smallMeansRowWide(out, c, w, span, start, smallDivide);
            else smallMeansRowNarrow(out, c, w, span, start, smallDivide);
        } else {
            for (size_t x = 0;; ++x) {
                for (int l = 0; l < 4; ++l) means[x * 4 + size_t(l)] = uint8_t(divide(sum[l] + total / 2));
                if (x + 1 == w) break;
                for (int l = 0; l < 4; ++l) sum[l] += uint64_t(c[(x + span) * 4 + size_t(l)]) - c[x * 4 + size_t(l)];
            }
            for (size_t x = 0; x < w; ++x) means[4 * x] = 255;  // A, which becomes 1
            meansToFloats(out, means.data(), lanes);
        }
        if (y + 1 < y1) {
            if (window.empty()) {
                quantise(entering, long(y + r + 1));
                quantise(leaving, long(y) - long(r));
                rowblocks::slide(real, entering.data(), leaving.data(), lanes);
            } else {
                slideQuantised(real, window[(y - y0) % span].data(), src + clampRow(long(y + r + 1), h) * lanes, lanes);
            }
        }
    }
}

}  // namespace

void NWFX_FastBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius) {
    NWFX_FastBlurColumnARGBFFFF(dst, src, width, height, radius, 0, width);
}

void NWFX_FastBlurColumnARGBFFFF(float* dst, const float* src, int width, int height, int radius, int x0, int x1) {
    if (width <= 0 || height <= 0) return;
    OVParameterAssert(dst != nullptr && src != nullptr && dst != src);
    const size_t w = size_t(width), h = size_t(height);
    const size_t lo = size_t(std::clamp(x0, 0, width)), hi = size_t(std::clamp(x1, 0, width));
    const size_t r = acceptRadius(radius, "NWFX_FastBlurColumnARGBFFFF");
    withScratch(
        "NWFX_FastBlurColumnARGBFFFF", [&] { floatBox<4>(dst, src, w, h, r, lo, hi); },
        [&] {
            for (size_t y = 0; y < h && lo < hi; ++y)
                std::memcpy(dst + (y * w + lo) * 4, src + (y * w + lo) * 4, (hi - lo) * 16);
        });
}

void NWFX_FastBlurPlanarF(float* dst, float* src, int width, int height, int radius) {
    if (width <= 0 || height <= 0) return;
    OVParameterAssert(dst != nullptr && src != nullptr);
    const size_t w = size_t(width), h = size_t(height), r = acceptRadius(radius, "NWFX_FastBlurPlanarF");
    if (dst != src) {
        withScratch(
            "NWFX_FastBlurPlanarF", [&] { floatBox<1>(dst, src, w, h, r, 0, w); }, [&] { copyPlane(dst, src, w * h); });
        return;
    }
    // In place: the bands read rows that other bands write, so they read a copy.
    auto copy = ov::OVAlignedAlloc<float>(w * h);
    if (!copy) {
        ov::OVLog("NWFX_FastBlurPlanarF: out of memory; the plane is left unchanged");
        return;
    }
    std::memcpy(copy.get(), src, w * h * sizeof(float));
    withScratch(
        "NWFX_FastBlurPlanarF", [&] { floatBox<1>(dst, copy.get(), w, h, r, 0, w); },
        [&] { copyPlane(dst, copy.get(), w * h); });
}

namespace {

// Box radius of the three-box Gaussian of a (checked) radius.
int fastGaussianBoxRadius(int radius, const char* function) {
    return int(float(int(acceptRadius(radius, function))) * 0.39f);
}

}  // namespace

void NWFX_FastGaussianBlurPlanarF(float* dst, float* src, int width, int height, int radius) {
    if (width <= 0 || height <= 0) return;
    OVParameterAssert(dst != nullptr && src != nullptr);
    const size_t w = size_t(width), h = size_t(height);
    const int r = fastGaussianBoxRadius(radius, "NWFX_FastGaussianBlurPlanarF");
    if (r == 0) {  // three passes of radius 0 copy exactly
        copyPlane(dst, src, w * h);
        return;
    }
    auto temp = ov::OVAlignedAlloc<float>(w * h);
    if (!temp) {
        ov::OVLog("NWFX_FastGaussianBlurPlanarF: out of memory; the plane is copied unblurred");
        copyPlane(dst, src, w * h);
        return;
    }
    float* t = temp.get();
    withScratch(
        "NWFX_FastGaussianBlurPlanarF",
        [&] {
            if (dst != src) {
                floatBox<1>(dst, src, w, h, size_t(r), 0, w);
                floatBox<1>(t, dst, w, h, size_t(r), 0, w);
                floatBox<1>(dst, t, w, h, size_t(r), 0, w);
            } else {  // the same three passes, routed so that no pass reads the plane it writes
                floatBox<1>(t, src, w, h, size_t(r), 0, w);
                floatBox<1>(dst, t, w, h, size_t(r), 0, w);
                floatBox<1>(t, dst, w, h, size_t(r), 0, w);
                std::memcpy(dst, t, w * h * sizeof(float));
            }
        },
        [&] { copyPlane(dst, src, w * h); });
}

void ov::FastGaussianBlurPlanarFWithScratch(float* dst, const float* src, float* scratch, int width, int height,
                                            int radius) {
    if (width <= 0 || height <= 0) return;
    OVParameterAssert(dst != nullptr && src != nullptr && scratch != nullptr && dst != src && dst != scratch);
    const size_t w = size_t(width), h = size_t(height);
    const int r = fastGaussianBoxRadius(radius, "FastGaussianBlurPlanarFWithScratch");
    if (r == 0) {
        copyPlane(dst, src, w * h);
        return;
    }
    withScratch(
        "FastGaussianBlurPlanarFWithScratch",
        [&] {
            floatBox<1>(dst, src, w, h, size_t(r), 0, w);
            floatBox<1>(scratch, dst, w, h, size_t(r), 0, w);
            floatBox<1>(dst, scratch, w, h, size_t(r), 0, w);
        },
        [&] { copyPlane(dst, src, w * h); });
}

void fast_blur(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride, int dstRowStride,
               int srcPixelStride, int dstPixelStride, int radiusY, int radiusX, int* scratch) {
    if (width <= 0 || height <= 0) return;
    OVParameterAssert(src != nullptr && dst != nullptr && src != dst);
    const size_t w = size_t(width), h = size_t(height);
    const size_t ry = acceptRadius(radiusY, "fast_blur"), rx = acceptRadius(radiusX, "fast_blur");
    const size_t srs = size_t(srcRowStride), drs = size_t(dstRowStride), sps = size_t(srcPixelStride),
                 dps = size_t(dstPixelStride);
    withScratch(
        "fast_blur",
        [&] {
            if (sps == 1) byteBox<1, 1>(src, dst, w, h, srs, drs, 1, dps, ry, rx);
            else byteBox<0, 1>(src, dst, w, h, srs, drs, sps, dps, ry, rx);
        },
        [&] { copyBytes(src, dst, w, h, srs, drs, sps, dps, 1); });
}

// All four bytes are summed in one contiguous pass (the A sums are simply not written out): the results are
// exact integers, identical to three separate passes over R, G and B.
void fast_blur_argb(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride, int dstRowStride,
                    int radiusY, int radiusX) {
    if (width <= 0 || height <= 0) return;
    OVParameterAssert(src != nullptr && dst != nullptr && src != dst);
    const size_t ry = acceptRadius(radiusY, "fast_blur_argb"), rx = acceptRadius(radiusX, "fast_blur_argb");
    const size_t w = size_t(width), h = size_t(height), srs = size_t(srcRowStride), drs = size_t(dstRowStride);
    withScratch(
        "fast_blur_argb", [&] { byteBox<4, 0b1110>(src, dst, w, h, srs, drs, 4, 4, ry, rx); },
        [&] { copyBytes(src, dst, w, h, srs, drs, 4, 4, 0b1110); });
}

void NWFX_BoxBlur_ARGBFFFF(float* dst, const float* src, int width, int height, int size) {
    if (width <= 0 || height <= 0) return;
    OVParameterAssert(dst != nullptr && src != nullptr && dst != src);
    const size_t w = size_t(width), h = size_t(height);
    // Size 0 is a copy; a negative size or one beyond the largest kernel is refused as one.
    if (size <= 0 || size >= int(ov::vimage::kMaxKernelSide)) {
        if (size != 0) logRefusal("NWFX_BoxBlur_ARGBFFFF", "size", size);
        std::memcpy(dst, src, w * h * 16);
        return;
    }
    const size_t k = size_t(size % 2 ? size : size + 1);
    withScratch(
        "NWFX_BoxBlur_ARGBFFFF",
        [&] { forEachExactBand(h, k / 2, [&](size_t y0, size_t y1) { boxBlur8Band(dst, src, w, h, k / 2, y0, y1); }); },
        [&] { std::memcpy(dst, src, w * h * 16); });
}
