// Speed of the right-hand panels on a 24-megapixel picture (6000 x 4000): switching the active layer and applying
// a preset until the panels are refreshed and painted (target: within 50 ms); a brush stroke at 60 events a second
// with the layers panel showing the mask thumbnail (target: every main-thread update under 4 ms); the presets
// browser with 500 presets in 20 groups opened and scrolled (target: no frame over 16 ms). Each figure is printed
// as a mean by the benchmark and as its worst case in the "max_ms" counter.
// The engine's headers come before Qt's (Qt's "emit" keyword breaks the thread library's headers).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include "bench_support.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "engine/OVPresetGroup.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVPresetsAdjustController.h"
#include "panels/layers/OVLayerTableCellView.h"
#include "panels/layers/OVLayersViewController.h"
#include "panels/presets/OVPresetsController.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVQtMainQueue.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// The sample photograph enlarged to 6000 x 4000 in a layer controller with two layers, the bottom one active, as an opened photograph.
struct Document {
    OVLayerControllerPtr controller;
    OVLayerCoordinatorPtr coordinator;
    Document() {
        OVRegisterEffectsCatalogue();
        OVRegisterEngineArchive();
        controller = OVLayerController::create();
        static const OVImageRef photograph =
            benchsupport::enlarged(OVImage::imageWithURL(CRESTEL_SAMPLES_DIR "/kite-em1.jpg"), 6000, 4000);
        controller->setImage(photograph);
        imageProcessingQueue().drain();
        controller->addLayerAboveLayer(controller->layers().back());
        coordinator = OVLayerCoordinator::sharedCoordinator();
        coordinator->reset();
        coordinator->setUndoManagerProvider([u = controller->undoManager()] { return u; });
        coordinator->activateLayer(controller->layers().front());
        controller->undoManager()->removeAllActions();
    }
    ~Document() {
        coordinator->reset();
        coordinator->setUndoManagerProvider({});
    }
};

// Everything the event loop has for the main thread now, then a paint of the widget as the window would do.
void refreshAndPaint(QWidget& widget, QImage& target) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    OVMainQueue::runUntilIdle();
    QPainter painter(&target);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

// The document with the right-hand pane showing its Adjust tab, painted once.
struct AdjustPane : Document {
    OVPresetsAdjustController pane;
    QImage target{QSize(290, 820), QImage::Format_ARGB32_Premultiplied};
    AdjustPane() {
        pane.resize(target.size());
        pane.show();
        pane.setLayerController(controller);
        pane.switchChanged(false);
        refreshAndPaint(pane, target);
    }
};

void BM_SwitchActiveLayer(benchmark::State& state) {
    AdjustPane doc;
    OVPresetsAdjustController& pane = doc.pane;
    QImage& target = doc.target;
    const auto layers = doc.controller->layers();
    double worst = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        doc.coordinator->activateLayer(layers[size_t(++i % 2)]);
        refreshAndPaint(pane, target);
        worst = std::max(worst, ms(t));
    }
    state.counters["max_ms"] = worst;
}
BENCHMARK(BM_SwitchActiveLayer)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ApplyPreset(benchmark::State& state) {
    AdjustPane doc;
    OVPresetsAdjustController& pane = doc.pane;
    QImage& target = doc.target;
    OVPresetPtr presets[2];
    for (int k = 0; k < 2; ++k) {
        presets[k] = OVPreset::initWithPath("/nonexistent/Bench " + std::to_string(k));
        OVPresetParameters params;
        auto exposure = OVParameter::parameterWithName("Exposure", -100, 100, 0, "OVExposureEffect_Exposure");
        exposure->setValue(k ? 20.0f : -15.0f);
        params["OVToneGroup"]["OVExposureEffect_Exposure"] = exposure;
        presets[k]->setParameters(&params);
    }
    const OVLayerPtr layer = doc.controller->layers().front();
    double worst = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        doc.coordinator->setPreset(presets[++i % 2], layer);
        refreshAndPaint(pane, target);
        worst = std::max(worst, ms(t));
    }
    state.counters["max_ms"] = worst;
}
BENCHMARK(BM_ApplyPreset)->Unit(benchmark::kMillisecond)->Iterations(40);

// One second of a stroke at 60 events a second: each frame the mask takes one pointer event and the main thread
// handles what has arrived (the mask notifications, the thumbnail made on the processing queue). The figure is
// the longest single pass of the main thread's event handling.
void BM_StrokeThumbnailUpdates(benchmark::State& state) {
    Document doc;
    OVLayersViewController panel;
    panel.resize(290, 300);
    panel.show();
    panel.setLayerController(doc.controller);
    const OVLayerPtr layer = doc.controller->layers().front();
    const auto mask = layer->mask();
    QCoreApplication::processEvents();
    double worst = 0;
    int64_t updates = 0;
    for (auto _ : state) {
        mask->beginGrouping();
        for (int e = 0; e < 60; ++e) {
            const auto frameEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(16667);
            mask->updateAtRelativePoint(OVPoint{0.1 + 0.8 * e / 60.0, 0.3 + 0.4 * (e % 7) / 7.0}, 0.15, 1.0);
            while (std::chrono::steady_clock::now() < frameEnd) {
                QElapsedTimer t;
                t.start();
                QCoreApplication::processEvents();
                OVMainQueue::runUntilIdle();
                worst = std::max(worst, ms(t));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        mask->endGrouping();
        imageProcessingQueue().drain();
    }
    for (int64_t row = 0; row < panel.tableView()->numberOfRows(); ++row)
        if (auto* view = qobject_cast<OVLayerTableRowView*>(panel.tableView()->viewAtRow(row, false)))
            if (view->cell()) updates += view->cell()->thumbnailUpdates();
    state.counters["max_ms"] = worst;
    state.counters["thumbnails"] = double(updates);
}
BENCHMARK(BM_StrokeThumbnailUpdates)->Unit(benchmark::kMillisecond)->Iterations(2);

// 500 presets in 20 built-in groups.
struct PresetStore {
    fs::path root;
    std::unique_ptr<OVUserDefaults> defaults;
    OVPresetManagerPtr manager;
    PresetStore() {
        OVRegisterEffectsCatalogue();
        char templ[] = "/tmp/crestel-bench-panels-XXXXXX";
        root = mkdtemp(templ);
        defaults = std::make_unique<OVUserDefaults>(root / "defaults.plist");
        OVSetPresetUserDefaults(defaults.get());
        for (int g = 0; g < 20; ++g) {
            const fs::path folder = root / "builtin" / ("Group " + std::to_string(g));
            fs::create_directories(folder);
            auto group = OVPresetGroup::initWithPath(folder.string());
            for (int i = 0; i < 25; ++i) {
                OVPresetParameters params;
                auto exposure = OVParameter::parameterWithName("Exposure", -100, 100, 0, "OVExposureEffect_Exposure");
                exposure->setValue(float(i) - 12.0f);
                params["OVToneGroup"]["OVExposureEffect_Exposure"] = exposure;
                group->createPresetWithName("Preset " + std::to_string(i), &params);
            }
        }
        manager = OVPresetManager::managerWithFolders((root / "builtin").string(), (root / "custom").string());
    }
    ~PresetStore() {
        OVSetPresetUserDefaults(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_PresetsBrowserOpen(benchmark::State& state) {
    PresetStore store;
    QImage target(QSize(290, 820), QImage::Format_ARGB32_Premultiplied);
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        OVPresetsController browser(nullptr, store.manager);
        browser.resize(290, 820);
        browser.show();
        refreshAndPaint(browser, target);
        worst = std::max(worst, ms(t));
    }
    state.counters["max_ms"] = worst;
}
BENCHMARK(BM_PresetsBrowserOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

// Scrolling the whole list down and up again, 40 points a frame; each frame is the scroll and its paint.
void BM_PresetsBrowserScrollFrame(benchmark::State& state) {
    PresetStore store;
    OVPresetsController browser(nullptr, store.manager);
    browser.resize(290, 820);
    browser.show();
    QImage target(browser.size(), QImage::Format_ARGB32_Premultiplied);
    refreshAndPaint(browser, target);
    QScrollBar* bar = browser.outlineView()->verticalScrollBar();
    double worst = 0;
    int direction = 1;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        int next = bar->value() + direction * 40;
        if (next > bar->maximum() || next < 0) {
            direction = -direction;
            next = std::clamp(next, 0, bar->maximum());
        }
        bar->setValue(next);
        refreshAndPaint(browser, target);
        worst = std::max(worst, ms(t));
    }
    state.counters["max_ms"] = worst;
    state.counters["scroll_range"] = bar->maximum();
}
BENCHMARK(BM_PresetsBrowserScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("CRESTEL_RESOURCES_DIR")) setenv("CRESTEL_RESOURCES_DIR", CRESTEL_RESOURCES_DIR, 1);
    QApplication app(argc, argv);
    OVInstallQtMainQueue();
    OVApplyInterfaceStyle(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
