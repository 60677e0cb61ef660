// Edge-preserving gray and colour filters (guided, bilateral grid, truncated kernel) on 24 MP, 1920x1280 and
// 2 MP preview images made from a sample photograph, each timed beside OpenCV on the same data. Counters: ours_ms,
// opencv_ms, "ratio" (ours over OpenCV; goals: guided at most 0.4, each bilateral filter at most 0.5 of
// cv::bilateralFilter with d 9), scratch_MB (peak scratch the filter held, counted by its allocator) and
// rss_MB (peak resident memory above the level before the call).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "bench_support.h"
#include "filters/bilateral_grid.h"
#include "filters/edgescratch.h"
#include "filters/guided.h"
#include "filters/truncated_kernel.h"
#include "foundation/OVAlignedBuffer.h"

#ifdef CRESTEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#endif

namespace {

using benchsupport::seconds;

struct Dim {
    int w, h;
};
const Dim kDims[] = {{6000, 4000}, {1920, 1280}, {1788, 1118}};  // the last: the 2 MP preview

// ARGBFFFF pixels of the sample photograph scaled to w x h (a smooth synthetic picture without OpenCV), A = 1.
ov::OVAlignedPtr<float> makeImage(int w, int h) {
    const size_t px = size_t(w) * size_t(h);
    auto p = ov::OVAlignedAlloc<float>(px * 4);
#ifdef CRESTEL_HAVE_OPENCV
    cv::Mat photo = cv::imread(CRESTEL_SAMPLES_DIR "/kite-em1.jpg", cv::IMREAD_COLOR);
    if (!photo.empty()) {
        cv::Mat scaled;
        cv::resize(photo, scaled, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        tbb::parallel_for(0, h, [&](int y) {
            const uint8_t* s = scaled.ptr<uint8_t>(y);
            float* d = p.get() + size_t(y) * w * 4;
            for (int x = 0; x < w; ++x) {
                d[x * 4 + 0] = 1.0f;
                d[x * 4 + 1] = float(s[x * 3 + 2]) / 255.0f;
                d[x * 4 + 2] = float(s[x * 3 + 1]) / 255.0f;
                d[x * 4 + 3] = float(s[x * 3 + 0]) / 255.0f;
            }
        });
        return p;
    }
#endif
    tbb::parallel_for(0, h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float* d = p.get() + (size_t(y) * w + x) * 4;
            d[0] = 1.0f;
            for (int c = 1; c < 4; ++c)
                d[c] = 0.5f + 0.4f * std::sin(float(x) * 0.003f * float(c) + float(y) * 0.002f) *
                                  (((x / 97 + y / 61) % 3) == 0 ? 1.0f : 0.5f);
        }
    });
    return p;
}

// The luma plane of an ARGBFFFF image.
ov::OVAlignedPtr<float> makeGray(const float* argb, size_t px) {
    auto g = ov::OVAlignedAlloc<float>(px);
    for (size_t i = 0; i < px; ++i)
        g[i] = (argb[i * 4 + 1] * 0.299f + argb[i * 4 + 2] * 0.587f) + argb[i * 4 + 3] * 0.114f;
    return g;
}

long statusKB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
    return -1;
}

// Peak memory of one call: the scratch its allocator counted, and the resident high-water mark above the
// resident size before the call (the mark is reset through /proc/self/clear_refs).
void measureMemory(benchmark::State& state, const std::function<void()>& fn) {
    ov::edgescratch::resetPeak();
    const size_t base = ov::edgescratch::currentBytes();
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long rss0 = statusKB("VmRSS:");
    fn();
    const long hwm = statusKB("VmHWM:");
    state.counters["scratch_MB"] = double(ov::edgescratch::peakBytes() - base) / 1048576.0;
    if (rss0 >= 0 && hwm >= 0) state.counters["rss_MB"] = double(hwm - rss0) / 1024.0;
}

// Times ours (the reported time) and OpenCV's operation on the same data in every iteration.
void timePair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& theirs) {
    ours();  // first touch of every page, outside the timing
    if (theirs) theirs();
    measureMemory(state, ours);
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        const double t = seconds(ours);
        oursTotal += t;
        state.SetIterationTime(t);
        if (theirs) theirsTotal += seconds(theirs);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = 1e3 * oursTotal / n;
    if (theirs) {
        state.counters["opencv_ms"] = 1e3 * theirsTotal / n;
        state.counters["ratio"] = oursTotal / theirsTotal;
    }
}

std::string fmt(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3g", double(v));
    return b;
}

void registerAll() {
    for (const Dim d : kDims) {
        const size_t px = size_t(d.w) * size_t(d.h);
        const std::string size = std::to_string(d.w) + "x" + std::to_string(d.h);
        auto add = [&](const std::string& name, std::function<void(benchmark::State&)> fn) {
            benchmark::RegisterBenchmark((name + "/" + size).c_str(), fn)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(px > 10000000 ? 2.0 : 1.0);
        };

        // Guided filter: radius 30, and the structure effect's radius 0.0225 w at default softness; eps 0.04
        // (default strength). OpenCV runs its gray self-guided filter on each of the four lanes, which is the same
        // computation (its guide takes at most three lanes); its eps is the one added to the variance, our eps
        // squared.
        const float eps = 0.04f;
        for (int radius : {30, int(0.0225f * float(d.w))}) {
            add("guided_filter_argb_r" + std::to_string(radius) + "_vs_guidedFilter_per_lane",
                [d, px, radius, eps](benchmark::State& st) {
                    auto src = makeImage(d.w, d.h);
                    auto dst = ov::OVAlignedAlloc<float>(px * 4);
                    std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
                    cv::Mat in(d.h, d.w, CV_32FC4, src.get());
                    std::vector<cv::Mat> lanes(4), outs(4);
                    cv::split(in, lanes);
                    cv = [&, radius, eps] {
                        for (size_t c = 0; c < 4; ++c)
                            cv::ximgproc::guidedFilter(lanes[c], lanes[c], outs[c], radius, double(eps) * eps);
                    };
#endif
                    timePair(
                        st, [&] { guided_filter_argb(src.get(), dst.get(), d.w, d.h, float(radius), eps); }, cv);
                });
        }

        // Bilateral filters at the sigmas the effects pass at zoom 1: the details effect's three grid levels
        // (S = w / 1524: 0.21 S, 0.425 S, 1.25 S, range 0.1), the structure effect's micro pass through the
        // truncated kernel (gm 100 w / 1024 at softness 50 and at softness 0, range 0.03 qm at strength 50 and
        // 0), and the detail-enhancement levels (2, 8, range 0.1), the largest truncated-kernel grids.
        struct Sigma {
            const char* what;
            bool grid;
            float ss, sr;
        };
        const float S = float(d.w) / 1524.0f;
        const Sigma sigmas[] = {
            {"details_level1", true, 0.15f * S * 1.4f, 0.1f},
            {"details_level2", true, 0.17f * S * 2.5f, 0.1f},
            {"details_level3", true, S * 0.25f * 5.0f, 0.1f},
            {"structure_default", false, 0.1f * 100.0f * float(d.w) / 1024.0f, 2.0f * 0.03f},
            {"structure_softness0_strength0", false, 0.05f * 100.0f * float(d.w) / 1024.0f, 0.1f * 0.03f},
            {"detail_enhancement_level1", false, 2.0f, 0.1f},
            {"detail_enhancement_level3", false, 8.0f, 0.1f},
        };
        for (const Sigma& s : sigmas) {
            const std::string name = std::string(s.grid ? "dt_bilateral_gray_" : "truncated_kernel_bf_gray_") + s.what +
                                     "_ss" + fmt(s.ss) + "_sr" + fmt(s.sr) + "_vs_bilateralFilter_d9";
            add(name, [d, px, s](benchmark::State& st) {
                auto img = makeImage(d.w, d.h);
                auto src = makeGray(img.get(), px);
                img.reset();
                auto dst = ov::OVAlignedAlloc<float>(px);
                std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
                cv::Mat in(d.h, d.w, CV_32FC1, src.get()), out(d.h, d.w, CV_32FC1);
                cv = [&, s] { cv::bilateralFilter(in, out, 9, double(s.sr), double(s.ss)); };
#endif
                if (s.grid)
                    timePair(
                        st, [&] { dt_bilateral_gray(src.get(), dst.get(), d.w, d.h, s.ss, s.sr); }, cv);
                else
                    timePair(
                        st, [&] { truncated_kernel_bf_gray(src.get(), dst.get(), d.w, d.h, s.ss, s.sr); }, cv);
            });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("machine", "8-core AMD EPYC (KVM), 32 MiB L3, x86-64-v2 build");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
