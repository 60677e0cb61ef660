// The batch path's figure: 10 photographs of 24 MP rendered with one built-in preset on private layer controllers
// and written as 16-bit TIFFs (the batch window's run without the window: on a worker thread, the main thread
// serving the main queue), wall time, peak memory and the memory after each image. When `rawtherapee-cli` is on
// the PATH (`scripts/bootstrap bench` installs it) it processes the same files to 16-bit TIFF in the same run,
// with its default profile and with its bundled "Pop 1" profile, for comparison.
//   bench_shell_batch [COUNT]        CRESTEL_BENCH_KEEP=FOLDER keeps our written files there
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/OVPresetManager.h"
#include "foundation/OVQueue.h"
#include "services/OVBatchProcessing.h"
#include "services/OVQtMainQueue.h"
#include "shell/OVBatchSettingsController.h"

namespace fs = std::filesystem;
using namespace ov;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A line of /proc/<pid>/status in kilobytes ("VmRSS:" the resident memory now, "VmHWM:" its peak so far).
long statusKB(const std::string& pid, const char* key) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

double selfMB(const char* key) { return double(statusKB("self", key)) / 1024.0; }

// Runs a program with its output discarded and waits for it; its exit status (-1 when it did not run) and its
// peak memory, read from its /proc entry while it runs (the kernel's account of a child starts from this
// process's own peak, whatever it spawns).
int spawnAndWait(const std::vector<std::string>& args, long* peakKB) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int code = 0;
    *peakKB = 0;
    while (::waitpid(pid, &code, WNOHANG) == 0) {
        *peakKB = std::max(*peakKB, statusKB(std::to_string(pid), "VmHWM:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(code) ? WEXITSTATUS(code) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    OVInstallQtMainQueue();
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir scratch;
    const fs::path root = scratch.path().toStdString();
    fs::create_directories(root / "in");
    fs::create_directories(root / "ours");
    // The photographs: a slightly different cut of the sample for each (so no two files are alike), enlarged to
    // 6000 x 4000, as JPEG files made by oiiotool (so the making does not count in this process's peak memory).
    std::vector<std::string> images;
    for (int i = 0; i < count; ++i) {
        const fs::path out = root / "in" / ("photo-" + std::to_string(i) + ".jpg");
        const std::string command = "oiiotool '" CRESTEL_TESTDATA_DIR "/ripple-em1.jpg' --cut 2480x1550+" +
                                    std::to_string(i * 7 % 80) + "+" + std::to_string(i * 5 % 50) +
                                    " --resize 6000x4000 -o '" + out.string() + "' > /dev/null 2>&1";
        if (run(command) != 0) {
            std::fprintf(stderr, "cannot make %s with oiiotool\n", out.c_str());
            return 1;
        }
        images.push_back(out.string());
    }
    OVPresetPtr preset = OVPresetManager::sharedManager()->defaultPresetGroups().front()->presets().front();
    const OVBatchSettings settings = {{kOVBatchSettingsPresetGroup, "built-in"},
                                      {kOVBatchSettingsPresetName, preset->name()},
                                      {kOVBatchSettingsPresetID, preset->presetID()}};
    std::printf("batch of %d photographs, 6000 x 4000 JPEG, preset \"%s\", to 16-bit TIFF\n", count,
                preset->name().c_str());
    // As the batch window runs it: on a worker thread, while the main thread's event loop serves the blocks the
    // engine posts to the main queue (they hold each image's layers until they have run).
    const auto t0 = Clock::now();
    std::vector<OVBatchItemResult> results;
    double rendering = 0;  // the time spent in the per-image block, decoding and rendering
    std::thread worker([&] {
        results = OVBatchProcessing::runBatch(
            images, (root / "ours").string(), settings,
            [&](const OVBatchImageRequest& r, std::optional<OVImageProperties>* p) {
                const auto start = Clock::now();
                OVCGImageRef image = OVRenderBatchImage(r, p, 1);
                rendering += secondsSince(start);
                return image;
            },
            [&](size_t done, size_t) {
                std::printf("  image %zu done at %.2f s: resident %.0f MB, peak so far %.0f MB\n", done,
                            secondsSince(t0), selfMB("VmRSS:"), selfMB("VmHWM:"));
                std::fflush(stdout);
                return true;
            });
        OVMainQueue::async([] { QCoreApplication::exit(0); });
    });
    app.exec();
    worker.join();
    const double ours = secondsSince(t0);
    size_t written = 0;
    for (const auto& r : results) written += r.error.empty() ? 1 : 0;
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf(
        "ours: %.2f s (%.2f s an image; in the per-image block %.2f s, the writes overlap the next image's "
        "render), %zu of %d written, peak memory %.0f MB (limit 1600 MB)\n",
        ours, ours / count, rendering, written, count, double(self.ru_maxrss) / 1024.0);
    // With CRESTEL_BENCH_KEEP=FOLDER the written files are copied there (to check a change leaves them alike).
    if (const char* keep = std::getenv("CRESTEL_BENCH_KEEP"))
        run("cp '" + (root / "ours").string() + "'/*.tif '" + std::string(keep) + "'/");
    if (run("command -v rawtherapee-cli > /dev/null 2>&1") != 0) {
        std::printf("rawtherapee-cli: not installed, no comparison in this run (scripts/bootstrap bench)\n");
        return written == size_t(count) ? 0 : 1;
    }
    // Their run on the same files, to 16-bit TIFF: with the default profile (its neutral processing of a non-raw
    // picture: colour management and its pipeline, no adjustments, so less work than our preset), then with the
    // bundled "Pop 1" profile, the closest to our preset's work (tone curve with highlight compression, a
    // luminance contrast curve, edge-preserving local contrast, colour appearance, a vignette).
    std::vector<std::pair<std::string, std::vector<std::string>>> profiles{{"its default profile", {"-d"}}};
    const std::string pop = "/usr/share/rawtherapee/profiles/Pop/Pop 1.pp3";
    if (fs::exists(pop)) profiles.push_back({"its bundled profile \"Pop 1\"", {"-p", pop}});
    int status = 0;
    for (size_t k = 0; k < profiles.size(); ++k) {
        const auto& [label, options] = profiles[k];
        const fs::path folder = root / ("theirs-" + std::to_string(k));
        fs::create_directories(folder);
        std::vector<std::string> args{"rawtherapee-cli", "-q", "-Y"};
        args.insert(args.end(), options.begin(), options.end());
        for (const char* a : {"-t", "-b16", "-o"}) args.push_back(a);
        args.push_back(folder.string());
        args.push_back("-c");
        args.insert(args.end(), images.begin(), images.end());
        long peakKB = 0;
        const auto t1 = Clock::now();
        const int code = spawnAndWait(args, &peakKB);
        const double theirs = secondsSince(t1);
        std::printf("rawtherapee-cli (%s, 16-bit TIFF): %.2f s, status %d, peak memory %.0f MB\n", label.c_str(),
                    theirs, code, double(peakKB) / 1024.0);
        std::printf("ours / rawtherapee-cli (%s): %.2f (target: at most 0.5)\n", label.c_str(), ours / theirs);
        status |= code;
    }
    return written == size_t(count) && status == 0 ? 0 : 1;
}
