// Engine benchmarks: the render path's own cost with pass-through effects (interactive drag on a 2 MP crop and the
// 24 MP full-size export) against one copy of the image, full-size images alive during an export, and the round
// trip of a render request through an idle image-processing queue.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/OVEffect.h"
#include "engine/OVGroup.h"
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"

using namespace ov;

namespace {

using Clock = std::chrono::steady_clock;

// Time spent inside effects, and the most memory in large (mapped) blocks seen while an effect ran.
std::atomic<int64_t> gEffectNanos{0};
std::atomic<size_t> gPeakMapped{0};

void notePeak() {
    const size_t mapped = mallinfo2().hblkhd;
    size_t seen = gPeakMapped.load();
    while (mapped > seen && !gPeakMapped.compare_exchange_weak(seen, mapped)) {}
}

// Copies its input (nothing when working in place): the cheapest effect a render can run.
template <class T>
class PassEffectBase : public OVEffectClass<T> {
public:
    bool hasChangedValues() override { return true; }
    void processImage(const OVImageRef& in, const OVImageRef& out, const OVImageRef& thumb,
                      OVPreprocessor* pre) override {
        const auto t0 = Clock::now();
        OVEffect::processImage(in, out, thumb, pre);
        notePeak();
        gEffectNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    }
};

class BenchPassEffect : public PassEffectBase<BenchPassEffect> {
public:
    static constexpr const char* kClassName = "BenchPassEffect";
    static constexpr OVParameterSpec kParameters[] = {OVParameterSpec::slider("level", "Level", 0, 1, 0)};
};

class BenchFinalEffect : public PassEffectBase<BenchFinalEffect> {
public:
    static constexpr const char* kClassName = "OVFinalEffect";
    static constexpr OVParameterSpec kParameters[] = {OVParameterSpec::slider("amount", "Amount", 0, 100, 100)};
    bool bypassOnDefaultParametersForCamData(const CamData&) override { return false; }
};

class BenchGroup : public OVGroupClass<BenchGroup> {
public:
    static constexpr const char* kClassName = "BenchGroup";
    static constexpr const char* kLabelKey = "Bench";
    std::vector<OVEffectPtr> defaultEffects() const override {
        return OVMakeEffects<BenchPassEffect, BenchPassEffect>();
    }
};

class BenchFinalGroup : public OVGroupClass<BenchFinalGroup> {
public:
    static constexpr const char* kClassName = "OVFinalGroup";
    static constexpr const char* kLabelKey = "Opacity";
    std::vector<OVEffectPtr> defaultEffects() const override { return OVMakeEffects<BenchFinalEffect>(); }
};

void registerBenchClasses() {
    OVRegisterGroupClass<BenchFinalGroup>();
    for (const std::string& name : OVDefaultLayerGroupClassNames())
        if (name != "OVFinalGroup") OVGroup::registerClass(name, [] { return std::make_shared<BenchGroup>(); });
}

OVImageRef makeSource(int width, int height) {
    auto img = std::make_shared<OVImage>();
    img->setGeometry(uint64_t(width), uint64_t(height), uint64_t(width) * 16);
    const size_t n = size_t(width) * size_t(height) * 4;
    auto data = OVAlignedAlloc<float>(n);
    for (size_t i = 0; i < n; ++i) data[i] = float(i % 251) / 250.0f;
    img->adoptData(std::move(data));
    return img;
}

struct Rig {
    OVLayerControllerPtr controller;
    OVImageRef source;
    Rig(int width, int height, int layers) {
        registerBenchClasses();
        controller = OVLayerController::create(nullptr);
        controller->setShouldPostNotifications(false);
        source = makeSource(width, height);
        controller->setImage(source);
        for (int i = 1; i < layers; ++i) controller->addLayerAboveLayer(controller->layers().back());
        controller->setProcessRect(OVRect(0, 0, width, height), OVSize{double(width), double(height)});
        settle();
    }
    static void settle() {
        for (int i = 0; i < 10; ++i) {
            imageProcessingQueue().drain();
            if (OVMainQueue::runUntilIdle() == 0) break;
        }
    }
};

// The best of some copies made where the render makes them, on the image-processing queue (its allocations
// behave differently from the main thread's).
double copySeconds(const OVImageRef& img, int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        runSynchronouslyOnImageProcessingQueue([&] {
            const auto t0 = Clock::now();
            OVImageRef c = img->copy();
            benchmark::DoNotOptimize(c->data());
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        });
    }
    return best;
}

// Per render: one image copy, the time inside effects, and the rest (the render path's own cost) in copies.
void reportOverhead(benchmark::State& state, double copy, double total, double inEffects) {
    const double n = double(state.iterations());
    state.counters["copy_ms"] = copy * 1e3;
    state.counters["effects_ms"] = inEffects / n * 1e3;
    state.counters["overhead_ms"] = (total - inEffects) / n * 1e3;
    state.counters["overhead_per_copy"] = (total - inEffects) / n / copy;
}

// One copy of a full image (allocation and pixels), the yardstick of the render figures.
void BM_ImageCopy(benchmark::State& state) {
    OVImageRef img = makeSource(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        OVImageRef c = img->copy();
        benchmark::DoNotOptimize(c->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img->bytesPerRow() * img->imageHeight()));
}
BENCHMARK(BM_ImageCopy)->Args({1732, 1155})->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();

// A drag of the opacity slider on a 2 MP crop: the layer re-runs its last effect and hands out its result.
void BM_PreviewDrag(benchmark::State& state) {
    Rig rig(1732, 1155, 1);
    const double copy = copySeconds(rig.source, 30);
    const OVParameterPtr amount = rig.controller->layers()[0]->groups().back()->parameters()[0];
    OVImageRef out;
    runSynchronouslyOnImageProcessingQueue([&] { rig.controller->getOutputImage(&out, nullptr); });
    double total = 0, inEffects = 0;
    int i = 0;
    for (auto _ : state) {
        amount->setValue(float(50 + (i++ % 2)));
        gEffectNanos = 0;
        const auto t0 = Clock::now();
        runSynchronouslyOnImageProcessingQueue([&] { rig.controller->getOutputImage(&out, nullptr); });
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        total += t;
        inEffects += double(gEffectNanos.load()) * 1e-9;
        state.SetIterationTime(t);
        OVMainQueue::runUntilIdle();
    }
    reportOverhead(state, copy, total, inEffects);
}
BENCHMARK(BM_PreviewDrag)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// The full-size export of one or two layers of pass-through effects on a 24 MP source.
void BM_Export(benchmark::State& state) {
    Rig rig(6000, 4000, int(state.range(0)));
    const double copy = copySeconds(rig.source, 6);
    const double imageBytes = double(rig.source->bytesPerRow() * rig.source->imageHeight());
    double total = 0, inEffects = 0, extraImages = 0;
    for (auto _ : state) {
        OVImageRef out;
        gEffectNanos = 0;
        const size_t base = mallinfo2().hblkhd;
        gPeakMapped = base;
        const auto t0 = Clock::now();
        OVError error;
        if (!rig.controller->getFullsizeOutputImage(&out, &error)) state.SkipWithError("export failed");
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        total += t;
        inEffects += double(gEffectNanos.load()) * 1e-9;
        extraImages = std::max(extraImages, double(gPeakMapped.load() - base) / imageBytes);
        state.SetIterationTime(t);
        out.reset();
        Rig::settle();
    }
    reportOverhead(state, copy, total, inEffects);
    state.counters["extra_full_images"] = extraImages;
}
BENCHMARK(BM_Export)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A request made on an idle queue, answered on the main queue (small image: the hop, not the pixels).
void BM_RequestRoundTrip(benchmark::State& state) {
    Rig rig(64, 48, 1);
    for (auto _ : state) {
        bool done = false;
        rig.controller->getOutputImages([&](OVImageRef, OVImageRef) { done = true; });
        OVMainQueue::runUntil([&] { return done; });
    }
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    OVLogSetQuiet(true);  // the export logs its progress
    OVMainQueue::setMainThreadToCurrent();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
