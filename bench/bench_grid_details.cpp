// The details effect and the bilateral grid it is built on: the preview pair (a 1788x1118 preview and its 500x312
// thumbnail, as one slider move renders them), the full-size 6000x3750 render with the resident memory it adds,
// the three levels made band by band (level by level, and chained), and the grid's own stages (splat, blur,
// slice) at preview and full size. "cpu_ms" is the processor time of all threads a run; "added_MB" the resident
// high-water mark during the render above the resident size before it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bench_support.h"
#include "effects/Details.h"
#include "engine/OVEffect.h"
#include "filters/bilateral_grid.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVAllocatorPolicy.h"

using namespace ov;

namespace {

using benchsupport::processSeconds;
using benchsupport::QuietStdout;
using benchsupport::seconds;

// Resident kilobytes now ("VmRSS") or at most since the last reset ("VmHWM").
long statusKilobytes(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// Resets the resident high-water mark; false when the kernel does not allow it.
bool resetResidentPeak() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return false;
    const bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

// A picture-like ARGBFFFF buffer: smooth gradients, edges and fine texture, values in 0..1.
std::vector<float> makePicture(size_t w, size_t h) {
    std::vector<float> p(w * h * 4);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y < r.end(); ++y)
            for (size_t x = 0; x < w; ++x) {
                const float fx = float(x) / float(w), fy = float(y) / float(h);
                float v = 0.45f + 0.3f * std::sin(fx * 7.0f) * std::cos(fy * 5.0f) +
                          0.04f * std::sin(float(x) * 0.9f + float(y) * 0.7f);
                if (fx > 0.6f && fy < 0.4f) v += 0.2f;
                v = std::fmin(1.0f, std::fmax(0.0f, v));
                float* px = &p[(y * w + x) * 4];
                px[0] = 1.0f;
                px[1] = v * 0.95f;
                px[2] = v;
                px[3] = v * 0.8f;
            }
    });
    return p;
}

// The gains of the render tool's stress setting (Overall small 40, medium 30, large 20, Highlights and Shadows
// small 20), masking at its default.
void runDetails(OVDetailsEffect& e, const float* src, float* dst, size_t w, size_t h) {
    const float g = OVDetailsGain(0.0f);
    e.detailsGray(src, dst, w, h, 1.0f, OVDetailsGain(40), OVDetailsGain(30), OVDetailsGain(20), OVDetailsGain(20), g,
                  g, OVDetailsGain(20), g, g, 1.0f - OVDetailsMasking(35));
}

struct Sized {
    size_t w, h;
    std::vector<float> src, dst;
    Sized(size_t width, size_t height) : w(width), h(height), src(makePicture(w, h)), dst(src) {}
};

void timeLoop(benchmark::State& state, const std::function<void()>& fn) {
    fn();  // first touch
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = processSeconds();
        state.SetIterationTime(seconds(fn));
        cpu += processSeconds() - c0;
    }
    state.counters["cpu_ms"] = 1e3 * cpu / double(state.iterations());
}

void previewPair(benchmark::State& state) {
    static Sized preview(1788, 1118), thumb(500, 312);
    auto e = std::make_shared<OVDetailsEffect>();
    auto eT = std::make_shared<OVDetailsEffect>();
    const QuietStdout quiet;
    timeLoop(state, [&] {
        runDetails(*e, preview.src.data(), preview.dst.data(), preview.w, preview.h);
        runDetails(*eT, thumb.src.data(), thumb.dst.data(), thumb.w, thumb.h);
    });
}

// One size; with threads = 1 on one thread only (steadier on a busy machine: the work itself).
void oneSize(benchmark::State& state, size_t w, size_t h, int threads) {
    Sized pic(w, h);
    auto e = std::make_shared<OVDetailsEffect>();
    const QuietStdout quiet;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              threads > 0 ? size_t(threads) : tbb::this_task_arena::max_concurrency());
    timeLoop(state, [&] { runDetails(*e, pic.src.data(), pic.dst.data(), pic.w, pic.h); });
}

void fullSize(benchmark::State& state) {
    static Sized full(6000, 3750);
    auto e = std::make_shared<OVDetailsEffect>();
    const QuietStdout quiet;
    double added = 0;
    int runs = 0;
    timeLoop(state, [&] {
        const long before = statusKilobytes("VmRSS");
        const bool peakReset = resetResidentPeak();
        runDetails(*e, full.src.data(), full.src.data(), full.w, full.h);  // in place, as the export runs it
        if (peakReset) added += double(statusKilobytes("VmHWM") - before) / 1024.0;
        ++runs;
    });
    state.counters["added_MB"] = added / runs;
}

// One grid stage at the sigmas of the effect's first level (the finest, so the largest grid).
void gridStage(benchmark::State& state, size_t w, size_t h, int stage) {
    static std::vector<float> plane;
    plane.resize(w * h);
    const std::vector<float> pic = makePicture(w, h);
    for (size_t i = 0; i < w * h; ++i)
        plane[i] = (pic[4 * i + 1] * 0.299f + pic[4 * i + 2] * 0.587f) + pic[4 * i + 3] * 0.114f;
    std::vector<float> out(w * h);
    const float sigma = 0.15f * (float(w) / 1524.0f) * 1.4f;
    timeLoop(state, [&] {
        dt_bilateral_t* b = dt_bilateral_init(int(w), int(h), sigma, 0.1f);
        if (stage >= 1) dt_bilateral_splat(b, plane.data());
        if (stage >= 2) dt_bilateral_blur(b);
        if (stage >= 3) dt_bilateral_slice(b, plane.data(), out.data(), -1.0f);
        dt_bilateral_free(b);
    });
}

// The three levels of the details effect made band by band into planes, as it does for small pictures.
void bandLevels(benchmark::State& state, size_t w, size_t h, int threads) {
    const std::vector<float> pic = makePicture(w, h);
    std::vector<float> planes[3];
    for (auto& p : planes) p.resize(w * h);
    const float S = float(w) / 1524.0f;
    const float spatial[3] = {0.15f * S * 1.4f, 0.17f * S * 2.5f, S * 0.25f * 5.0f};
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              threads > 0 ? size_t(threads) : tbb::this_task_arena::max_concurrency());
    timeLoop(state, [&] {
        for (int k = 0; k < 3; ++k) {
            const float* below = k ? planes[k - 1].data() : nullptr;
            ov::bilateralGridGrayBands(
                [&](size_t j, size_t i0, size_t i1, float* out) {
                    for (size_t i = i0; i < i1; ++i)
                        out[i - i0] = below ? below[j * w + i]
                                            : (pic[4 * (j * w + i) + 1] * 0.299f + pic[4 * (j * w + i) + 2] * 0.587f) +
                                                  pic[4 * (j * w + i) + 3] * 0.114f;
                },
                planes[k].data(), int(w), int(h), spatial[k], 0.1f);
        }
    });
}

// The same three levels from a plane held whole, each level's bands started as soon as the rows they read are
// done (as the effect makes them).
void chainedLevels(benchmark::State& state, size_t w, size_t h, int threads) {
    const std::vector<float> pic = makePicture(w, h);
    std::vector<float> luma(w * h), planes[3];
    for (size_t i = 0; i < w * h; ++i)
        luma[i] = (pic[4 * i + 1] * 0.299f + pic[4 * i + 2] * 0.587f) + pic[4 * i + 3] * 0.114f;
    for (auto& p : planes) p.resize(w * h);
    float* outs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const float S = float(w) / 1524.0f;
    const float spatial[3] = {0.15f * S * 1.4f, 0.17f * S * 2.5f, S * 0.25f * 5.0f}, range[3] = {0.1f, 0.1f, 0.1f};
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              threads > 0 ? size_t(threads) : tbb::this_task_arena::max_concurrency());
    ov::BilateralGridBandScratch scratch;
    timeLoop(state,
             [&] { ov::bilateralGridGrayBandsLevels(luma.data(), outs, 3, int(w), int(h), spatial, range, &scratch); });
}

void registerAll() {
    benchmark::RegisterBenchmark("Details/preview1788x1118+thumbnail500x312", previewPair)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MinTime(1.0);
    for (int threads : {0, 1}) {
        const std::string suffix = threads ? "/one_thread" : "";
        benchmark::RegisterBenchmark(("Details/preview1788x1118" + suffix).c_str(),
                                     [threads](benchmark::State& s) { oneSize(s, 1788, 1118, threads); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(0.5);
        benchmark::RegisterBenchmark(("Details/thumbnail500x312" + suffix).c_str(),
                                     [threads](benchmark::State& s) { oneSize(s, 500, 312, threads); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(0.5);
    }
    benchmark::RegisterBenchmark("Details/full6000x3750_in_place", fullSize)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MinTime(2.0);
    for (int threads : {0, 1})
        for (const auto& [w, h] : {std::pair<size_t, size_t>{1788, 1118}, {500, 312}}) {
            const std::string name =
                "BandLevels/" + std::to_string(w) + "x" + std::to_string(h) + (threads ? "/one_thread" : "");
            benchmark::RegisterBenchmark(name.c_str(), [w = w, h = h, threads](
                                                           benchmark::State& st) { bandLevels(st, w, h, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->MinTime(0.5);
            benchmark::RegisterBenchmark(("Chained" + name).c_str(),
                                         [w = w, h = h, threads](benchmark::State& st) {
                                             chainedLevels(st, w, h, threads);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->MinTime(0.5);
        }
    const char* stages[] = {"init", "init+splat", "init+splat+blur", "init+splat+blur+slice"};
    const std::pair<size_t, size_t> sizes[] = {{1788, 1118}, {6000, 3750}};
    for (const auto& [w, h] : sizes)
        for (int s = 0; s < 4; ++s) {
            const std::string name = "Grid/" + std::to_string(w) + "x" + std::to_string(h) + "/" + stages[s];
            benchmark::RegisterBenchmark(name.c_str(),
                                         [w = w, h = h, s](benchmark::State& st) { gridStage(st, w, h, s); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->MinTime(0.5);
        }
}

}  // namespace

int main(int argc, char** argv) {
    // The render tool's allocator policy: a preview's temporaries are served from the memory the previous render
    // freed, so the figures include no more page faults than a slider move has.
    ov::OVConfigureAllocator();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("hardware_threads", std::to_string(std::thread::hardware_concurrency()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
