// The application's own figures on a 24 MP JPEG, each the median of a few runs:
//   - process start to the open screen (an empty window) with nothing to reopen;
//   - the JPEG's decode alone, and process start to the first processed picture in the window;
//   - the native document of that picture with three layers, each with a painted mask: its save, and process
//     start to its first picture when reopened;
//   - the program's peak memory with the document open;
//   - process start to the first processed picture of the same JPEG in the extension's host window, against
//     the application's figure.
// The program runs on Qt's offscreen platform with private user folders; its milestones come from its trace
// lines (CRESTEL_TRACE), stamped with the same monotonic clock as this program's.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVQueue.h"
#include "services/OVQtMainQueue.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVNativeArchive.h"

namespace fs = std::filesystem;
using namespace ov;

namespace {

constexpr int kRuns = 3;

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Launch {
    double startMs = 0;
    std::optional<double> eventMs;
    long peakKiB = 0;
};

long peakResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Starts the program with private folders and waits for the trace line of `event`; then (after `settleMs`, to
// let the work that follows the event finish) reads its peak memory and ends it.
Launch launch(const std::string& program, const std::vector<std::string>& args, const std::string& event,
              const fs::path& home, int settleMs) {
    for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(home / sub);
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    Launch result;
    result.startMs = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        setenv("CRESTEL_TRACE", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        setenv("CRESTEL_RESOURCES_DIR", CRESTEL_RESOURCES_DIR, 1);
        std::vector<std::string> all = {std::string(CRESTEL_BIN_DIR) + "/" + program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    FILE* err = fdopen(pipefd[0], "r");
    char line[1024];
    const std::string wanted = " " + event + "\n";
    while (fgets(line, sizeof line, err)) {
        const std::string text(line);
        if (text.rfind("crestel-trace ", 0) == 0 && text.size() > wanted.size() &&
            text.compare(text.size() - wanted.size(), wanted.size(), wanted) == 0) {
            result.eventMs = std::strtod(text.c_str() + 14, nullptr);
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    result.peakKiB = peakResidentKiB(pid);
    kill(pid, SIGKILL);
    fclose(err);
    waitpid(pid, nullptr, 0);
    return result;
}

std::optional<double> medianTo(const std::vector<std::string>& args, const std::string& event, const fs::path& work,
                               int settleMs, long* peakKiB, const std::string& program = "crestel") {
    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i < kRuns; ++i) {
        const fs::path home = work / ("home-" + event + "-" + std::to_string(i));
        fs::remove_all(home);
        Launch l = launch(program, args, event, home, settleMs);
        fs::remove_all(home);
        if (!l.eventMs) return std::nullopt;
        times.push_back(*l.eventMs - l.startMs);
        peak = std::max(peak, l.peakKiB);
    }
    if (peakKiB) *peakKiB = peak;
    return median(times);
}

void paintMask(const OVMaskRef& mask, double offset) {
    mask->setOpacity(1.0);
    mask->beginGrouping();
    for (int i = 0; i <= 40; ++i)
        mask->updateAtRelativePoint(OVPoint{0.1 + 0.8 * i / 40.0, offset + 0.2 * std::sin(i * 0.3)}, 1.0, 1.0);
    mask->endGrouping();
}

}  // namespace

int main(int argc, char** argv) {
    OVConfigureAllocator();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    OVInstallQtMainQueue();

    const fs::path work = fs::path(CRESTEL_BENCH_DIR) / "application-bench";
    fs::create_directories(work);
    const fs::path photo = work / "kite-6000x4000.jpg";
    if (!fs::exists(photo)) {
        const std::string make = std::string(CRESTEL_RENDER_TOOL) + " --make-scaled 6000x4000 " + CRESTEL_SAMPLES_DIR +
                                 "/kite-em1.jpg " + photo.string();
        if (std::system(make.c_str()) != 0 || !fs::exists(photo)) {
            std::fprintf(stderr, "bench_application: could not make %s\n", photo.c_str());
            return 1;
        }
    }
    std::printf("24 MP JPEG: %s (%.1f MB)\n", photo.c_str(), double(fs::file_size(photo)) / 1e6);

    // The decode alone, in this process.
    std::vector<double> decodes;
    for (int i = 0; i < kRuns; ++i) {
        const double t0 = nowMs();
        OVImageRef image = OVImage::imageWithURL(photo.string());
        decodes.push_back(nowMs() - t0);
        if (!image) {
            std::fprintf(stderr, "bench_application: the photograph does not decode\n");
            return 1;
        }
    }
    const double decode = median(decodes);

    const auto empty = medianTo({}, "open-window-shown", work, 0, nullptr);
    long photoPeak = 0;
    const auto first = medianTo({photo.string()}, "first-picture", work, 1500, &photoPeak);
    const auto hosted = medianTo({photo.string(), (work / "hosted.tiff").string()}, "first-picture", work, 1500,
                                 nullptr, "crestel-extension-host");

    // The native document: three layers, each with a painted mask.
    const fs::path document = work / "kite-three-layers.ovd";
    std::vector<double> saves;
    {
        OVDocument doc;
        doc.setURL(photo.string());
        bool loaded = false;
        doc.load([&](OVImageRef image) { loaded = image != nullptr; });
        while (!loaded) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        auto controller = doc.layerController();
        controller->addLayerAboveLayer(controller->layers().back());
        controller->addLayerAboveLayer(controller->layers().back());
        double offset = 0.3;
        for (const auto& layer : controller->layers()) {
            auto mask = layer->mask();
            mask->setFirstLayerMode(false);
            paintMask(mask, offset);
            offset += 0.2;
        }
        for (int i = 0; i < kRuns; ++i) {
            const double t0 = nowMs();
            OVError error;
            if (!doc.writeToURL(document.string(), kOVNativeDocumentType, &error)) {
                std::fprintf(stderr, "bench_application: save failed: %s\n", error.localizedDescription.c_str());
                return 1;
            }
            saves.push_back(nowMs() - t0);
        }
        doc.close();
    }
    std::printf("native document: %.1f MB\n", double(fs::file_size(document)) / 1e6);
    long documentPeak = 0;
    const auto reopen = medianTo({document.string()}, "first-picture", work, 1500, &documentPeak);

    auto show = [](const char* what, std::optional<double> ms, double target) {
        if (!ms) std::printf("%-52s  (no figure: the milestone never came)\n", what);
        else std::printf("%-52s %8.0f ms   (target %.0f ms)\n", what, *ms, target);
    };
    std::printf("\n");
    show("process start to an empty window (the open screen)", empty, 300);
    std::printf("%-52s %8.0f ms\n", "decode of the 24 MP JPEG alone", decode);
    show("process start to the first picture of the JPEG", first, decode + 400);
    if (first) std::printf("%-52s %8.0f ms   (target 400 ms)\n", "  of which beyond the decode", *first - decode);
    show("process start to the first picture in the host window", hosted, first ? *first + 100 : 0);
    if (first && hosted)
        std::printf("%-52s %+8.0f ms   (target at most +100 ms)\n", "  host window against the application",
                    *hosted - *first);
    show("save of the native document (3 layers, masks)", median(saves), 1000);
    show("process start to the reopened document's picture", reopen, 1200);
    std::printf("%-52s %8.0f MB   (target 1600 MB)\n", "peak memory with the JPEG open", photoPeak / 1024.0);
    std::printf("%-52s %8.0f MB   (target 1600 MB)\n", "peak memory with the document open", documentPeak / 1024.0);
    std::printf("machine: %u hardware threads\n", std::thread::hardware_concurrency());
    return 0;
}
