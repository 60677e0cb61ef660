// Benchmarks of the pro-contrast, structure, details, micro-sharpness and vignette effects on their own, with the
// values the render tool's stress setting uses: one render at the 2 MP preview size into a separate output (as the
// preview chains run them) and in place (as the export runs them), and at 22.5 MP in place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "effects/EffectSupport.h"
#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEffect.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVQueue.h"

using namespace ov;

namespace {

using benchsupport::QuietStdout;

struct EffectCase {
    const char* className;
    std::vector<std::pair<size_t, float>> values;
};

const EffectCase kCases[] = {
    {"OVSmartContrastEffect", {{1, 40}, {4, 40}, {7, 40}}},
    {"OVTonalContrastGlobalEffect", {{1, 50}, {2, 50}, {3, 50}, {7, 50}, {8, 50}, {9, 50}}},
    {"OVDetailsEffect", {{1, 40}, {2, 30}, {3, 20}, {5, 20}, {9, 20}}},
    {"OVSharpenEffect", {{0, 50}}},
    {"OVVignetteEffect", {{0, -50}, {4, 30}}},
};

// A smooth picture with fine texture, A = 1.
OVImageRef makePicture(size_t w, size_t h) {
    auto img = std::make_shared<OVImage>();
    img->setGeometry(w, h, w * 16);
    auto data = OVAlignedAlloc<float>(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const float v = 0.5f + 0.35f * std::sin(float(x) * 0.004f) * std::cos(float(y) * 0.005f) +
                            0.05f * std::sin(float(x) * 0.9f + float(y) * 0.7f);
            float* p = data.get() + (y * w + x) * 4;
            p[0] = 1.0f;
            for (int c = 1; c < 4; ++c) p[c] = v * (0.8f + 0.1f * float(c));
        }
    img->adoptData(std::move(data));
    img->setCamData(OVNeutralCamData());
    return img;
}

// inPlace: as the export runs effects; otherwise into a separate output, as the preview chains do.
void renderEffect(benchmark::State& state, const EffectCase& c, size_t w, size_t h, bool inPlace) {
    OVRegisterEffectsCatalogue();
    OVEffectPtr effect = OVEffect::effectWithClassName(c.className);
    if (!effect) {
        state.SkipWithError("effect class not registered");
        return;
    }
    for (const auto& [i, v] : c.values) effect->parameters()[i]->setValue(v);
    const OVImageRef source = makePicture(w, h);
    OVImageRef img = source->copy();
    const OVImageRef out = inPlace ? img : source->copy();
    OVPreprocessor pre;
    pre.setImage(source, OVSize{double(w), double(h)}, OVRect(0, 0, double(w), double(h)), OVNeutralCamData());
    {
        const QuietStdout quiet;
        for (auto _ : state) {
            runSynchronouslyOnImageProcessingQueue([&] { effect->processImage(img, out, nullptr, &pre); });
            benchmark::DoNotOptimize(out->data());
        }
    }
    state.counters["MP/s"] = benchmark::Counter(double(w * h) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void registerAll() {
    struct Size {
        const char* label;
        size_t w, h;
        bool inPlace;
    };
    const Size sizes[] = {{"2MP", 1788, 1118, false},
                          {"2MP/in_place", 1788, 1118, true},
                          {"22.5MP/in_place", 6000, 3750, true}};
    for (const EffectCase& c : kCases)
        for (const Size& size : sizes) {
            const std::string name = std::string(c.className) + "/" + size.label;
            benchmark::RegisterBenchmark(
                name.c_str(), [&c, size](benchmark::State& s) { renderEffect(s, c, size.w, size.h, size.inPlace); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.5);
        }
}

}  // namespace

int main(int argc, char** argv) {
    // BAND_ROWS=n runs the banded stages in bands of n rows (to compare band sizes; unset: the usual choice).
    if (const char* r = std::getenv("BAND_ROWS")) ov::fx::bandRowsOverride = size_t(std::atoi(r));
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("threads", std::to_string(std::thread::hardware_concurrency()));
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
