// Tone, colour, white-balance and opacity effects on a 22.5-megapixel image, in place as the full-size render runs
// them, beside one plain copy of the image (the cost of a memory pass), the whole default layer's full-size
// render with every group changed, and each effect as a slider move runs it on the 2-megapixel preview: the
// preview image into a second image, then the 500 x 312 thumbnail likewise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <tbb/parallel_for.h>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEffect.h"
#include "engine/OVEngineSupport.h"
#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVMask.h"
#include "engine/OVPreprocessor.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"

using namespace ov;

namespace {

// An image takes 5808 x 3874 x 16 = 360,003,072 bytes, and the shared picture below holds two of
// that size.
constexpr int kWidth = 5808, kHeight = 3874;  // 22.5 MP

// The pixels follow from x, y and the channel number alone, so two runs see the same picture.
// Colour values stay between 0.01 and 0.99 (0.5 plus or minus 0.45 for the waves and 0.04 for the
// ripple), and the alpha in front is 1. Pixel (0, 0) comes out as 0.5 in the three colours, since
// both sines are 0 there.
OVImageRef makePicture(int width, int height) {
    auto img = std::make_shared<OVImage>();
    img->setGeometry(uint64_t(width), uint64_t(height), uint64_t(width) * 16);
    auto data = OVAlignedAlloc<float>(size_t(width) * size_t(height) * 4);
    float* d = data.get();
    // A task writes just the rows it was given, so the parallel fill needs no lock.
    tbb::parallel_for(0, height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            float* p = d + (size_t(y) * size_t(width) + size_t(x)) * 4;
            p[0] = 1.0f;
            for (int c = 1; c < 4; ++c)
                p[c] = float(0.5 + 0.45 * std::sin(x / (300.0 + 40 * c)) * std::cos(y / (210.0 - 30 * c)) +
                             0.04 * std::sin(x * 0.7 + y * 1.3 * c));
        }
    });
    // The filling is done through a raw pointer into this buffer, so ownership passes to the image
    // after the last write.
    img->adoptData(std::move(data));
    img->setCamData(OVNeutralCamData());
    return img;
}

// Members are initialised in the order they stand, so source must stay above work, which copies
// it. The effect benchmarks write into work; the copy benchmark and the layer render start from
// source.
struct Picture {
    OVImageRef source = makePicture(kWidth, kHeight);
    OVImageRef work = OVEngineCopyImage(source);
    OVPreprocessor pre;
    Picture() {
        pre.setImage(source, OVSize{double(kWidth), double(kHeight)}, OVRect(0, 0, kWidth, kHeight),
                     OVNeutralCamData());
        // One byte a pixel, running 0 to 250 and over again. As 5808 leaves 35 when divided by
        // 251, row 1 begins at 35 and row 2 at 70, so the mask varies down the columns as well as
        // along the rows.
        auto mask = OVMask::initWithSize(OVSize{double(kWidth), double(kHeight)});
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 251);
        mask->setArchivedData(bytes);
        pre.setMask(mask);
    }
};

// Built at the first call and kept until the program ends. The callers fetch it before their timed
// loop, so making the images is not in the figures, and a run filtered to the preview cases does
// not build it.
Picture& picture() {
    static Picture p;
    return p;
}

// The preview chain's pair of images: a 1788 x 1118 preview of the whole picture and its 500 x 312 thumbnail,
// each processed out of place into an image of its own, as a slider move renders them.
struct Preview {
    // 1788 x 1118 is 1,998,984 pixels. Declarators are initialised from left to right, which lets
    // out copy the source made just before it.
    OVImageRef source = makePicture(1788, 1118), out = OVEngineCopyImage(source);
    // The thumbnail is computed at its own size and not scaled down: it repeats the top left 500 x
    // 312 pixels of the preview.
    OVImageRef thumb = makePicture(500, 312), thumbOut = OVEngineCopyImage(thumb);
    OVPreprocessor pre, thumbPre;
    Preview() {
        // Each preprocessor is set up with the size of one image, and must go with that image when
        // an effect runs.
        pre.setImage(source, OVSize{1788, 1118}, OVRect(0, 0, 1788, 1118), OVNeutralCamData());
        thumbPre.setImage(thumb, OVSize{500, 312}, OVRect(0, 0, 500, 312), OVNeutralCamData());
    }
};

Preview& preview() {
    static Preview p;
    return p;
}

// Two instances of the effect run side by side: e sees the preview and twin the thumbnail, so
// neither meets a change of size between iterations. The catalogue is registered first because the
// effects are looked up by class name.
void BM_PreviewEffect(benchmark::State& state, const char* className, float slider) {
    OVRegisterEffectsCatalogue();
    Preview& p = preview();
    OVEffectPtr e = OVEffect::effectWithClassName(className), twin = OVEffect::effectWithClassName(className);
    // Every slider whose default is its minimum or its middle takes the value (pro contrast's three Contrast
    // sliders; its Offsets stay), so that each effect does its full work.
    for (const OVEffectPtr& effect : {e, twin})
        for (const OVParameterPtr& param : effect->parameters())
            if (param->maxValue() > param->minValue() &&
                (param->defaultValue() == param->minValue() || param->minValue() < 0))
                param->setValue(slider);
    // One iteration is the preview and the thumbnail together, 1,998,984 + 156,000 pixels, so the
    // thumbnail is about 7% of the pixels. The results go to separate images, and so the next
    // iteration starts from the same input.
    for (auto _ : state) {
        e->processImage(p.source, p.out, p.thumb, &p.pre);
        twin->processImage(p.thumb, p.thumbOut, p.thumb, &p.thumbPre);
    }
}

void BM_CopyImage(benchmark::State& state) {
    Picture& p = picture();
    // 92,928 bytes a row x 3874 rows, about 360 MB.
    const size_t bytes = size_t(p.source->bytesPerRow() * p.source->imageHeight());
    for (auto _ : state) {
        // A block of rows is copied with one memcpy, which relies on rows lying back to back and
        // on work having the row length of source.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(kHeight)), [&](const tbb::blocked_range<size_t>& r) {
            const size_t row = size_t(p.source->bytesPerRow());
            std::memcpy(reinterpret_cast<char*>(p.work->data()) + r.begin() * row,
                        reinterpret_cast<const char*>(p.source->data()) + r.begin() * row, r.size() * row);
        });
        benchmark::DoNotOptimize(p.work->data());
    }
    // Counts the bytes copied once; the memory traffic is a read and a write of that amount.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Effect(benchmark::State& state, const char* className, float slider) {
    OVRegisterEffectsCatalogue();
    Picture& p = picture();
    OVEffectPtr e = OVEffect::effectWithClassName(className);
    // Sets the first parameter and leaves the others at their defaults, so the effect must have at
    // least one.
    e->parameters()[0]->setValue(slider);
    // Input and output are the same image, so an iteration works on the result of the one before,
    // and the next benchmark takes work as this one leaves it.
    for (auto _ : state) e->processImage(p.work, p.work, nullptr, &p.pre);
}

// The default layer's full-size render: every group with a changed value, in place on one copy of the input.
void BM_DefaultLayerExport(benchmark::State& state) {
    OVRegisterEffectsCatalogue();
    Picture& p = picture();
    const OVSize size{double(kWidth), double(kHeight)};
    OVLayerPtr layer = OVLayer::bexleyLayer();
    layer->configureWithSize(size);
    layer->prepareForCamData(OVNeutralCamData());
    // A layer may come without a mask, hence the test.
    if (auto mask = layer->mask()) mask->setFirstLayerMode(true);
    int changed = 0;
    for (const OVGroupPtr& g : layer->groups())
        for (const OVEffectPtr& e : g->effects())
            for (const OVParameterPtr& param : e->parameters())
                if (param->maxValue() > param->minValue() && param->identifier() != "OVFinalEffect_amount") {
                    // Moves the slider 0.3 of the way from its default to its maximum: with a
                    // range of -100 to 100 and a default of 0 it becomes 30. A default that is
                    // already the maximum stays put.
                    param->setValue(param->defaultValue() + 0.3f * (param->maxValue() - param->defaultValue()));
                    ++changed;
                    // One parameter an effect is enough, so the counter goes up by at most one for
                    // an effect.
                    break;
                }
    for (auto _ : state) {
        // The input is set again inside the timed loop, so this render starts from the source and
        // not from its last result, and the cost of setting it counts.
        layer->setInputImage(p.source, size, OVRect(0, 0, size.width, size.height));
        OVImageRef out = layer->processImageNoCache();
        benchmark::DoNotOptimize(out);
    }
    state.counters["changed effects"] = changed;
}

}  // namespace

// The work is spread over threads, so wall time is the main figure and the processor time is taken
// for the whole process; the calling thread's own time would miss the other threads. The iteration
// count is fixed, which spares the library's trial runs on an image this large.
BENCHMARK(BM_CopyImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, Exposure, "OVExposureEffect", 40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, Contrast, "OVContrastEffect", 40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
// The same class is registered under two labels, here with -60 and below with 60, so the two
// directions of the slider get a line each.
BENCHMARK_CAPTURE(BM_Effect, HighlightsDarken, "OVHighlightsEffect", -60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, HighlightsBrighten, "OVHighlightsEffect", 60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, ShadowsLift, "OVShadowsEffect", 60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, ShadowsDeepen, "OVShadowsEffect", -60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
// With the slider at 0 this gives what a call costs when no change is asked for.
BENCHMARK_CAPTURE(BM_Effect, ShadowsAtZero, "OVShadowsEffect", 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, VibranceS, "OVVibranceEffectS", 40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, Saturation, "OVSaturationEffect", 40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, WhiteBalance, "OVWhiteBalanceEffect", 40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, Opacity, "OVFinalEffect", 70)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Effect, Hue, "OVHueEffect", 40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Effect, Vibrance, "OVVibranceEffect", 40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);
// These passes are short, so a minimum time replaces the fixed count: at 10 ms a pass, 0.3 s takes
// about 30 passes. The library repeats the whole function while it looks for the count, and the
// images survive that because they are static. The semicolon comes from the place of use.
#define PREVIEW_EFFECT(name, cls, v)                  \
    BENCHMARK_CAPTURE(BM_PreviewEffect, name, cls, v) \
        ->Unit(benchmark::kMillisecond)               \
        ->UseRealTime()                               \
        ->MeasureProcessCPUTime()                     \
        ->MinTime(0.3)
PREVIEW_EFFECT(WhiteBalance, "OVWhiteBalanceEffect", 21);
PREVIEW_EFFECT(Exposure, "OVExposureEffect", 16);
PREVIEW_EFFECT(Contrast, "OVContrastEffect", 20);
PREVIEW_EFFECT(HighlightsDarken, "OVHighlightsEffect", -30);
PREVIEW_EFFECT(HighlightsBrighten, "OVHighlightsEffect", 60);
PREVIEW_EFFECT(ShadowsLift, "OVShadowsEffect", 30);
PREVIEW_EFFECT(ShadowsDeepen, "OVShadowsEffect", -60);
PREVIEW_EFFECT(VibranceS, "OVVibranceEffectS", 25);
PREVIEW_EFFECT(Saturation, "OVSaturationEffect", 10);
PREVIEW_EFFECT(ProContrast, "OVSmartContrastEffect", 40);
BENCHMARK(BM_DefaultLayerExport)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

// Written out in place of the library's own main so that the log is quiet and the machine line
// printed before the first benchmark runs.
int main(int argc, char** argv) {
    OVLogSetQuiet(true);
    std::printf("machine: %u hardware threads; image %d x %d ARGBFFFF (%.0f MB)\n", std::thread::hardware_concurrency(),
                kWidth, kHeight, double(kWidth) * kHeight * 16 / 1e6);
    // Reads the library's options, such as the filter, and takes them out of argv, so it must come
    // before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
