// Mask brush, gradient and overlay speed on a 24-megapixel mask (6000 x 4000) and a 2-megapixel preview.
// Figures to read: 30 stamps (BM_FootprintStamp) against the plain pass over the same 30 windows
// (BM_PlainWindowPass), the gradient against 15 ms, the overlay against 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "engine/OVImage.h"
#include "engine/OVMask.h"
#include "engine/OVMaskBrush.h"
#include "engine/OVMaskOverlay.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"

using namespace ov;

namespace {

// 64-bit, so byte counts such as iterations x kW x kH x 2 cannot overflow: at 48,000,000 bytes a
// run, 45 runs already pass the 32-bit signed limit.
constexpr int64_t kW = 6000, kH = 4000;

struct Planes {
    std::vector<uint8_t> committed, session, blend;
    Planes() : committed(size_t(kW * kH)), session(size_t(kW * kH)), blend(size_t(kW * kH)) {
        // Takes bits 24 to 31 of the product, which scatters neighbouring values: i = 0, 1, 2, 3
        // give 0, 158, 60, 218. The session and blend planes start at zero.
        for (size_t i = 0; i < committed.size(); ++i) committed[i] = uint8_t((i * 2654435761u) >> 24);
    }
    // The view borrows the vectors' storage, so it is valid only while this object lives and the
    // vectors are not resized.
    OVMaskPlanes view() { return OVMaskPlanes{committed.data(), session.data(), blend.data(), kW, kH}; }
};

// Built on the first call and then shared, never reset: a benchmark finds the planes as earlier
// iterations and earlier benchmarks left them.
Planes& planes() {
    static Planes p;
    return p;
}

// The default brush: radius 125, softness 0.5 (Ro 187.5, a 376-pixel footprint, a 56-pixel step).
constexpr double kRo = 187.5;
// Matches radius 125 less its soft half, 125 x (1 - 0.5) = 62.5, as kRo matches 125 x (1 + 0.5) =
// 187.5.
constexpr float kRi = 62.5f;

// The default brush's footprint and its side.
struct DefaultBrush {
    int32_t table[256];
    const uint8_t* footprint;
    int32_t d;
    // Members initialise in declaration order, so createLookup runs before createLookupSide; keep
    // footprint declared ahead of d.
    DefaultBrush() : footprint(createLookup(table, kRi, float(kRo))), d(createLookupSide()) {}
};

// 30 stamp centres one step apart along a diagonal.
std::vector<OVStampCentre> strokeCentres() {
    std::vector<OVStampCentre> c;
    // The last centre is (2624, 1960), so a 376-pixel window stays inside the mask for the whole
    // stroke and no stamp is cut short by an edge.
    for (int i = 0; i < 30; ++i) c.push_back(OVStampCentre{1000.0 + 56.0 * i, 800.0 + 40.0 * i});
    return c;
}

// Last argument 1: on one thread, the arithmetic's own cost without the row scheduling.
std::unique_ptr<tbb::global_control> threadLimit(bool oneThread) {
    // Null leaves TBB's parallelism alone. Otherwise the limit lasts as long as the returned
    // object, so the caller has to hold it through the timing loop.
    if (!oneThread) return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
}

void BM_FootprintStamp(benchmark::State& state) {
    const bool erase = state.range(0) != 0;
    auto limit = threadLimit(state.range(1) == 1);
    const DefaultBrush brush;
    const uint8_t* fp = brush.footprint;
    const int32_t d = brush.d;
    auto& p = planes();
    const auto centres = strokeCentres();
    // Brush and centres are made before the loop, so the time is that of 30 stamps alone. The
    // session plane is not cleared between iterations.
    for (auto _ : state) {
        for (const auto& q : centres)
            OVMaskFootprintStamp(p.view(), OVMaskStampWindow(q.x, q.y, kRo, d, kW, kH), fp, d, 255, erase);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * centres.size()));
}
// The pairs are {erase, one thread}: painting and erasing on all threads, then painting on one.
// Wall time is reported because TBB workers share the work, which the main thread's processor time
// would miss.
BENCHMARK(BM_FootprintStamp)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();

// The yardstick: one pass over the same bytes the stamp touches (footprint, stroke and committed planes read,
// stroke and blend planes written) with the cheapest combination, a byte maximum, 16 bytes at a time.
void plainRow(const uint8_t* f, uint8_t* s, const uint8_t* c, uint8_t* b, int64_t n) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i sv = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), sv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i),
                         _mm_max_epu8(sv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i))));
    }
    for (; i < n; ++i) {
        s[i] = std::max(s[i], f[i]);
        // Reads s[i] after its update, as the vector loop uses sv, so the blend includes this
        // stamp.
        b[i] = std::max(s[i], c[i]);
    }
}

void BM_PlainWindowPass(benchmark::State& state) {
    auto limit = threadLimit(state.range(0) == 1);
    const DefaultBrush brush;
    const uint8_t* fp = brush.footprint;
    const int32_t d = brush.d;
    auto& p = planes();
    const auto centres = strokeCentres();
    for (auto _ : state) {
        // Windows one step apart overlap, so stamps run one after another and only the rows within
        // a stamp run in parallel.
        for (const auto& q : centres) {
            const OVStampWindow w = OVMaskStampWindow(q.x, q.y, kRo, d, kW, kH);
            const int64_t n = w.x1 - w.xs;
            // Aims at about 32 KB of a plane per task: for 376-byte rows, 32768 / 376 = 87 rows.
            // The floor of 1 keeps the grain valid for rows wider than that.
            const int64_t grain = std::max<int64_t>(1, (int64_t(1) << 15) / n);
            const tbb::blocked_range<int64_t> rows(w.ys, w.y1, grain);
            tbb::parallel_for(rows, [&](const tbb::blocked_range<int64_t>& r) {
                for (int64_t y = r.begin(); y != r.end(); ++y) {
                    const int64_t o = y * kW + w.xs;
                    // (x0, y0) is where the footprint's first byte falls and (xs, ys) where the
                    // pass starts. With x0 = -10 and xs = 0, the row would begin 10 bytes into the
                    // footprint.
                    const uint8_t* f = fp + (y - w.y0) * d + (w.xs - w.x0);
                    plainRow(f, p.session.data() + o, p.committed.data() + o, p.blend.data() + o, n);
                }
            });
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * centres.size()));
}
BENCHMARK(BM_PlainWindowPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole 30-stamp stroke through the mask: queue hops, notifications, and the commit with its undo copy.
void BM_MaskStroke(benchmark::State& state) {
    const bool smart = state.range(0) != 0;
    OVLogSetQuiet(true);
    static OVMaskRef mask = OVMask::initWithSize(OVSize{double(kW), double(kH)});
    static OVImageRef image;
    // The image is built once, on the first smart run, before the timing loop; plain runs do not
    // pay for its 96 million floats.
    if (smart && !image) {
        image = std::make_shared<OVImage>();
        image->setGeometry(uint64_t(kW), uint64_t(kH), uint64_t(kW) * 16);
        auto px = OVAlignedAlloc<float>(size_t(kW * kH * 4));
        tbb::parallel_for(int64_t(0), kH, [&](int64_t y) {
            for (int64_t x = 0; x < kW; ++x) {
                float* p = px.get() + (y * kW + x) * 4;
                p[0] = 1, p[1] = float(x % 97) / 96.0f, p[2] = float(y % 89) / 88.0f, p[3] = 0.3f;
            }
        });
        image->adoptData(std::move(px));
    }
    // The mask is static, so image and mode are set on every run, lest a plain run inherit them
    // from a smart one.
    mask->setOriginalImage(smart ? image : nullptr);
    mask->setSmartMode(smart);
    // The radius is passed as a fraction of the shorter side: 125 / 4000 = 0.03125.
    const double r = 125.0 / double(std::min(kW, kH));
    const auto centres = strokeCentres();
    for (auto _ : state) {
        mask->beginGrouping();
        runSynchronouslyOnImageProcessingQueue([&] {
            for (const auto& q : centres)
                mask->updateAtRelativePointWithRadius(OVPoint{(q.x + 0.5) / kW, (q.y + 0.5) / kH}, r, 1.0);
        });
        mask->endGrouping();
        // Drains the main queue inside the timed loop, so work posted there counts towards this
        // stroke and does not pile up for the next.
        OVMainQueue::runUntilIdle();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * centres.size()));
}
BENCHMARK(BM_MaskStroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Gradient24MP(benchmark::State& state) {
    auto limit = threadLimit(state.range(0) == 1);
    auto& p = planes();
    const float theta = float(6.2831853071795862 - 0.4);
    // k is the reciprocal of the full ramp of twice the length: 1 / 2000 = 0.0005.
    const float sn = std::sin(theta), cs = std::cos(theta), length = 1000.0f, k = 1.0f / (length + length);
    for (auto _ : state) {
        OVMaskGradient(p.committed.data(), p.session.data(), kW, kH, 3000, 2000, sn, cs, length, k, 255.0f);
        benchmark::ClobberMemory();
    }
    // Counts one byte a pixel in each of the two planes passed, 48,000,000 bytes an iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 2);
}
BENCHMARK(BM_Gradient24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Overlay2MP(benchmark::State& state) {
    auto limit = threadLimit(state.range(0) == 1);
    auto& p = planes();
    const int64_t w = 1800, h = 1200;  // a 2.16-megapixel preview of the whole 6000 x 4000 image
    // Filled once, so later iterations tint the buffer the earlier ones left.
    std::vector<float> preview(size_t(w * h * 4), 0.5f);
    for (auto _ : state) {
        OVShowMaskTint(preview.data(), w, h, size_t(w * 4), p.committed.data(), kW, kH, OVSize{double(kW), double(kH)},
                       OVRect(0, 0, double(kW), double(kH)));
        benchmark::ClobberMemory();
    }
    // Items are preview pixels, not mask pixels: 2,160,000 an iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_Overlay2MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
