// Blur, edge-mask and exposure-curve filters on 24 MP and 1920x1280 images, each timed beside the nearest
// OpenCV operation on the same data, thread for thread: "ratio_1t" is our time over OpenCV's with both on one
// thread, "ratio" with both on all threads (goal: at most 0.8 on one thread for the Gaussian and box blurs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <time.h>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bench_support.h"
#include "filters/blur.h"
#include "filters/boxblur.h"
#include "filters/exposure.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVMathConstants.h"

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

// OpenCV's thread count for "all threads" (its default, or CRESTEL_BENCH_THREADS).
int gAllThreads = 0;

// Processor time of the calling thread (page faults' kernel time included), in seconds.
double threadSeconds(const std::function<void()>& fn) {
    auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
    };
    const double t0 = now();
    fn();
    return now() - t0;
}

// Runs fn on the calling thread alone (ours in an arena of one, OpenCV with one thread, restored afterwards) and
// returns that thread's processor time: unlike wall time, it does not grow with the load of other programs.
double oneThreadSeconds(const std::function<void()>& fn, bool opencv) {
    if (!opencv) {
        tbb::task_arena one(1);
        double t = 0;
        one.execute([&] { t = threadSeconds(fn); });
        return t;
    }
#ifdef CRESTEL_HAVE_OPENCV
    cv::setNumThreads(1);
    const double t = threadSeconds(fn);
    cv::setNumThreads(gAllThreads);
    return t;
#else
    return threadSeconds(fn);
#endif
}

// Times ours and OpenCV's operation, when there is one, on the same data in every iteration, thread for thread:
// both on one thread and both on all threads, and prints the medians over the iterations (a busy machine slows
// some iterations a lot, the median little). The reported time is ours on all threads; "ratio" is our time over
// OpenCV's on all threads (wall time), "ratio_1t" on one (the thread's processor time).
void timePair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& theirs) {
    using benchsupport::median;
    ours();  // first touch of every page, outside the timing
    if (theirs) theirs();
    std::vector<double> oursAll, theirsAll, oursOne, theirsOne;
    for (auto _ : state) {
        const double t = seconds(ours);
        oursAll.push_back(t);
        state.SetIterationTime(t);
        oursOne.push_back(oneThreadSeconds(ours, false));
        if (theirs) {
            theirsAll.push_back(seconds(theirs));
            theirsOne.push_back(oneThreadSeconds(theirs, true));
        }
    }
    state.counters["ours_ms"] = 1e3 * median(oursAll);
    state.counters["ours_1t_ms"] = 1e3 * median(oursOne);
    if (theirs) {
        state.counters["opencv_ms"] = 1e3 * median(theirsAll);
        state.counters["opencv_1t_ms"] = 1e3 * median(theirsOne);
        state.counters["ratio"] = median(oursAll) / median(theirsAll);
        state.counters["ratio_1t"] = median(oursOne) / median(theirsOne);
    }
}

// The 1-D weights of the Gaussian blur: side 2 ceil(sigma) + 1, exp(-(e d / sigma)^2), normalised.
std::vector<float> gaussianTaps(float sigma) {
    const int n = int(std::ceil(sigma)), s = 2 * n + 1;
    std::vector<float> w(static_cast<size_t>(s));
    float sum = 0;
    for (int i = 0; i < s; ++i) {
        const float t = float(double(std::fabs(float(i - n)) / sigma) * ov::kOVEuler);
        sum += w[size_t(i)] = std::exp(-(t * t));
    }
    for (float& v : w) v /= sum;
    return w;
}

#ifdef CRESTEL_HAVE_OPENCV
using CvOp = std::function<void(const cv::Mat& in, cv::Mat& out)>;
cv::Mat matOf(void* data, Dim d, int type) { return cv::Mat(d.h, d.w, type, data); }
#else
using CvOp = std::nullptr_t;
#endif

// Registers a benchmark of ours(dst, src) beside opencv(src as a Mat, scratch Mat) on the same image.
template <typename T>
void addPair(const std::string& name, Dim d, size_t lanes, int cvType, std::function<void(T*, const T*)> ours,
             CvOp opencv) {
    const size_t count = size_t(d.w) * size_t(d.h) * lanes;
    benchmark::RegisterBenchmark((name + "/" + std::to_string(d.w) + "x" + std::to_string(d.h)).c_str(),
                                 [=](benchmark::State& st) {
                                     ov::OVAlignedPtr<T> src, dst;
                                     if constexpr (std::is_same_v<T, float>)
                                         src = makeFloats(count, 1), dst = makeFloats(count, 2);
                                     else src = makeBytes(count), dst = makeBytes(count);
                                     std::function<void()> theirs;
#ifdef CRESTEL_HAVE_OPENCV
                                     const cv::Mat in = matOf(src.get(), d, cvType);
                                     cv::Mat out;
                                     if (opencv) theirs = [&] { opencv(in, out); };
#endif
                                     timePair(
                                         st, [&] { ours(dst.get(), src.get()); }, theirs);
                                     if (!theirs)
                                         st.counters["ms_per_MP"] = st.counters["ours_ms"] / (double(d.w) * d.h / 1e6);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(count > 40000000 ? 2.0 : 1.0);
}

void registerAll() {
#ifdef CRESTEL_HAVE_OPENCV
    const cv::Mat taps(gaussianTaps(5.0f));
    const cv::Point anchor(-1, -1);
    const CvOp sep = [taps, anchor](const cv::Mat& in, cv::Mat& out) {
        cv::sepFilter2D(in, out, CV_32F, taps, taps, anchor, 0, cv::BORDER_REPLICATE);
    };
    auto box = [anchor](int side) -> CvOp {
        return [=](const cv::Mat& in, cv::Mat& out) {
            cv::blur(in, out, cv::Size(side, side), anchor, cv::BORDER_REPLICATE);
        };
    };
    // Three box passes of radius (int)(50 x 0.39) = 19, as ours runs.
    const CvOp box3 = [anchor](const cv::Mat& in, cv::Mat& out) {
        cv::Mat a;
        cv::blur(in, out, cv::Size(39, 39), anchor, cv::BORDER_REPLICATE);
        cv::blur(out, a, cv::Size(39, 39), anchor, cv::BORDER_REPLICATE);
        cv::blur(a, out, cv::Size(39, 39), anchor, cv::BORDER_REPLICATE);
    };
    // The highlights effect's plane blur at full size: radius 12 % of 6000 = 720, box radius 280.
    const CvOp box3Wide = [anchor](const cv::Mat& in, cv::Mat& out) {
        cv::Mat a;
        cv::blur(in, out, cv::Size(561, 561), anchor, cv::BORDER_REPLICATE);
        cv::blur(out, a, cv::Size(561, 561), anchor, cv::BORDER_REPLICATE);
        cv::blur(a, out, cv::Size(561, 561), anchor, cv::BORDER_REPLICATE);
    };
    // Nearest chain to the edge mask: luma, the same Gaussian, two 3x3 gradients, magnitude.
    const cv::Mat kx = (cv::Mat_<float>(3, 3) << 3, 0, -3, 10, 0, -10, 3, 0, -3), ky = kx.t();
    const CvOp edges = [=](const cv::Mat& in, cv::Mat& out) {
        cv::Mat luma, blurred, gx, gy;
        cv::transform(in, luma, cv::Matx14f(0.f, 0.299f, 0.587f, 0.114f));
        cv::sepFilter2D(luma, blurred, CV_32F, taps, taps, anchor, 0, cv::BORDER_REPLICATE);
        cv::filter2D(blurred, gx, CV_32F, kx, anchor, 0, cv::BORDER_REPLICATE);
        cv::filter2D(blurred, gy, CV_32F, ky, anchor, 0, cv::BORDER_REPLICATE);
        cv::magnitude(gx, gy, out);
    };
    const int f4 = CV_32FC4, f1 = CV_32FC1, b4 = CV_8UC4;
#else
    const CvOp sep = nullptr, box3 = nullptr, box3Wide = nullptr, edges = nullptr;
    auto box = [](int) -> CvOp { return nullptr; };
    const int f4 = 0, f1 = 0, b4 = 0;
#endif
    for (const Dim d : kDims) {
        const int w = d.w, h = d.h;
        addPair<float>(
            "GaussianBlurARGBFFFF_sigma5_vs_sepFilter2D", d, 4, f4,
            [=](float* o, const float* i) { NWFX_GaussianBlurARGBFFFF(o, i, w, h, 5.0f); }, sep);
        addPair<float>(
            "GaussianBlurF_sigma5_vs_sepFilter2D", d, 1, f1,
            [=](float* o, const float* i) { NWFX_GaussianBlurF(o, i, w, h, 5.0f); }, sep);
        addPair<float>(
            "FastBlurARGBFFFF_r50_vs_blur", d, 4, f4,
            [=](float* o, const float* i) { NWFX_FastBlurARGBFFFF(o, i, w, h, 50); }, box(101));
        addPair<float>(
            "FastBlurPlanarF_r50_vs_blur", d, 1, f1,
            [=](float* o, const float* i) { NWFX_FastBlurPlanarF(o, const_cast<float*>(i), w, h, 50); }, box(101));
        addPair<float>(
            "FastGaussianBlurPlanarF_r50_vs_3xblur", d, 1, f1,
            [=](float* o, const float* i) { NWFX_FastGaussianBlurPlanarF(o, const_cast<float*>(i), w, h, 50); }, box3);
        addPair<float>(
            "FastGaussianBlurPlanarF_r720_vs_3xblur", d, 1, f1,
            [=](float* o, const float* i) { NWFX_FastGaussianBlurPlanarF(o, const_cast<float*>(i), w, h, 720); },
            box3Wide);
        addPair<uint8_t>(
            "fast_blur_argb_r50_vs_blur8", d, 4, b4,
            [=](uint8_t* o, const uint8_t* i) { fast_blur_argb(i, o, w, h, w * 4, w * 4, 50, 50); }, box(101));
        addPair<float>(
            "BoxBlur_ARGBFFFF_size101_vs_blur", d, 4, f4,
            [=](float* o, const float* i) { NWFX_BoxBlur_ARGBFFFF(o, i, w, h, 101); }, box(101));
        addPair<float>(
            "MakeEdgesMaskARGBFFFF_vs_luma_sepFilter2D_two_3x3", d, 4, f4,
            [=](float* o, const float* i) { NWFX_MakeEdgesMaskARGBFFFF(i, o, size_t(w), size_t(h), 0.5f); }, edges);
        // The exposure curve on R, G and B of every pixel, rows in parallel as the effects run it.
        addPair<float>(
            "apply_exposure_RGB", d, 4, f4,
            [=](float* o, const float* i) {
                tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(h)), [&](const tbb::blocked_range<size_t>& r) {
                    for (size_t k = r.begin() * size_t(w) * 4; k < r.end() * size_t(w) * 4; k += 4) {
                        o[k] = i[k];
                        for (int c = 1; c < 4; ++c) o[k + c] = apply_exposure(i[k + c], 1.4f, 0.9f, 0.5f);
                    }
                });
            },
            CvOp{});
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Every pair runs on one thread and on all threads. CRESTEL_BENCH_THREADS=n makes "all" n for both sides.
    std::unique_ptr<tbb::global_control> threadLimit;
#ifdef CRESTEL_HAVE_OPENCV
    gAllThreads = cv::getNumThreads();
#endif
    if (const char* env = std::getenv("CRESTEL_BENCH_THREADS")) {
        const int n = std::max(1, std::atoi(env));
        threadLimit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, size_t(n));
        gAllThreads = n;
    }
#ifdef CRESTEL_HAVE_OPENCV
    cv::setNumThreads(gAllThreads);
#endif
    benchmark::AddCustomContext("hardware_threads", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext(
        "tbb_threads", std::to_string(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
#ifdef CRESTEL_HAVE_OPENCV
    benchmark::AddCustomContext("opencv", cv::getVersionString() + ", threads " + std::to_string(cv::getNumThreads()));
#endif
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
