// The image area's speed, driven offscreen with synthetic events: a 24 MP photograph (the sample enlarged to
// 6000 x 4000) in a 1920 x 1200 window at 1x, the default layer with several groups on. Prints
//   - a pan step's repaint once its tiles are cached (the event and the synchronous repaint of the window),
//   - a zoom step's new region preview (from the wheel event to the preview on the screen, and after the 0.2 s
//     the canvas waits before it asks),
//   - a slider move's state answer on the screen (from the value change; the engine's share up to its answer),
//   - tile drawing while a full-size export runs, against tile drawing on an idle engine,
//   - the tile cache's bound and what it holds before and after the document closes.
// The engine's headers come before Qt's (Qt's "emit" keyword breaks the thread library's headers).
#include "bench_support.h"
#include "effects/OVEffectsCatalogue.h"
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "filters/cpu.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVQueue.h"
#include "vimage/geometry.h"

#include <sys/utsname.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "panels/canvas/OVCanvasTiles.h"
#include "panels/canvas/OVImageConversion.h"
#include "panels/canvas/OVPreviewController.h"
#include "services/OVQtMainQueue.h"

using namespace ov;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double median() {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double max() { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// Runs the event loop until pred() holds or the timeout passes.
bool spinUntil(const std::function<bool()>& pred, double timeoutMs) {
    const auto t0 = Clock::now();
    while (!pred()) {
        if (msSince(t0) > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void spinFor(double ms) {
    const auto t0 = Clock::now();
    while (msSince(t0) < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void send(QWidget* w, QEvent* e) { QApplication::sendEvent(w, e); }

// The layer controller behind a recording wrapper: when the latest region was asked for, when its crop was made
// on the image-processing queue, and when the render answered.
struct TimedEngine : OVPreviewEngine {
    std::shared_ptr<OVPreviewEngine> inner;
    Clock::time_point regionAsked, cropMade, answered;
    OVImageRef image() const override { return inner->image(); }
    int32_t orientation() const override { return inner->orientation(); }
    void getOutputImages(RenderCallback callback) override {
        inner->getOutputImages([this, callback = std::move(callback)](OVImageRef image, OVImageRef thumbnail) {
            answered = Clock::now();
            callback(image, thumbnail);
        });
    }
    void setProcessRect(OVRect rect, OVSize size) override {
        inner->setProcessRect(rect, size);
        if (rect.isEmpty()) return;
        regionAsked = Clock::now();
        imageProcessingQueue().async([this] { cropMade = Clock::now(); });
    }
    OVImageRef previewTileForRect(OVRect rect, OVSize size) override { return inner->previewTileForRect(rect, size); }
    OVImageRef originalCutImage() override { return inner->originalCutImage(); }
    const OVObject* notificationSender() const override { return inner->notificationSender(); }
    std::shared_ptr<OVLayerController> layerController() const override { return inner->layerController(); }
};

double between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    OVConfigureAllocator();
    simd_detect();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    OVInstallQtMainQueue();
    OVRegisterEffectsCatalogue();

    utsname u{};
    uname(&u);
    std::printf("bench_canvas on %s (%u threads), Qt offscreen at 1x\n", u.machine,
                std::thread::hardware_concurrency());

    const OVImageRef sample = OVImage::imageWithURL(CRESTEL_SAMPLES_DIR "/kite-em1.jpg");
    if (!sample || !sample->data()) {
        std::fprintf(stderr, "bench_canvas: cannot open the sample\n");
        return 1;
    }
    const OVImageRef source = benchsupport::enlarged(sample, 6000, 4000);
    OVLayerControllerPtr controller = OVLayerController::create(nullptr);
    controller->setImage(source);
    const OVLayerPtr layer = controller->layers().front();
    // A realistic chain: white balance, tone, highlights and shadows, colour and detail groups switched on.
    const std::pair<const char*, float> settings[] = {
        {"OVWhiteBalanceEffect_Temperature", 10}, {"OVExposureEffect_Exposure", 15}, {"OVContrastEffect_contrast", 20},
        {"OVHighlightsEffect_highlights", -30},   {"OVShadowsEffect_shadows", 30},   {"OVVibranceEffectS_Vibrance", 25},
        {"OVSharpenEffect_Amount", 40},           {"OVVignetteEffect_Amount", -30},
    };
    for (const auto& [identifier, value] : settings)
        if (OVParameterPtr p = benchsupport::findParameter(layer, identifier)) p->setValue(value);
    const OVParameterPtr exposure = benchsupport::findParameter(layer, "OVExposureEffect_Exposure");

    OVPreviewController preview;
    QWidget window;
    window.resize(1920, 1200);
    preview.view()->setParent(&window);
    preview.view()->setGeometry(window.rect());
    window.show();
    OVImageView* canvas = preview.mainImageView();
    canvas->setPointerSource(
        [canvas] { return canvas->mapToGlobal(QPoint(canvas->width() / 2, canvas->height() / 2)); });
    int accepted = 0;
    Clock::time_point lastPaint;
    bool pendingPaint = false;
    int shownPreviews = 0;
    QObject::connect(canvas, &OVImageView::previewAccepted, [&] {
        ++accepted;
        pendingPaint = true;
    });
    QObject::connect(canvas, &OVImageView::didPaint, [&] {
        if (!pendingPaint) return;
        pendingPaint = false;
        lastPaint = Clock::now();
        ++shownPreviews;
    });
    std::atomic<int> generated{0};
    Clock::time_point engineAnswered;
    OVNotificationCenter::defaultCenter().addObserver(OVLayerControllerDidGenerateImagesNotification, controller.get(),
                                                      [&](const OVNotification&) {
                                                          engineAnswered = Clock::now();
                                                          ++generated;
                                                      });

    auto engine = std::make_shared<TimedEngine>();
    engine->inner = OVPreviewEngineForLayerController(controller);
    const auto t0 = Clock::now();
    preview.setPreviewEngine(engine);
    controller->setNeedsDisplay();
    OVTileLoader& loader = OVTileLoader::shared();
    const auto idle = [&] { return loader.pendingCount() == 0 && loader.inFlightCount() == 0; };
    spinUntil([&] { return shownPreviews >= 2 && idle(); }, 60000);
    spinFor(400);
    std::printf("opened: first processed preview on the screen %.0f ms after the document was handed over\n",
                msSince(t0));

    // --- Pan steps over cached tiles --------------------------------------------------------------------------
    const QPointF centre(canvas->width() / 2.0, canvas->height() / 2.0);
    const auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, canvas->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        send(canvas, &e);
    };
    // At 50 % the tiles of a level are drawn pixel for pixel; at 62 % they are scaled to the screen first.
    for (const int percent : {50, 62}) {
        preview.setZoom(percent);
        spinUntil(idle, 30000);
        spinFor(500);
        spinUntil(idle, 30000);
        QPointF pos = centre;
        mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton);
        // One slow round to let the tiles of the range arrive, then the timed rounds over cached tiles.
        Stats pan;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 40; ++i) {
                pos += QPointF(i < 20 ? 6 : -6, i < 20 ? 3 : -3);
                const auto t = Clock::now();
                mouse(QEvent::MouseMove, pos, Qt::LeftButton);
                window.repaint();
                if (round > 0) pan.add(msSince(t));
                if (round == 0) spinUntil(idle, 5000);
            }
        }
        mouse(QEvent::MouseButtonRelease, pos, Qt::NoButton);
        std::printf(
            "pan step over cached tiles at %d %% (event + repaint of the 1920x1200 window): median %.1f ms, max "
            "%.1f ms (%zu steps; budget 8 ms)\n",
            percent, pan.median(), pan.max(), pan.v.size());
        spinUntil([&] { return idle(); }, 30000);
        spinFor(600);
    }

    // --- Zoom steps: the new region's preview --------------------------------------------------------------------
    Stats zoomTotal, zoomAfterWait, zoomCrop, zoomRender, zoomScreen;
    for (int i = 0; i < 8; ++i) {
        const int before = shownPreviews;
        const QPointF at = centre;
        QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, i % 2 ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const auto t = Clock::now();
        send(canvas, &wheel);
        if (!spinUntil([&] { return shownPreviews > before; }, 10000)) continue;
        const double total = std::chrono::duration<double, std::milli>(lastPaint - t).count();
        zoomTotal.add(total);
        zoomAfterWait.add(between(engine->regionAsked, lastPaint));
        zoomCrop.add(between(engine->regionAsked, engine->cropMade));
        zoomRender.add(between(engine->cropMade, engine->answered));
        zoomScreen.add(between(engine->answered, lastPaint));
        spinUntil(idle, 20000);
        spinFor(300);
    }
    std::printf(
        "zoom step to its region preview on the screen: median %.0f ms, max %.0f ms from the wheel event; from the "
        "request the canvas makes 0.2 s later median %.0f ms, max %.0f ms (budget 150 ms): the crop %.0f ms, the "
        "render %.0f ms, onto the screen %.0f ms (medians)\n",
        zoomTotal.median(), zoomTotal.max(), zoomAfterWait.median(), zoomAfterWait.max(), zoomCrop.median(),
        zoomRender.median(), zoomScreen.median());

    // What the canvas itself spends on a region preview: turning the engine's image into a drawable one, and
    // repainting the window with it.
    Stats convert, repaint;
    if (const OVImageRef shown = canvas->previewImage()) {
        for (int i = 0; i < 7; ++i) {
            auto t = Clock::now();
            const QImage picture = OVQImageFromImage(*shown);
            convert.add(msSince(t));
            t = Clock::now();
            window.repaint();
            repaint.add(msSince(t));
        }
        std::printf(
            "the canvas's own share: %llux%llu preview converted in %.1f ms, window repainted with it in "
            "%.1f ms (medians)\n",
            (unsigned long long)shown->imageWidth(), (unsigned long long)shown->imageHeight(), convert.median(),
            repaint.median());
    }

    // --- Slider moves: the state answer on the screen ------------------------------------------------------------
    Stats slider, engineShare;
    for (int i = 0; i < 16 && exposure; ++i) {
        const int before = shownPreviews;
        const int generatedBefore = generated.load();
        const auto t = Clock::now();
        exposure->setValue(float(15 + (i % 2 ? 3 : -3) * (1 + i / 2)));
        if (!spinUntil([&] { return shownPreviews > before; }, 10000)) continue;
        if (generated.load() > generatedBefore) engineShare.add(between(t, engineAnswered));
        slider.add(std::chrono::duration<double, std::milli>(lastPaint - t).count());
        spinFor(100);
    }
    std::printf(
        "slider move to its state answer on the screen: median %.0f ms, max %.0f ms (budget 60 ms); the "
        "engine's answer median %.0f ms, max %.0f ms\n",
        slider.median(), slider.max(), engineShare.median(), engineShare.max());

    // --- Tiles while a full-size export runs ----------------------------------------------------------------------
    std::mutex timingMutex;
    std::vector<OVTileLoader::Timing> timings;
    loader.setTimingObserver([&](const OVTileLoader::Timing& t) {
        std::lock_guard<std::mutex> lock(timingMutex);
        timings.push_back(t);
    });
    // Each round opens the document again, so that every tile is drawn afresh.
    const auto tileRound = [&](int percent) {
        preview.setPreviewEngine(nullptr);
        preview.setPreviewEngine(engine);
        spinFor(20);
        {
            std::lock_guard<std::mutex> lock(timingMutex);
            timings.clear();
        }
        preview.setZoom(percent);
        spinFor(30);
        spinUntil(idle, 60000);
        std::lock_guard<std::mutex> lock(timingMutex);
        Stats render, wait;
        for (const auto& t : timings) {
            render.add(t.renderMs);
            wait.add(t.waitMs);
        }
        return std::tuple(render, wait, timings.size());
    };
    auto [idleRender, idleWait, idleTiles] = tileRound(81);
    std::atomic<bool> exporting{true};
    double exportMs = 0;
    std::thread exporter([&] {
        const auto t = Clock::now();
        OVImageRef out;
        OVError error;
        controller->getFullsizeOutputImage(&out, &error);
        exportMs = msSince(t);
        exporting = false;
    });
    spinFor(50);  // the export has the image-processing queue now
    auto [busyRender, busyWait, busyTiles] = tileRound(81);
    const bool overlapped = exporting.load();
    spinUntil([&] { return !exporting.load(); }, 120000);
    exporter.join();
    loader.setTimingObserver(nullptr);
    std::printf(
        "tiles (%d tile threads): %zu drawn on an idle engine, each %.1f ms median, %.1f ms max, waiting for a "
        "thread %.0f ms median, %.0f ms max; %zu drawn while a %.0f ms full-size export ran%s: each %.1f ms median, "
        "%.1f ms max, waiting %.0f ms median, %.0f ms max\n",
        loader.workerCount(), idleTiles, idleRender.median(), idleRender.max(), idleWait.median(), idleWait.max(),
        busyTiles, exportMs, overlapped ? "" : " (the export ended before the tiles)", busyRender.median(),
        busyRender.max(), busyWait.median(), busyWait.max());

    // --- The tile cache ----------------------------------------------------------------------------------------
    std::printf(
        "tile cache: bounded at %.0f MB (least recently used tiles go first, shared by both canvases); "
        "holds %.1f MB in %zu tiles",
        double(loader.cacheLimit()) / 1048576.0, double(loader.cacheBytes()) / 1048576.0, loader.tileCount());
    preview.setPreviewEngine(nullptr);
    spinFor(100);
    std::printf("; after the document closed %.1f MB in %zu tiles\n", double(loader.cacheBytes()) / 1048576.0,
                loader.tileCount());
    return 0;
}
