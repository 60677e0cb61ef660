// The six older effects (histogram equalisation, whites and blacks, grain, detail, micro structure, tonal map)
// on a 6000x3750 picture, each rendered from one image into another as the preview does, with a plain all-core
// image copy of the same picture as the yardstick, timed in the same iterations so that a busy machine slows both
// alike: "copies" is the effect's time over the copy's. "cpu_ms" is the processor time of all threads a run,
// which a busy machine inflates less than the wall time (a quiet 8-core machine needs about cpu_ms / 8).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "bench_support.h"
#include "effects/OVEffectsCatalogue.h"
#include "engine/CamData.h"
#include "engine/OVEffect.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"
#include "foundation/OVAlignedBuffer.h"

namespace {

using benchsupport::processSeconds;
using benchsupport::seconds;

using namespace ov;

constexpr int kWidth = 6000, kHeight = 3750;

// A picture-like ARGBFFFF image: smooth tonal gradients with colour and noise, values in [0, 1].
OVImageRef makePicture(int w, int h, unsigned seed) {
    auto img = std::make_shared<OVImage>();
    img->setGeometry(uint64_t(w), uint64_t(h), uint64_t(w) * 16);
    auto p = OVAlignedAlloc<float>(size_t(w) * size_t(h) * 4);
    tbb::parallel_for(tbb::blocked_range<int>(0, h), [&](const tbb::blocked_range<int>& rows) {
        std::minstd_rand rng(unsigned(rows.begin()) * 7919u ^ seed);
        for (int y = rows.begin(); y < rows.end(); ++y)
            for (int x = 0; x < w; ++x) {
                float* px = p.get() + (size_t(y) * size_t(w) + size_t(x)) * 4;
                const float base = 0.45f + 0.35f * std::sin(float(x) * 0.002f) * std::cos(float(y) * 0.003f);
                const float noise = 0.08f * (float(rng() % 1000) / 1000.0f - 0.5f);
                px[0] = 1.0f;
                px[1] = std::fmin(1.0f, std::fmax(0.0f, base * 1.1f + noise));
                px[2] = std::fmin(1.0f, std::fmax(0.0f, base + noise));
                px[3] = std::fmin(1.0f, std::fmax(0.0f, base * 0.7f + noise));
            }
    });
    img->adoptData(std::move(p));
    img->setCamData(OVNeutralCamData());
    return img;
}

struct Fixture {
    OVImageRef input = makePicture(kWidth, kHeight, 1);
    OVImageRef output = makePicture(kWidth, kHeight, 2);
    OVImageRef copyTarget = makePicture(kWidth, kHeight, 3);
    OVPreprocessor preprocessor;

    Fixture() {
        preprocessor.setImage(input, OVSize{kWidth, kHeight}, OVRect(0, 0, kWidth, kHeight), OVNeutralCamData());
    }
    // The yardstick: rows split over all cores, one memcpy a row.
    void copy() {
        const size_t row = size_t(kWidth) * 16;
        tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(kHeight)), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t y = r.begin(); y < r.end(); ++y)
                std::memcpy(reinterpret_cast<char*>(copyTarget->data()) + y * row,
                            reinterpret_cast<const char*>(input->data()) + y * row, row);
        });
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Times fn (the reported time) and the yardstick copy in every iteration.
void timeAgainstCopy(benchmark::State& state, const std::function<void()>& fn) {
    Fixture& f = fixture();
    fn();  // first touch of every page, outside the timing
    f.copy();
    double total = 0, copies = 0, cpu = 0;
    for (auto _ : state) {
        const double c0 = processSeconds();
        const double t = seconds(fn);
        cpu += processSeconds() - c0;
        total += t;
        state.SetIterationTime(t);
        copies += seconds([&] { f.copy(); });
    }
    state.counters["copies"] = total / copies;
    state.counters["copy_ms"] = 1e3 * copies / double(state.iterations());
    state.counters["cpu_ms"] = 1e3 * cpu / double(state.iterations());
}

void timeCopy(benchmark::State& state) {
    timeAgainstCopy(state, [] { fixture().copy(); });
}

void timeEffect(benchmark::State& state, const char* className, std::vector<std::pair<size_t, float>> values) {
    Fixture& f = fixture();
    OVRegisterEffectsCatalogue();
    OVEffectPtr effect = OVEffect::effectWithClassName(className);
    if (!effect) {
        state.SkipWithError("effect class not registered");
        return;
    }
    for (const auto& [i, v] : values) effect->parameters()[i]->setValue(v);
    timeAgainstCopy(state, [&] { effect->processImage(f.input, f.output, nullptr, &f.preprocessor); });
}

void registerAll() {
    const std::string size = "/" + std::to_string(kWidth) + "x" + std::to_string(kHeight);
    auto add = [&](const std::string& name, std::function<void(benchmark::State&)> fn) {
        benchmark::RegisterBenchmark((name + size).c_str(), fn)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    };
    add("ImageCopy", timeCopy);
    add("HistEq_amount50_regions8", [](benchmark::State& s) { timeEffect(s, "OVHistEqEffect", {{0, 50}, {1, 8}}); });
    add("WhitesBlacks_60_-40", [](benchmark::State& s) { timeEffect(s, "OVWhitesBlacksEffect", {{0, 60}, {1, -40}}); });
    add("Grain_amount50_size50", [](benchmark::State& s) { timeEffect(s, "OVGrainEffect", {{1, 50}}); });
    add("Grain_amount50_size100", [](benchmark::State& s) { timeEffect(s, "OVGrainEffect", {{1, 50}, {2, 100}}); });
    add("Detail_strengths50", [](benchmark::State& s) {
        timeEffect(s, "OVDetailEffect", {{0, 50}, {3, 50}, {6, 50}});
    });
    add("TonalContrast_midtones50", [](benchmark::State& s) { timeEffect(s, "OVTonalContrastEffect", {{1, 50}}); });
    add("TonalMap_overall50_highlights30_shadows30", [](benchmark::State& s) {
        timeEffect(s, "OVTonalMapEffect", {{1, 50}, {2, 20}, {4, 30}, {7, 30}});
    });
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("machine", "8-core AMD EPYC (KVM), 32 MiB L3, x86-64-v2 build");
    benchmark::AddCustomContext("hardware_threads", std::to_string(std::thread::hardware_concurrency()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
