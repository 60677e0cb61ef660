// The filter round trip on a 24 MP 16-bit photograph: crestel-filter-host plays the host, the plug-in copies the
// pixels out, writes the exchange files, starts the application in automatic mode (a recorded preset replayed
// with dialogs off), waits for it, compares the files, reads the result and writes it back. By default the
// application is the test stand-in (it reads the exchange TIFF, inverts it and writes it back atomically), so the
// figure covers the bridge's whole share plus a minimal application's file work; with --real it is the real
// application (on Qt's offscreen platform), which decodes, renders the full-size result and writes it back.
//   bench_filter_roundtrip [RUNS] [--real]
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridges/FilterHostSimulator.h"
#include "protocol/ExchangeFiles.h"
#include "protocol/ProcessLauncher.h"

namespace fs = std::filesystem;
namespace protocol = ov::protocol;

namespace {

struct RunFigures {
    double wall = -1;  // the filter run, wall time
    double application = 0;  // of which the application's lifetime
    double hostProcessor = 0;  // processor time of the host process (host and plug-in) during the run
    double applicationProcessor = 0;  // processor time of the application
    double program = 0;  // the whole host program, loading and saving its document included
};

double after(const std::string& line, const std::string& key) {
    const size_t p = line.find(key);
    return p == std::string::npos ? -1 : std::stod(line.substr(p + key.size()));
}

bool runOnce(const std::vector<std::string>& argv, const fs::path& errFile, RunFigures* f) {
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    protocol::LaunchOptions options;
    options.standardError = err;
    options.standardOutput = out;
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    auto child = protocol::launchProcess(argv, options, &error);
    ::close(err);
    ::close(out);
    if (!child) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    child->wait();
    f->program = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(errFile);
    std::string line;
    // CRESTEL_BENCH_MESSAGES=1 shows each run's messages (with CRESTEL_TRACE=1, the application's timeline).
    const bool show = std::getenv("CRESTEL_BENCH_MESSAGES") != nullptr;
    while (std::getline(in, line)) {
        if (show) std::fprintf(stderr, "    | %s\n", line.c_str());
        if (double t = after(line, "the filter run took "); t >= 0) {
            f->wall = t;
            f->hostProcessor = after(line, "processor: host ");
            f->applicationProcessor = after(line, " s, application ");
        }
        if (double t = after(line, "CrestelFilter timing: application ran "); t >= 0) f->application = t;
    }
    return f->wall >= 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool real = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--real") real = true;
        else runs = std::max(1, std::atoi(argv[i]));
    }
    const std::string application = real ? CRESTEL_APPLICATION : CRESTEL_STUB_APP;
    std::string error;
    auto scratch = protocol::PrivateDirectory::create("bench-roundtrip-", &error);
    if (!scratch) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const fs::path root = scratch->path();
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "tmp");
    std::ofstream(root / "data" / "applications" / "com.orvane.crestelPro.desktop")
        << "[Desktop Entry]\nType=Application\nName=Crestel DW\nExec=\"" << application << "\" %F\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("STUB_MODE", "apply", 1);
    ::setenv("STUB_PRESET_WRITE", "recorded settings", 1);
    ::setenv("CRESTEL_FILTER_TIMING", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    if (real) {
        // The real application shows its editing window while it applies; here on no screen at all.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fs::create_directories(root / "config");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    }

    // The photograph enlarged to 6000 x 4000, as a 16-bit TIFF.
    const fs::path input = root / "photo-24mp.tif";
    OIIO::ImageBuf source(CRESTEL_TESTDATA_DIR "/ripple-em1.jpg");
    OIIO::ImageBuf large = OIIO::ImageBufAlgo::resize(source, "", 0, OIIO::ROI(0, 6000, 0, 4000, 0, 1, 0, 3));
    if (!large.write(input.string(), OIIO::TypeDesc::UINT16)) {
        std::fprintf(stderr, "cannot write %s: %s\n", input.c_str(), large.geterror().c_str());
        return 1;
    }
    // A recorded action with a preset, replayed with dialogs off: the automatic path.
    const fs::path action = root / "recorded.action";
    {
        std::ofstream(action, std::ios::binary)
            << ov::bridges::serializeDescriptor({{0x6f767072u, "recorded settings"}});
    }
    const std::vector<std::string> command{
        CRESTEL_FILTER_HOST, "--depth",  "16",   "--action",     action.string(),
        "--playback",        "--dialog", "none", input.string(), (root / "out.tif").string()};
    utsname u{};
    ::uname(&u);
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("machine: %s %s, %u hardware threads, load average %.1f\n", u.sysname, u.release,
                std::thread::hardware_concurrency(), load[0]);
    std::printf("filter round trip, 6000 x 4000 16-bit RGB, automatic mode, %s:\n",
                real ? "the real application (offscreen)" : "stand-in application (invert)");
    std::vector<double> times, bridge, hostCpu, appCpu;
    for (int i = 0; i < runs; ++i) {
        RunFigures f;
        if (!runOnce(command, root / "err.txt", &f)) {
            std::fprintf(stderr, "run %d failed; its messages:\n", i + 1);
            std::ifstream in(root / "err.txt");
            std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
            return 1;
        }
        times.push_back(f.wall);
        bridge.push_back(f.wall - f.application);
        hostCpu.push_back(f.hostProcessor);
        appCpu.push_back(f.applicationProcessor);
        std::printf(
            "  run %d: filter run %.3f s, of which the application %.3f s (whole host program %.3f s); "
            "processor time: host and plug-in %.3f s, application %.3f s\n",
            i + 1, f.wall, f.application, f.program, f.hostProcessor, f.applicationProcessor);
    }
    std::printf("filter round trip: median %.3f s, best %.3f s (target: at most 3 s)\n", median(times),
                *std::min_element(times.begin(), times.end()));
    std::printf("the host and the plug-in without the application: median %.3f s, best %.3f s\n", median(bridge),
                *std::min_element(bridge.begin(), bridge.end()));
    // Wall times follow the machine's load; processor times do not (summed over threads, so an upper bound of
    // the wall time on an idle machine for the serial parts).
    std::printf("processor time: host and plug-in median %.3f s, application median %.3f s\n", median(hostCpu),
                median(appCpu));
    return 0;
}
