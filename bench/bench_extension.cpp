// The extension's Done on an unchanged edit of a 24 MP JPEG whose export image is cached: the time from Done to
// the host's answer (the TIFF written, no new render) against the TIFF encode and write of the same image alone,
// medians of a few edits. The editor runs in this process on Qt's offscreen platform.
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "extension/PhotoEditingViewController.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVQueue.h"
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

template <class Pred>
bool waitFor(Pred pred, int seconds = 120) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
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
        std::fprintf(stderr, "bench_extension: could not make the 24 MP photograph\n");
        return 1;
    }

    OVDocumentController controller;
    QWidget host;
    host.resize(1280, 820);
    auto* editor = new PhotoEditingViewController(&host);
    editor->setGeometry(host.rect());
    host.show();

    const int runs = 3;
    std::vector<double> encodeMs, finishMs;
    int newRenders = 0;
    for (int i = 0; i < runs; ++i) {
        auto input = std::make_shared<OVContentEditingInput>();
        input->fullSizeImageURL = photo.string();
        input->renderedContentURL = work.filePath("done.tiff").toStdString();
        editor->startContentEditingWithInput(input, QImage());
        if (!waitFor(
                [&] { return editor->mainWindowController() && editor->mainWindowController()->isImageLoaded(); })) {
            std::fprintf(stderr, "bench_extension: the photograph did not load\n");
            return 1;
        }
        OVDocument* document = editor->document();
        // A render that began before the editor's own start-up changes settled is not kept: render until the
        // document holds its export image.
        OVCGImageRef cached;
        for (int attempt = 0; attempt < 5 && !document->exportImage(); ++attempt) {
            cached = nullptr;
            document->generateImageForExport([&](OVCGImageRef image) { cached = image; }, true);
            if (!waitFor([&] { return cached != nullptr; })) return 1;
        }
        cached = document->exportImage();
        if (!cached) {
            std::fprintf(stderr, "bench_extension: the export image was never kept\n");
            return 1;
        }

        // The preview's own renders after the load settle first, for both timings alike.
        const auto settle = Clock::now() + std::chrono::milliseconds(1500);
        waitFor([&] { return Clock::now() > settle; });
        // The encode and atomic write alone, with the source's properties, as Done does them.
        const OVImageRef source = document->layerController()->image();
        const OVImageProperties properties = source->imageProperties().value_or(OVImageProperties());
        auto t0 = Clock::now();
        OVWriteExportImage(*cached, work.filePath("alone.tiff").toStdString(), kUTTypeTIFF, properties, nullptr);
        encodeMs.push_back(msSince(t0));

        const auto settleAgain = Clock::now() + std::chrono::milliseconds(500);
        waitFor([&] { return Clock::now() > settleAgain; });
        const int renders = document->renderCount();
        std::atomic<bool> done{false};
        int rendersAtDone = 0;
        QPointer<OVDocument> weak(document);
        t0 = Clock::now();
        editor->finishContentEditingWithCompletionHandler(
            [&](std::shared_ptr<OVContentEditingOutput> output, std::optional<OVError>) {
                rendersAtDone = weak ? weak->renderCount() : renders;
                if (output) finishMs.push_back(msSince(t0));
                done = true;
            });
        if (!waitFor([&] { return done.load(); })) return 1;
        newRenders += rendersAtDone - renders;
        waitFor([&] { return !editor->mainWindowController(); }, 10);
    }
    if (finishMs.size() != size_t(runs)) {
        std::fprintf(stderr, "bench_extension: an edit failed\n");
        return 1;
    }
    const double encode = benchsupport::median(encodeMs), finish = benchsupport::median(finishMs);
    std::printf("%-60s %8.0f ms\n", "TIFF encode and write of the 24 MP export image alone", encode);
    std::printf("%-60s %8.0f ms   (target at most %.0f ms)\n", "Done on an unchanged edit, cached export image", finish,
                encode + 50);
    std::printf("%-60s %8d\n", "new renders during those Done runs", newRenders);
    std::printf("machine: %u hardware threads\n", std::thread::hardware_concurrency());
    return 0;
}
