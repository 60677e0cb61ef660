// The editing window's figures:
//   - export of a 24 MP photograph with the default layer to a 16-bit TIFF through the window's path (the
//     document's export render and the export writer with the options' properties) against the render tool's
//     path for the same settings (the layer controller's full-size render and the tool's writer with the options
//     the export dialog starts with), median of runs;
//   - a key press that changes the action state: the window laid out for the new state (the event handled and
//     the layout settled), median and worst of many presses.
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVImage.h"
#include "engine/OVImageExport.h"
#include "engine/OVLayerController.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVQueue.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVQtMainQueue.h"
#include "shell/OVExportOptionsView.h"
#include "shell/OVMainWindowController.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"

namespace fs = std::filesystem;
using namespace ov;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs the Qt event loop until the flag is set.
void waitFor(const bool& done) {
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
    OVConfigureAllocator();
    // The default layer's groups, as the application and the render tool register them.
    OVRegisterEffectsCatalogue();
    OVRegisterEngineArchive();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    OVInstallQtMainQueue();
    OVApplyInterfaceStyle(app);
    QTemporaryDir work;

    const fs::path photo = fs::path(work.path().toStdString()) / "kite-6000x4000.jpg";
    if (!benchsupport::make24MPSample(photo)) {
        std::fprintf(stderr, "bench_shell_window: could not make the 24 MP photograph\n");
        return 1;
    }
    const int runs = 5;

    // The export options the window's dialog starts with for a 16-bit TIFF; the render tool gets the same ones.
    OVImageRef source = OVImage::imageWithURL(photo.string());
    if (!source || !source->data()) {
        std::fprintf(stderr, "bench_shell_window: cannot open %s\n", photo.string().c_str());
        return 1;
    }
    std::unique_ptr<OVExportOptionsView> options(
        OVExportOptionsView::exportOptionsViewWithMetadata(source->imageProperties(), std::string(kUTTypeTIFF), 16));
    const OVImageProperties properties = options->imageProperties();
    OVExportOptions toolOptions;
    toolOptions.typeIdentifier = options->type();
    toolOptions.depth = int(options->depth());
    if (const OVImageProperties* tiff = properties.dictionary(kCGImagePropertyTIFFDictionary))
        toolOptions.tiffCompression = int(tiff->number(kCGImagePropertyTIFFCompression));

    // The render tool's path: its layer controller set up as it does it (decode and set-up untimed), then the
    // full-size render and its writer.
    OVLayerControllerPtr toolController = OVLayerController::create(nullptr);
    toolController->setImage(source);
    runSynchronouslyOnImageProcessingQueue([] {});
    QCoreApplication::processEvents();
    auto toolRun = [&]() -> double {
        const auto t0 = Clock::now();
        OVImageRef out;
        OVError error;
        if (!toolController->getFullsizeOutputImage(&out, &error) || !out ||
            !OVExportImage(*out, work.filePath("tool.tiff").toStdString(), toolOptions, &error)) {
            std::fprintf(stderr, "bench_shell_window: the render tool's path failed: %s\n",
                         error.localizedDescription.c_str());
            std::exit(1);
        }
        return msSince(t0);
    };

    // The window's path: the document's export render (its cache dropped each time) and the export writer.
    OVDocument* document = new OVDocument();
    OVError error;
    if (!document->setURL(photo.string(), &error)) {
        std::fprintf(stderr, "bench_shell_window: %s\n", error.localizedDescription.c_str());
        return 1;
    }
    bool loaded = false;
    document->load([&](OVImageRef) { loaded = true; });
    waitFor(loaded);
    OVImageRef image = document->layerController()->image();
    auto windowRun = [&]() -> double {
        // Alternate depths so that every run renders instead of reusing the cached export image.
        image->setExportDepth(8);
        bool warm = false;
        document->generateImageForExport([&](OVCGImageRef) { warm = true; }, true);
        waitFor(warm);
        image->setExportDepth(options->depth());
        bool done = false;
        const auto t0 = Clock::now();
        document->generateImageForExport(
            [&](OVCGImageRef rendered) {
                OVWriteExportImage(*rendered, work.filePath("window.tiff").toStdString(), options->type(), properties,
                                   nullptr);
                done = true;
            },
            true);
        waitFor(done);
        return msSince(t0);
    };
    // The two paths take turns, so that the load of a shared machine falls on both alike.
    std::vector<double> toolMs, windowMs;
    for (int i = 0; i < runs; ++i) {
        toolMs.push_back(toolRun());
        windowMs.push_back(windowRun());
    }
    toolController.reset();
    source.reset();
    const double toolMedian = benchsupport::median(toolMs), window = benchsupport::median(windowMs);
    auto runsText = [](const std::vector<double>& v) {
        std::string out;
        for (double ms : v) out += " " + std::to_string(int(ms + 0.5));
        return out;
    };
    const auto size = [&](const char* name) { return double(fs::file_size(work.filePath(name).toStdString())) / 1e6; };
    std::printf("16-bit TIFF, compression %d (the dialog's default), runs in ms: tool%s; window%s\n",
                toolOptions.tiffCompression, runsText(toolMs).c_str(), runsText(windowMs).c_str());
    std::printf("files: tool %.1f MB, window %.1f MB\n", size("tool.tiff"), size("window.tiff"));
    std::printf("%-58s %8.0f ms\n", "render tool: 24 MP default layer to 16-bit TIFF", toolMedian);
    std::printf("%-58s %8.0f ms\n", "window export: 24 MP default layer to 16-bit TIFF", window);
    std::printf("%-58s %8.2f x   (target at most 1.10)\n", "window export / render tool", window / toolMedian);

    // Key presses that change the action state.
    OVDocumentController documentController;
    OVMainWindowController* controller = documentController.mainWindowController();
    controller->showWindow();
    document->addWindowController(controller);
    QCoreApplication::processEvents();
    std::vector<double> keyMs;
    const char* keys = "bhehbg";
    for (int i = 0; i < 120; ++i) {
        const char c = keys[i % 6];
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
        const auto t0 = Clock::now();
        QCoreApplication::sendEvent(controller->editingWindow(), &press);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        controller->editingWindow()->grab();  // the frame that shows the new state
        keyMs.push_back(msSince(t0));
        if (c == 'g') controller->onGradientEvent(0, 0);
    }
    std::printf("%-58s %8.2f ms   (target at most 16 ms)\n", "key press to the window laid out and drawn, median",
                benchsupport::median(keyMs));
    std::printf("%-58s %8.2f ms\n", "key press to the window laid out and drawn, worst",
                *std::max_element(keyMs.begin(), keyMs.end()));
    // By key (b brush, e erase, h move, g gradient): the first press of each apart, as it lays out views first.
    for (const char key : std::string("behg")) {
        std::vector<double> mine;
        double first = -1;
        for (size_t i = 0; i < keyMs.size(); ++i)
            if (keys[i % 6] == key) (first < 0 ? first : mine.emplace_back()) = keyMs[i];
        std::printf("  key %c: first %.2f ms, then median %.2f ms, worst %.2f ms\n", key, first,
                    benchsupport::median(mine), mine.empty() ? 0.0 : *std::max_element(mine.begin(), mine.end()));
    }
    return 0;
}
