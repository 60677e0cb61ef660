// Image container benchmarks on 24-megapixel photographs: decoding to the working image, preview/export mode
// conversion, a high-quality region scaled to 1920 pixels and export encoding, with OpenImageIO's own 8-bit read
// and OpenCV's pow and resize on the same data as yardsticks. Prints the ratios to those yardsticks at the end.
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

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

// CPU time of the whole process (every thread), so that a parallel and a single-threaded operation can also be
// compared by the work they do, which a busy machine does not distort.
double processCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Records the process CPU time of a benchmark's loop as the counter "all_cpu_ms" (per iteration).
class ProcessCpu {
public:
    explicit ProcessCpu(benchmark::State& s) : state_(s), start_(processCpuMs()) {}
    ~ProcessCpu() {
        state_.counters["all_cpu_ms"] =
            benchmark::Counter(processCpuMs() - start_, benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
    double start_;
};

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

void DecodeOurs(benchmark::State& state, const std::string* (*path)()) {
    ProcessCpu cpu(state);
    for (auto _ : state) {
        OVImageRef img = OVImage::imageWithURL(*path());
        if (!img) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img.get());
    }
}

void DecodeOIIO8(benchmark::State& state, const std::string* (*path)()) {
    std::vector<uint8_t> buf(size_t(kW) * kH * 3);
    ProcessCpu cpu(state);
    for (auto _ : state) {
        auto in = OIIO::ImageInput::open(*path());
        if (!in || !in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, buf.data())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf.data());
    }
}

const std::string* jpegPath() { return &files().jpeg; }
const std::string* tiffPath() { return &files().tiff16; }

void BM_Decode_JPEG_Working(benchmark::State& s) { DecodeOurs(s, jpegPath); }
void BM_Decode_JPEG_OIIO8(benchmark::State& s) { DecodeOIIO8(s, jpegPath); }
void BM_Decode_TIFF16_Working(benchmark::State& s) { DecodeOurs(s, tiffPath); }
void BM_Decode_TIFF16_OIIO8(benchmark::State& s) { DecodeOIIO8(s, tiffPath); }

// One mode conversion of the whole working image (export and preview alternate so values stay in range).
void BM_ModeConversion(benchmark::State& state) {
    OVImageRef img = working();
    bool toExport = true;
    ProcessCpu cpu(state);
    for (auto _ : state) {
        OVImage::raiseToPower(img->data(), img->imageWidth(), img->imageHeight(), toExport ? 2.4f : 0.41666666f);
        toExport = !toExport;
        benchmark::ClobberMemory();
    }
}

void BM_Region1920_HighQuality(benchmark::State& state) {
    OVImageRef img = working();
    ProcessCpu cpu(state);
    for (auto _ : state) {
        OVImageRef r = img->OVImageFromRect({0, 0, double(kW), double(kH)}, {1920, 1920}, true);
        benchmark::DoNotOptimize(r.get());
    }
}

void BM_Export_JPEG8(benchmark::State& state) {
    OVImageRef img = working();
    const std::string out = files().dir + "/export.jpg";
    ProcessCpu cpu(state);
    for (auto _ : state) {
        img->setExportDepth(8);
        OVCGImageRef e = img->newCGImageForExport();
        if (!e || !OVImageDestinationWrite(*e, out, kUTTypeJPEG, &*img->imageProperties(), {})) state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
}

void BM_Export_TIFF16(benchmark::State& state) {
    OVImageRef img = working();
    const std::string out = files().dir + "/export.tif";
    ProcessCpu cpu(state);
    for (auto _ : state) {
        img->setExportDepth(16);
        OVCGImageRef e = img->newCGImageForExport();
        if (!e || !OVImageDestinationWrite(*e, out, kUTTypeTIFF, &*img->imageProperties(), {})) state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
}

#ifdef CRESTEL_HAVE_OPENCV
cv::Mat& workingMat() {
    static cv::Mat m(kH, kW, CV_32FC4, working()->data());
    return m;
}

void BM_OpenCV_Pow(benchmark::State& state) {
    cv::Mat dst(kH, kW, CV_32FC4);
    ProcessCpu cpu(state);
    for (auto _ : state) {
        cv::pow(workingMat(), 2.4, dst);
        benchmark::DoNotOptimize(dst.data);
    }
}

// Each call makes a new output, as the region operation does (a reused output would skip its page faults).
void BM_OpenCV_ResizeArea1920(benchmark::State& state) {
    ProcessCpu cpu(state);
    for (auto _ : state) {
        cv::Mat dst;
        cv::resize(workingMat(), dst, cv::Size(1920, 1280), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_OpenCV_ResizeLanczos1920(benchmark::State& state) {
    ProcessCpu cpu(state);
    for (auto _ : state) {
        cv::Mat dst;
        cv::resize(workingMat(), dst, cv::Size(1920, 1280), 0, 0, cv::INTER_LANCZOS4);
        benchmark::DoNotOptimize(dst.data);
    }
}
#endif

BENCHMARK(BM_Decode_JPEG_Working)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Decode_JPEG_OIIO8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Decode_TIFF16_Working)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Decode_TIFF16_OIIO8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ModeConversion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Region1920_HighQuality)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Export_JPEG8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Export_TIFF16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#ifdef CRESTEL_HAVE_OPENCV
BENCHMARK(BM_OpenCV_Pow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenCV_ResizeArea1920)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenCV_ResizeLanczos1920)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#endif

// Console output plus a record of each benchmark's real time, for the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms, cpuAll;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                ms[r.benchmark_name()] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
                auto c = r.counters.find("all_cpu_ms");
                if (c != r.counters.end()) cpuAll[r.benchmark_name()] = double(c->second);
            }
        ConsoleReporter::ReportRuns(runs);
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
    auto ratio = [&](const char* name, const std::string& a, const std::string& b, double goal, const char* rel) {
        const std::string ka = a + "/min_time:2.000/real_time", kb = b + "/min_time:2.000/real_time";
        auto ia = reporter.ms.find(ka), ib = reporter.ms.find(kb);
        if (ia == reporter.ms.end() || ib == reporter.ms.end()) return;
        const double r = ia->second / ib->second;
        std::printf("%-42s %7.1f / %7.1f ms = %5.2fx (goal %s %.1fx: %-7s)", name, ia->second, ib->second, r, rel, goal,
                    r <= goal ? "met" : "NOT met");
        auto ca = reporter.cpuAll.find(ka), cb = reporter.cpuAll.find(kb);
        if (ca != reporter.cpuAll.end() && cb != reporter.cpuAll.end())
            std::printf("  all-thread CPU %7.1f / %7.1f ms = %5.2fx", ca->second, cb->second, ca->second / cb->second);
        std::printf("\n");
    };
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("\nFigures on %u hardware threads (load average %.1f), %d x %d pixels; real time, and the CPU time of\n"
                "all threads (what a busy machine cannot distort):\n",
                std::thread::hardware_concurrency(), load[0], kW, kH);
    ratio("decode JPEG / OpenImageIO 8-bit read", "BM_Decode_JPEG_Working", "BM_Decode_JPEG_OIIO8", 1.5, "<=");
    ratio("decode 16-bit TIFF / OpenImageIO 8-bit read", "BM_Decode_TIFF16_Working", "BM_Decode_TIFF16_OIIO8", 1.5, "<=");
    ratio("mode conversion / cv::pow", "BM_ModeConversion", "BM_OpenCV_Pow", 0.5, "<=");
    ratio("region to 1920 px / cv::resize area", "BM_Region1920_HighQuality", "BM_OpenCV_ResizeArea1920", 1.0, "<=");
    for (const char* e : {"BM_Export_JPEG8", "BM_Export_TIFF16"}) {
        auto it = reporter.ms.find(std::string(e) + "/min_time:2.000/real_time");
        if (it != reporter.ms.end()) std::printf("%-44s %8.1f ms\n", e + 3, it->second);
    }
    benchmark::Shutdown();
    return 0;
}
