// The batch road's figure: 10 photographs of 24 MP rendered with one built-in preset on private layer controllers
// and written as 16-bit TIFFs (the batch window's run without the window), wall time and peak memory. When
// `rawtherapee-cli` is on the PATH it processes the same files to 16-bit TIFF with its default profile in the
// same run, for comparison.
//   bench_shell_batch [COUNT]
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/OVPresetManager.h"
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

long childrenPeakKB() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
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
    fs::create_directories(root / "theirs");
    // The photographs, enlarged to 6000 x 4000 and each turned a little, as JPEG files made by oiiotool (so the
    // making does not count in this process's peak memory).
    std::vector<std::string> images;
    for (int i = 0; i < count; ++i) {
        const fs::path out = root / "in" / ("photo-" + std::to_string(i) + ".jpg");
        const std::string command = "oiiotool '" CRESTEL_TESTDATA_DIR "/ripple-em1.jpg' " +
                                    std::string("--resize 6000x4000 --rotate ") + std::to_string(i * 0.5) +
                                    " --cut 0,0,5999,3999 -o '" + out.string() + "' > /dev/null 2>&1";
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
    const auto t0 = Clock::now();
    const auto results = OVBatchProcessing::runBatch(
        images, (root / "ours").string(), settings,
        [](const OVBatchImageRequest& r, std::optional<OVImageProperties>* p) { return OVRenderBatchImage(r, p, 1); },
        nullptr);
    const double ours = secondsSince(t0);
    size_t written = 0;
    for (const auto& r : results) written += r.error.empty() ? 1 : 0;
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("ours: %.2f s (%.2f s an image), %zu of %d written, peak memory %.0f MB (limit 1600 MB)\n", ours,
                ours / count, written, count, double(self.ru_maxrss) / 1024.0);
    if (run("command -v rawtherapee-cli > /dev/null 2>&1") != 0) {
        std::printf("rawtherapee-cli: not installed, no comparison in this run\n");
        return written == size_t(count) ? 0 : 1;
    }
    std::string command = "rawtherapee-cli -q -Y -d -t -b16 -o '" + (root / "theirs").string() + "' -c";
    for (const auto& image : images) command += " '" + image + "'";
    command += " > /dev/null 2>&1";
    const long before = childrenPeakKB();
    const auto t1 = Clock::now();
    const int status = run(command);
    const double theirs = secondsSince(t1);
    std::printf("rawtherapee-cli (its default profile, 16-bit TIFF): %.2f s, status %d, peak memory %.0f MB%s\n",
                theirs, status, double(childrenPeakKB()) / 1024.0, childrenPeakKB() > before ? "" : " (or less)");
    std::printf("ours / rawtherapee-cli: %.2f (target: at most 0.5)\n", ours / theirs);
    return 0;
}
