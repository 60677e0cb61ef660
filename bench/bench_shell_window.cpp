// The editing window's figures:
//   - export of a 24 MP photograph with the default layer to a 16-bit TIFF through the window's road (the
//     document's export render and the export writer with the options' properties) against the render tool's
//     road for the same settings (the layer controller's full-size render and the image writer), median of runs;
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
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVQueue.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVQtMainQueue.h"
#include "shell/OVDocument.h"
#include "shell/OVDocumentController.h"
#include "shell/OVExportOptionsView.h"
#include "shell/OVMainWindowController.h"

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
    const int runs = 3;

    // The render tool's road: full-size render, export image, image writer.
    std::vector<double> toolMs;
    {
        OVImageRef source = OVImage::imageWithURL(photo.string());
        OVLayerControllerPtr controller = OVLayerController::create(nullptr);
        controller->setImage(source);
        source->setExportDepth(16);
        for (int i = 0; i < runs; ++i) {
            const auto t0 = Clock::now();
            OVImageRef out;
            OVError error;
            controller->getFullsizeOutputImage(&out, &error);
            OVCGImageRef cg = out ? out->newCGImageForExport() : nullptr;
            OVImageDestinationOptions options;
            OVImageDestinationWrite(*cg, work.filePath("tool.tiff").toStdString(), kUTTypeTIFF,
                                    source->imageProperties() ? &*source->imageProperties() : nullptr, options);
            toolMs.push_back(msSince(t0));
        }
    }

    // The window's road: the document's export render (its cache dropped each time) and the export writer.
    std::vector<double> windowMs;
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
    std::unique_ptr<OVExportOptionsView> options(
        OVExportOptionsView::exportOptionsViewWithMetadata(image->imageProperties(), std::string(kUTTypeTIFF), 16));
    const OVImageProperties properties = options->imageProperties();
    for (int i = 0; i < runs; ++i) {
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
        windowMs.push_back(msSince(t0));
    }
    const double toolMedian = benchsupport::median(toolMs), window = benchsupport::median(windowMs);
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
    return 0;
}
