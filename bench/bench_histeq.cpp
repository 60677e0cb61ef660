// Histogram equalisation on 6000x4000 and 1920x1280 images: the float tiled form and the 8-bit forms, per
// megapixel, with OpenCV's CLAHE timed on the same 8-bit value plane; "ratio" is our time over CLAHE's. CLAHE
// equalises the byte plane only, while ours also takes V out of the ARGBFFFF image and rebuilds the colour.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "bench_support.h"
#include "filters/histeq.h"
#include "foundation/OVAlignedBuffer.h"

#ifdef CRESTEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using benchsupport::seconds;

struct Dim {
    int w, h;
};
const Dim kDims[] = {{6000, 4000}, {1920, 1280}};
constexpr int kRegions = 8;
constexpr float kClip = 2.5f;  // the effect's clip limit at amount 50

// An ARGBFFFF picture-like image: smooth tonal gradients with colour and noise, values in [0, 1].
ov::OVAlignedPtr<float> makeImage(int w, int h, unsigned seed) {
    auto p = ov::OVAlignedAlloc<float>(size_t(w) * h * 4);
    tbb::parallel_for(tbb::blocked_range<int>(0, h), [&](const tbb::blocked_range<int>& rows) {
        std::minstd_rand rng(unsigned(rows.begin()) * 7919u ^ seed);
        for (int y = rows.begin(); y < rows.end(); ++y)
            for (int x = 0; x < w; ++x) {
                float* px = p.get() + (size_t(y) * w + x) * 4;
                const float base = 0.35f + 0.25f * std::sin(x * 0.003f) * std::cos(y * 0.004f);
                const float noise = 0.1f * (float(rng() % 1000) / 1000.0f - 0.5f);
                px[0] = 1.0f;
                px[1] = std::fmin(1.0f, std::fmax(0.0f, base * 1.1f + noise));
                px[2] = std::fmin(1.0f, std::fmax(0.0f, base + noise));
                px[3] = std::fmin(1.0f, std::fmax(0.0f, base * 0.7f + noise));
            }
    });
    return p;
}

// Times ours (the reported time) and, when given, OpenCV's on the same data in every iteration.
void timePair(benchmark::State& state, double megapixels, const std::function<void()>& ours,
              const std::function<void()>& theirs) {
    ours();  // first touch of every page, outside the timing
    if (theirs) theirs();
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        const double t = seconds(ours);
        oursTotal += t;
        state.SetIterationTime(t);
        if (theirs) theirsTotal += seconds(theirs);
    }
    const double n = double(state.iterations());
    state.counters["ms_per_MP"] = 1e3 * oursTotal / n / megapixels;
    if (theirs) {
        state.counters["opencv_ms_per_MP"] = 1e3 * theirsTotal / n / megapixels;
        state.counters["ratio"] = oursTotal / theirsTotal;
    }
}

std::function<void()> clahe(const float* img, int w, int h) {
#ifdef CRESTEL_HAVE_OPENCV
    // The same value plane our 8-bit forms work on: (int)(255 max(R, G, B)).
    auto plane = std::make_shared<cv::Mat>(h, w, CV_8UC1);
    auto out = std::make_shared<cv::Mat>(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* px = img + (size_t(y) * w + x) * 4;
            plane->at<uint8_t>(y, x) = uint8_t(int(255.0f * std::fmax(std::fmax(px[1], px[2]), px[3])));
        }
    auto op = cv::createCLAHE(kClip, cv::Size(kRegions, kRegions));
    return [plane, out, op] { op->apply(*plane, *out); };
#else
    (void)img, (void)w, (void)h;
    return nullptr;
#endif
}

void registerAll() {
    for (const Dim d : kDims) {
        const double mp = double(d.w) * d.h / 1e6;
        const std::string size = std::to_string(d.w) + "x" + std::to_string(d.h);
        auto add = [&](const std::string& name, std::function<void(benchmark::State&)> fn) {
            benchmark::RegisterBenchmark((name + "/" + size).c_str(), fn)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(mp > 10 ? 2.0 : 1.0);
        };

        add("HistEq_FLOAT_tiled_r8_vs_CLAHE", [d, mp](benchmark::State& st) {
            auto src = makeImage(d.w, d.h, 1), dst = makeImage(d.w, d.h, 2);
            timePair(
                st, mp, [&] { NWFX_HistEq_FLOAT(dst.get(), src.get(), d.w, d.h, kRegions, 256, false, kClip); },
                clahe(src.get(), d.w, d.h));
        });
        add("HistEq_UCHAR_r8_vs_CLAHE", [d, mp](benchmark::State& st) {
            auto src = makeImage(d.w, d.h, 1), dst = makeImage(d.w, d.h, 2);
            timePair(
                st, mp, [&] { NWFX_HistEq_UCHAR(dst.get(), src.get(), d.w, d.h, kRegions, kClip); },
                clahe(src.get(), d.w, d.h));
        });
        // The crop form as a zoomed preview uses it: the picture's central half at full resolution, with the
        // maps from a thumbnail an eighth of the picture's side. Per megapixel of the crop.
        add("HistEq_ROI_UCHAR_r8_central_half", [d](benchmark::State& st) {
            const int cw = d.w / 2, ch = d.h / 2, tw = d.w / 8, th = d.h / 8;
            auto thumb = makeImage(tw, th, 3), src = makeImage(cw, ch, 4), dst = makeImage(cw, ch, 5);
            timePair(
                st, double(cw) * ch / 1e6,
                [&] {
                    NWFX_HistEq_ROI_UCHAR(dst.get(), thumb.get(), src.get(), {tw, th}, {d.w, d.h}, {cw, ch},
                                          {d.w / 4, d.h / 4}, {cw, ch}, kRegions, kClip);
                },
                nullptr);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
