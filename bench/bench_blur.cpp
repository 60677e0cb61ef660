// Blur, edge-mask and exposure-curve filters on 24 MP and 1920x1280 images, each timed beside the nearest
// OpenCV operation on the same data; the "ratio" counter is our time over OpenCV's (goal: at most 0.8 for the
// Gaussian and box blurs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "filters/blur.h"
#include "filters/boxblur.h"
#include "filters/exposure.h"
#include "foundation/OVAlignedBuffer.h"

#ifdef CRESTEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct Dim {
    int w, h;
};
const Dim kDims[] = {{6000, 4000}, {1920, 1280}};

// Aligned float buffer filled with a smooth pattern plus noise in [0, 1] (no denormals, nothing constant).
ov::OVAlignedPtr<float> makeFloats(size_t count, unsigned seed) {
    auto p = ov::OVAlignedAlloc<float>(count);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1 << 16), [&](const tbb::blocked_range<size_t>& r) {
        std::minstd_rand rng(unsigned(r.begin()) ^ seed);
        for (size_t i = r.begin(); i < r.end(); ++i)
            p[i] = 0.5f + 0.3f * std::sin(float(i % 9973) * 0.01f) + 0.2f * (float(rng() % 1000) / 1000.0f - 0.5f);
    });
    return p;
}

ov::OVAlignedPtr<uint8_t> makeBytes(size_t count) {
    auto p = ov::OVAlignedAlloc<uint8_t>(count);
    for (size_t i = 0; i < count; ++i) p[i] = uint8_t((i * 2654435761u) >> 24);
    return p;
}

double seconds(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times ours (the reported time) and OpenCV's operation on the same data in every iteration.
void timePair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& theirs) {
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
    state.counters["ours_ms"] = 1e3 * oursTotal / n;
    if (theirs) {
        state.counters["opencv_ms"] = 1e3 * theirsTotal / n;
        state.counters["ratio"] = oursTotal / theirsTotal;
    }
}

// The 1-D weights of the Gaussian blur: side 2 ceil(sigma) + 1, exp(-(e d / sigma)^2), normalised.
std::vector<float> gaussianTaps(float sigma) {
    const int n = int(std::ceil(sigma)), s = 2 * n + 1;
    std::vector<float> w(static_cast<size_t>(s));
    float sum = 0;
    for (int i = 0; i < s; ++i) {
        const float t = float(double(std::fabs(float(i - n)) / sigma) * 2.718281828459045);
        sum += w[size_t(i)] = std::exp(-(t * t));
    }
    for (float& v : w) v /= sum;
    return w;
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

        add("GaussianBlurARGBFFFF_sigma5_vs_sepFilter2D", [d, px](benchmark::State& st) {
            auto src = makeFloats(px * 4, 1), dst = makeFloats(px * 4, 2);
            std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
            cv::Mat in(d.h, d.w, CV_32FC4, src.get()), out(d.h, d.w, CV_32FC4);
            cv::Mat k(gaussianTaps(5.0f));
            cv = [&] { cv::sepFilter2D(in, out, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE); };
#endif
            timePair(st, [&] { NWFX_GaussianBlurARGBFFFF(dst.get(), src.get(), d.w, d.h, 5.0f); }, cv);
        });
        add("GaussianBlurF_sigma5_vs_sepFilter2D", [d, px](benchmark::State& st) {
            auto src = makeFloats(px, 1), dst = makeFloats(px, 2);
            std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
            cv::Mat in(d.h, d.w, CV_32FC1, src.get()), out(d.h, d.w, CV_32FC1);
            cv::Mat k(gaussianTaps(5.0f));
            cv = [&] { cv::sepFilter2D(in, out, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE); };
#endif
            timePair(st, [&] { NWFX_GaussianBlurF(dst.get(), src.get(), d.w, d.h, 5.0f); }, cv);
        });
        add("FastBlurARGBFFFF_r50_vs_blur", [d, px](benchmark::State& st) {
            auto src = makeFloats(px * 4, 1), dst = makeFloats(px * 4, 2);
            std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
            cv::Mat in(d.h, d.w, CV_32FC4, src.get()), out(d.h, d.w, CV_32FC4);
            cv = [&] { cv::blur(in, out, cv::Size(101, 101), cv::Point(-1, -1), cv::BORDER_REPLICATE); };
#endif
            timePair(st, [&] { NWFX_FastBlurARGBFFFF(dst.get(), src.get(), d.w, d.h, 50); }, cv);
        });
        add("FastBlurPlanarF_r50_vs_blur", [d, px](benchmark::State& st) {
            auto src = makeFloats(px, 1), dst = makeFloats(px, 2);
            std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
            cv::Mat in(d.h, d.w, CV_32FC1, src.get()), out(d.h, d.w, CV_32FC1);
            cv = [&] { cv::blur(in, out, cv::Size(101, 101), cv::Point(-1, -1), cv::BORDER_REPLICATE); };
#endif
            timePair(st, [&] { NWFX_FastBlurPlanarF(dst.get(), src.get(), d.w, d.h, 50); }, cv);
        });
        add("FastGaussianBlurPlanarF_r50_vs_3xblur", [d, px](benchmark::State& st) {
            auto src = makeFloats(px, 1), dst = makeFloats(px, 2);
            std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
            // Three box passes of radius (int)(50 x 0.39) = 19, as ours runs.
            cv::Mat in(d.h, d.w, CV_32FC1, src.get()), a(d.h, d.w, CV_32FC1), b(d.h, d.w, CV_32FC1);
            cv = [&] {
                const cv::Size k(39, 39);
                cv::blur(in, a, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
                cv::blur(a, b, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
                cv::blur(b, a, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
            };
#endif
            timePair(st, [&] { NWFX_FastGaussianBlurPlanarF(dst.get(), src.get(), d.w, d.h, 50); }, cv);
        });
        add("fast_blur_argb_r50_vs_blur8", [d, px](benchmark::State& st) {
            auto src = makeBytes(px * 4), dst = makeBytes(px * 4);
            std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
            cv::Mat in(d.h, d.w, CV_8UC4, src.get()), out(d.h, d.w, CV_8UC4);
            cv = [&] { cv::blur(in, out, cv::Size(101, 101), cv::Point(-1, -1), cv::BORDER_REPLICATE); };
#endif
            timePair(st, [&] { fast_blur_argb(src.get(), dst.get(), d.w, d.h, d.w * 4, d.w * 4, 50, 50); }, cv);
        });
        add("BoxBlur_ARGBFFFF_size101_vs_blur", [d, px](benchmark::State& st) {
            auto src = makeFloats(px * 4, 1), dst = makeFloats(px * 4, 2);
            std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
            cv::Mat in(d.h, d.w, CV_32FC4, src.get()), out(d.h, d.w, CV_32FC4);
            cv = [&] { cv::blur(in, out, cv::Size(101, 101), cv::Point(-1, -1), cv::BORDER_REPLICATE); };
#endif
            timePair(st, [&] { NWFX_BoxBlur_ARGBFFFF(dst.get(), src.get(), d.w, d.h, 101); }, cv);
        });
        add("MakeEdgesMaskARGBFFFF_vs_sepFilter2D_plus_two_3x3", [d, px](benchmark::State& st) {
            auto src = makeFloats(px * 4, 1), dst = makeFloats(px * 4, 2);
            std::function<void()> cv;
#ifdef CRESTEL_HAVE_OPENCV
            // Nearest OpenCV chain: luma, the same Gaussian, two 3x3 gradients, magnitude.
            cv::Mat in(d.h, d.w, CV_32FC4, src.get()), luma, blurred, gx, gy, mag;
            cv::Mat k(gaussianTaps(5.0f));
            cv::Mat kx = (cv::Mat_<float>(3, 3) << 3, 0, -3, 10, 0, -10, 3, 0, -3), ky = kx.t();
            cv = [&] {
                cv::transform(in, luma, cv::Matx14f(0.f, 0.299f, 0.587f, 0.114f));
                cv::sepFilter2D(luma, blurred, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
                cv::filter2D(blurred, gx, CV_32F, kx, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
                cv::filter2D(blurred, gy, CV_32F, ky, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
                cv::magnitude(gx, gy, mag);
            };
#endif
            timePair(st, [&] { NWFX_MakeEdgesMaskARGBFFFF(src.get(), dst.get(), size_t(d.w), size_t(d.h), 0.5f); },
                     cv);
        });
        add("apply_exposure_RGB_per_image", [d, px](benchmark::State& st) {
            auto img = makeFloats(px * 4, 3), out = makeFloats(px * 4, 4);
            timePair(st, [&] {
                tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(d.h)), [&](const tbb::blocked_range<size_t>& r) {
                    for (size_t i = r.begin() * size_t(d.w) * 4; i < r.end() * size_t(d.w) * 4; i += 4) {
                        out[i] = img[i];
                        for (int c = 1; c < 4; ++c) out[i + c] = apply_exposure(img[i + c], 1.4f, 0.9f, 0.5f);
                    }
                });
            }, nullptr);
            st.counters["ms_per_MP"] = st.counters["ours_ms"] / (double(px) / 1e6);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("hardware_threads", std::to_string(std::thread::hardware_concurrency()));
#ifdef CRESTEL_HAVE_OPENCV
    benchmark::AddCustomContext("opencv", cv::getVersionString() + ", threads " + std::to_string(cv::getNumThreads()));
#endif
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
