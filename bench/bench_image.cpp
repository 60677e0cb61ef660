// Image container benchmarks on 24-megapixel photographs: decoding to the working image, preview/export mode
// conversion, a high-quality region scaled to 1920 pixels and export encoding, with OpenImageIO's own 8-bit read
// and OpenCV's pow and resize on the same data as yardsticks. Each compared operation runs with every thread and
// with one thread (the work it does, which a busy machine distorts least); the ratios are printed at the end.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "engine/OVImage.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVResources.h"
#include "imageio/OVTypeIdentifiers.h"

#ifdef CRESTEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace ov;

namespace {

constexpr int kW = 6000, kH = 4000;

// The benchmark files: the test photograph scaled up to 6000 x 4000, as an 8-bit JPEG and a 16-bit TIFF.
struct Files {
    std::string dir, jpeg, tiff16;
    Files() {
        dir = OVPrivateTemporaryDirectory();
        jpeg = dir + "/photo24.jpg";
        tiff16 = dir + "/photo24-16.tif";
        OIIO::ImageBuf photo(std::string(CRESTEL_TESTDATA_DIR) + "/ripple-em1.jpg");
        OIIO::ImageBuf big = OIIO::ImageBufAlgo::resize(photo, "", 0, OIIO::ROI(0, kW, 0, kH, 0, 1, 0, 3));
        big.specmod().attribute("Compression", "jpeg:90");
        big.set_write_format(OIIO::TypeDesc::UINT8);
        if (!big.write(jpeg)) std::fprintf(stderr, "cannot write %s\n", jpeg.c_str());
        big.specmod().attribute("Compression", "zip");
        big.set_write_format(OIIO::TypeDesc::UINT16);
        if (!big.write(tiff16)) std::fprintf(stderr, "cannot write %s\n", tiff16.c_str());
    }
    ~Files() {
        std::remove(jpeg.c_str());
        std::remove(tiff16.c_str());
    }
};

Files& files() {
    static Files f;
    return f;
}

OVImageRef& working() {
    static OVImageRef img = OVImage::imageWithURL(files().jpeg);
    return img;
}

// Argument 1: one thread for TBB, OpenImageIO and OpenCV; 0: all of them.
class Threads {
public:
    explicit Threads(const benchmark::State& s)
        : one_(s.range(0) == 1),
          tbb_(tbb::global_control::max_allowed_parallelism,
               one_ ? 1 : size_t(std::max(1u, std::thread::hardware_concurrency()))) {
        OIIO::attribute("threads", one_ ? 1 : 0);
#ifdef CRESTEL_HAVE_OPENCV
        cv::setNumThreads(one_ ? 1 : -1);
#endif
    }
    ~Threads() { OIIO::attribute("threads", 0); }

private:
    bool one_;
    tbb::global_control tbb_;
};

void decodeWorking(benchmark::State& state, const std::string& path) {
    Threads t(state);
    for (auto _ : state) {
        OVImageRef img = OVImage::imageWithURL(path);
        if (!img) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img.get());
    }
}

void decodeOIIO8(benchmark::State& state, const std::string& path) {
    Threads t(state);
    std::vector<uint8_t> buf(size_t(kW) * kH * 3);
    for (auto _ : state) {
        auto in = OIIO::ImageInput::open(path);
        if (!in || !in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, buf.data())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf.data());
    }
}

void BM_Decode_JPEG_Working(benchmark::State& s) { decodeWorking(s, files().jpeg); }
void BM_Decode_JPEG_OIIO8(benchmark::State& s) { decodeOIIO8(s, files().jpeg); }
void BM_Decode_TIFF16_Working(benchmark::State& s) { decodeWorking(s, files().tiff16); }
void BM_Decode_TIFF16_OIIO8(benchmark::State& s) { decodeOIIO8(s, files().tiff16); }

// One mode conversion of the whole working image (export and preview alternate so values stay in range).
void BM_ModeConversion(benchmark::State& state) {
    Threads t(state);
    OVImageRef img = working();
    bool toExport = true;
    for (auto _ : state) {
        OVImage::raiseToPower(img->data(), img->imageWidth(), img->imageHeight(), toExport ? 2.4f : 0.41666666f);
        toExport = !toExport;
        benchmark::ClobberMemory();
    }
}

void BM_Region1920_HighQuality(benchmark::State& state) {
    Threads t(state);
    OVImageRef img = working();
    for (auto _ : state) {
        OVImageRef r = img->OVImageFromRect({0, 0, double(kW), double(kH)}, {1920, 1920}, true);
        benchmark::DoNotOptimize(r.get());
    }
}

void exportAs(benchmark::State& state, int64_t depth, const char* type, const char* name) {
    OVImageRef img = working();
    const std::string out = files().dir + "/" + name;
    for (auto _ : state) {
        img->setExportDepth(depth);
        OVCGImageRef e = img->newCGImageForExport();
        if (!e || !OVImageDestinationWrite(*e, out, type, &*img->imageProperties(), {}))
            state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
}

void BM_Export_JPEG8(benchmark::State& s) { exportAs(s, 8, kUTTypeJPEG, "export.jpg"); }
void BM_Export_TIFF16(benchmark::State& s) { exportAs(s, 16, kUTTypeTIFF, "export.tif"); }

#ifdef CRESTEL_HAVE_OPENCV
cv::Mat& workingMat() {
    static cv::Mat m(kH, kW, CV_32FC4, working()->data());
    return m;
}

void BM_OpenCV_Pow(benchmark::State& state) {
    Threads t(state);
    cv::Mat dst(kH, kW, CV_32FC4);
    for (auto _ : state) {
        cv::pow(workingMat(), 2.4, dst);
        benchmark::DoNotOptimize(dst.data);
    }
}

// Each call makes a new output, as the region operation does (a reused output would skip its page faults).
void BM_OpenCV_ResizeArea1920(benchmark::State& state) {
    Threads t(state);
    for (auto _ : state) {
        cv::Mat dst;
        cv::resize(workingMat(), dst, cv::Size(1920, 1280), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_OpenCV_ResizeLanczos1920(benchmark::State& state) {
    Threads t(state);
    for (auto _ : state) {
        cv::Mat dst;
        cv::resize(workingMat(), dst, cv::Size(1920, 1280), 0, 0, cv::INTER_LANCZOS4);
        benchmark::DoNotOptimize(dst.data);
    }
}
#endif

#define OV_BENCH(fn) \
    BENCHMARK(fn)->ArgName("one_thread")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)
OV_BENCH(BM_Decode_JPEG_Working);
OV_BENCH(BM_Decode_JPEG_OIIO8);
OV_BENCH(BM_Decode_TIFF16_Working);
OV_BENCH(BM_Decode_TIFF16_OIIO8);
OV_BENCH(BM_ModeConversion);
OV_BENCH(BM_Region1920_HighQuality);
BENCHMARK(BM_Export_JPEG8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Export_TIFF16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#ifdef CRESTEL_HAVE_OPENCV
OV_BENCH(BM_OpenCV_Pow);
OV_BENCH(BM_OpenCV_ResizeArea1920);
OV_BENCH(BM_OpenCV_ResizeLanczos1920);
#endif

// Console output plus a record of each benchmark's real time, for the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                ms[r.benchmark_name()] =
                    r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time in ms of a benchmark with the thread argument, or -1.
    double find(const std::string& name, int oneThread) const {
        auto it = ms.find(name + "/one_thread:" + std::to_string(oneThread) + "/min_time:2.000/real_time");
        return it == ms.end() ? -1.0 : it->second;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    files();
    if (!working()) {
        std::fprintf(stderr, "the benchmark image could not be decoded\n");
        return 1;
    }
    // The mode conversion works on a RAW-like image so that both directions do work.
    CamData raw = OVNeutralCamData();
    raw.default_temperature = 5000.0f;
    working()->setCamData(raw);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("\nFigures on %u hardware threads (load average %.1f), %d x %d pixels; every thread / one thread:\n",
                std::thread::hardware_concurrency(), load[0], kW, kH);
    auto ratio = [&](const char* name, const char* ours, const char* yardstick, double goal) {
        for (int one : {0, 1}) {
            const double a = reporter.find(ours, one), b = reporter.find(yardstick, one);
            if (a < 0 || b < 0) continue;
            std::printf("%-40s %-11s %7.1f / %7.1f ms = %5.2fx  (goal <= %.1fx: %s)\n", name,
                        one ? "one thread" : "all threads", a, b, a / b, goal, a / b <= goal ? "met" : "NOT met");
        }
    };
    ratio("decode JPEG / OpenImageIO 8-bit read", "BM_Decode_JPEG_Working", "BM_Decode_JPEG_OIIO8", 1.5);
    ratio("decode 16-bit TIFF / OpenImageIO 8-bit", "BM_Decode_TIFF16_Working", "BM_Decode_TIFF16_OIIO8", 1.5);
    ratio("mode conversion / cv::pow", "BM_ModeConversion", "BM_OpenCV_Pow", 0.5);
    ratio("region to 1920 px / cv::resize area", "BM_Region1920_HighQuality", "BM_OpenCV_ResizeArea1920", 1.0);
    for (const char* e : {"BM_Export_JPEG8", "BM_Export_TIFF16"}) {
        auto it = reporter.ms.find(std::string(e) + "/min_time:2.000/real_time");
        if (it != reporter.ms.end()) std::printf("%-40s %-11s %7.1f ms\n", e + 3, "all threads", it->second);
    }
    benchmark::Shutdown();
    return 0;
}
