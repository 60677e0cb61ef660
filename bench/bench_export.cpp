// The single export's figure: the 22.5 MP enlargement of the sample rendered with every group of the default layer
// on (`crestel_render --stress`) and written as a 16-bit TIFF, as whole processes: wall time, the write step apart
// (the flush to the disk apart again), what main spends before the render, processor time in the program and in the
// kernel, page faults, peak memory, and the speed-up from one core to several; then a batch of three exports in one
// process (`--repeat 3`, its full-size buffers reused from one export to the next), per export. When
// `rawtherapee-cli` and `darktable-cli` are on the PATH (`scripts/bootstrap bench` installs them) they export the
// same file to 16-bit TIFF in the same run, on the same cores, and each ratio is printed: darktable twice, with its
// default history and with a comparable one (a sidecar written here).
//   bench_export [RUNS] [CORES]      RUNS a side (median printed, default 3); CORES default 6, the first of the
//                                    processors the benchmark may use (taskset -c 2-7 bench_export keeps it there)
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Run {
    int status = -1;
    double wall = 0, user = 0, system = 0, peakMB = 0;
    long faults = 0;
    std::string output;
};

// The first `cores` of the processors this process may run on (so that `taskset -c 2-7 bench_export` keeps the
// runs on 2-7).
cpu_set_t firstAllowed(int cores) {
    cpu_set_t allowed, set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        CPU_ZERO(&allowed);
        for (int c = 0; c < cores; ++c) CPU_SET(c, &allowed);
    }
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cores; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &set);
            ++taken;
        }
    return set;
}

// Runs `args` on the first `cores` processors it may use, its standard output and error captured, and measures it
// as a whole process.
Run runOn(const std::vector<std::string>& args, int cores) {
    Run r;
    const fs::path log = fs::temp_directory_path() / ("bench_export." + std::to_string(::getpid()) + ".out");
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        cpu_set_t set = firstAllowed(cores);
        ::sched_setaffinity(0, sizeof set, &set);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::dup2(fd, 1);
        if (fd >= 0) ::dup2(fd, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.user = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
    r.system = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    r.peakMB = double(usage.ru_maxrss) / 1024.0;
    r.faults = usage.ru_minflt + usage.ru_majflt;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    r.output = text.str();
    fs::remove(log);
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The median run of several by wall time, each figure its own median.
struct Summary {
    double wall = 0, user = 0, system = 0, peakMB = 0, faults = 0, writeMs = 0, syncMs = 0;
    bool ok = true;
};

Summary summarize(const std::vector<Run>& runs) {
    Summary s;
    std::vector<double> wall, user, system, peak, faults, write, sync;
    for (const Run& r : runs) {
        s.ok = s.ok && r.status == 0;
        wall.push_back(r.wall);
        user.push_back(r.user);
        system.push_back(r.system);
        peak.push_back(r.peakMB);
        faults.push_back(double(r.faults));
        double w = 0, f = 0;
        const char* at = std::strstr(r.output.c_str(), "write: ");
        const char* flush = std::strstr(r.output.c_str(), "flush to the disk ");
        if (at && std::sscanf(at, "write: %lf ms", &w) == 1) write.push_back(w);
        if (flush && std::sscanf(flush, "flush to the disk %lf ms", &f) == 1) sync.push_back(f);
    }
    s.wall = median(wall);
    s.user = median(user);
    s.system = median(system);
    s.peakMB = median(peak);
    s.faults = median(faults);
    s.writeMs = median(write);
    s.syncMs = median(sync);
    return s;
}

void print(const char* who, const Summary& s, int cores, size_t runs) {
    std::printf(
        "%-34s %d core%s: %6.2f s wall (median of %zu), %6.2f s user, %5.2f s system, %7.0f page faults, "
        "peak %5.0f MB%s\n",
        who, cores, cores == 1 ? " " : "s", s.wall, runs, s.user, s.system, s.faults, s.peakMB,
        s.ok ? "" : "  (FAILED)");
}

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

// A module's parameters as darktable stores them in a sidecar: the bytes of its parameter structure (4-byte
// little-endian integers and floats, in the structure's order) in hexadecimal.
struct Field {
    bool isFloat;
    double value;
};

std::string paramsHex(std::initializer_list<Field> fields) {
    std::string hex;
    for (const Field& f : fields) {
        uint32_t bits = 0;
        if (f.isFloat) {
            const float v = float(f.value);
            std::memcpy(&bits, &v, 4);
        } else {
            bits = uint32_t(int32_t(f.value));
        }
        char text[9];
        for (int i = 0; i < 4; ++i) std::snprintf(text + 2 * i, 3, "%02x", unsigned(bits >> (8 * i)) & 0xffu);
        hex += text;
    }
    return hex;
}

constexpr Field I(double v) { return {false, v}; }
constexpr Field F(double v) { return {true, v}; }

// A darktable 4.x history for a JPEG close to --stress's groups: exposure (v6), shadows and highlights (v5, with
// its defaults: the highlights/shadows group), local contrast (bilat v3, local laplacian, detail 150 %: tonal
// contrast and details), velvia (v2, saturation: vibrance and saturation), sharpen (v1) and vignette (v4). Each
// structure is the module's parameter layout of that version with its default values where not set here.
bool writeDarktableHistory(const fs::path& path) {
    struct Module {
        const char* operation;
        int version;
        std::string params;
    };
    const std::vector<Module> modules = {
        {"exposure", 6, paramsHex({I(0), F(0), F(0.3), F(50), F(-4), I(0)})},
        {"shadhi", 5,
         paramsHex({I(0), F(100), F(50), F(0), F(-50), F(0), F(50), F(100), F(50), I(127), F(0.000001), I(0)})},
        {"bilat", 3, paramsHex({I(1), F(0.5), F(0.5), F(0.5), F(0.5)})},
        {"velvia", 2, paramsHex({F(25), F(1)})},
        {"sharpen", 1, paramsHex({F(2), F(0.5), F(0.5)})},
        {"vignette", 4, paramsHex({F(80), F(50), F(-0.5), F(-0.5), F(0), F(0), I(0), F(1), F(1), I(0), I(1)})},
    };
    std::ofstream out(path, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:darktable=\"http://darktable.sf.net/\"\n"
           "   darktable:xmp_version=\"5\" darktable:history_end=\""
        << modules.size()
        << "\">\n"
           "   <darktable:history>\n"
           "    <rdf:Seq>\n";
    for (size_t i = 0; i < modules.size(); ++i)
        out << "     <rdf:li darktable:num=\"" << i << "\" darktable:operation=\"" << modules[i].operation
            << "\" darktable:enabled=\"1\" darktable:modversion=\"" << modules[i].version << "\" darktable:params=\""
            << modules[i].params << "\" darktable:multi_name=\"\" darktable:multi_priority=\"0\"/>\n";
    out << "    </rdf:Seq>\n"
           "   </darktable:history>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n";
    return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    const size_t runs = argc > 1 ? size_t(std::max(1, std::atoi(argv[1]))) : 3;
    cpu_set_t allowed;
    const int machine = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                            ? CPU_COUNT(&allowed)
                            : int(std::thread::hardware_concurrency());
    const int cores = std::min(argc > 2 ? std::max(1, std::atoi(argv[2])) : 6, machine);
    const std::string tool = CRESTEL_RENDER_TOOL;
    const fs::path dir = fs::path(CRESTEL_BENCH_DIR) / "export";
    fs::create_directories(dir);
    const fs::path large = dir / "kite-em1-6000x3750.jpg";
    if (!fs::exists(large) &&
        runOn({tool, "--make-scaled", "6000x3750", std::string(CRESTEL_SAMPLES_DIR) + "/kite-em1.jpg", large}, machine)
                .status != 0) {
        std::fprintf(stderr, "bench_export: cannot make %s\n", large.c_str());
        return 1;
    }
    std::printf(
        "22.5 MP JPEG (%s) -> 16-bit uncompressed TIFF; %d cores may be used (the machine has %u), the runs "
        "use %d (other work on the machine shares them)\n",
        large.filename().c_str(), machine, std::thread::hardware_concurrency(), cores);
    const std::vector<std::string> ours{tool, large, dir / "ours.tif", "--stress", "--depth", "16", "--figures"};
    std::vector<Run> many, one;
    for (size_t i = 0; i < runs; ++i) many.push_back(runOn(ours, cores));
    for (size_t i = 0; i < runs; ++i) one.push_back(runOn(ours, 1));
    const Summary us = summarize(many), single = summarize(one);
    print("crestel_render --stress", us, cores, runs);
    print("crestel_render --stress", single, 1, runs);
    std::printf("  write step %.0f ms (flush to the disk %.0f ms of it; goal: at most 300 ms)\n", us.writeMs,
                us.syncMs);
    std::printf("  speed-up from 1 to %d cores: %.2fx (goal: at least 3x)\n", cores, single.wall / us.wall);
    if (!many.empty()) {
        const char* line = std::strstr(many.back().output.c_str(), "render: ");
        if (line) std::printf("  last run: %.*s\n", int(std::strcspn(line, "\n")), line);
        double mainMs = 0;
        const char* phases = std::strstr(many.back().output.c_str(), "main: ");
        if (phases) std::printf("  %.*s\n", int(std::strcspn(phases, "\n")), phases);
        if (phases && std::sscanf(phases, "main: %lf ms", &mainMs) == 1)
            std::printf("  outside main (loading the libraries, exit): %.0f ms of its %.2f s\n",
                        1e3 * many.back().wall - mainMs, many.back().wall);
    }
    constexpr int kBatch = 3;
    std::vector<std::string> batchArgs = ours;
    batchArgs.insert(batchArgs.end(), {"--repeat", std::to_string(kBatch)});
    std::vector<Run> batch;
    for (size_t i = 0; i < runs; ++i) batch.push_back(runOn(batchArgs, cores));
    const Summary b = summarize(batch);
    std::printf(
        "  a batch of %d in one process, per export: %.2f s wall, %.2f s system, %.0f page faults (peak %.0f MB)%s\n",
        kBatch, b.wall / kBatch, b.system / kBatch, b.faults / kBatch, b.peakMB, b.ok ? "" : "  (FAILED)");

    int status = us.ok && single.ok && b.ok ? 0 : 1;
    bool compared = false;
    if (onPath("rawtherapee-cli")) {
        // Its bundled "Pop 1" profile: tone curve with highlight compression, contrast curve, edge-preserving
        // local contrast, colour appearance, a vignette — the closest to --stress's tone, detail and colour work.
        const std::string pop = "/usr/share/rawtherapee/profiles/Pop/Pop 1.pp3";
        std::vector<std::string> args{"rawtherapee-cli", "-q", "-Y"};
        if (fs::exists(pop)) args.insert(args.end(), {"-p", pop});
        else args.push_back("-d");
        args.insert(args.end(), {"-t", "-b16", "-o", dir / "rawtherapee.tif", "-c", large});
        std::vector<Run> theirs;
        for (size_t i = 0; i < runs; ++i) theirs.push_back(runOn(args, cores));
        const Summary rt = summarize(theirs);
        print(fs::exists(pop) ? "rawtherapee-cli (\"Pop 1\")" : "rawtherapee-cli (default profile)", rt, cores, runs);
        std::printf("  ours / rawtherapee-cli: wall %.2f (goal: at most 0.30), peak memory %.2f (goal: at most 1.0)\n",
                    us.wall / rt.wall, us.peakMB / rt.peakMB);
        status |= rt.ok ? 0 : 1;
        compared = true;
    }
    if (onPath("darktable-cli")) {
        // In a private configuration and a library in memory, OpenCL off (a processor-only run like ours),
        // high-quality export, 16-bit uncompressed TIFF: first with its default history for a JPEG (its neutral
        // processing: colour management and its pipeline, less work than --stress), then with a history of the
        // modules closest to --stress's groups, from a sidecar this benchmark writes.
        const fs::path config = dir / "darktable-config";
        fs::create_directories(config);
        const fs::path sidecar = dir / "darktable-stress.xmp";
        if (!writeDarktableHistory(sidecar)) {
            std::fprintf(stderr, "bench_export: cannot write %s\n", sidecar.c_str());
            return 1;
        }
        const std::vector<std::string> common{"--hq",     "true",
                                              "--core",   "--configdir",
                                              config,     "--library",
                                              ":memory:", "--disable-opencl",
                                              "--conf",   "plugins/imageio/format/tiff/bpp=16",
                                              "--conf",   "plugins/imageio/format/tiff/compress=0"};
        struct Variant {
            const char* label;
            std::vector<std::string> args;
            fs::path output;
        };
        std::vector<Variant> variants;
        variants.push_back({"darktable-cli (default history)",
                            {"darktable-cli", large, dir / "darktable.tif"},
                            dir / "darktable.tif"});
        variants.push_back({"darktable-cli (comparable history)",
                            {"darktable-cli", large, sidecar, dir / "darktable-stress.tif"},
                            dir / "darktable-stress.tif"});
        for (Variant& v : variants) {
            v.args.insert(v.args.end(), common.begin(), common.end());
            std::vector<Run> theirs;
            for (size_t i = 0; i < runs; ++i) {
                fs::remove(v.output);  // it names a new file rather than overwrite one
                theirs.push_back(runOn(v.args, cores));
            }
            Summary dt = summarize(theirs);
            // A history it could not read is reported on its standard output and leaves the module out.
            for (const Run& r : theirs)
                if (r.output.find("version mismatch") != std::string::npos ||
                    r.output.find("is not installed") != std::string::npos) {
                    std::printf("  %s: a module of the history was not applied:\n%s", v.label, r.output.c_str());
                    dt.ok = false;
                }
            print(v.label, dt, cores, runs);
            std::printf("  ours / %s: wall %.2f (goal: at most 0.30), peak memory %.2f\n", v.label, us.wall / dt.wall,
                        us.peakMB / dt.peakMB);
            status |= dt.ok ? 0 : 1;
        }
        if (fs::exists(dir / "darktable.tif") && fs::exists(dir / "darktable-stress.tif") &&
            sameFile(dir / "darktable.tif", dir / "darktable-stress.tif")) {
            std::printf("  darktable-cli: the comparable history changed nothing (not applied?)\n");
            status = 1;
        }
        compared = true;
    }
    if (!compared)
        std::printf(
            "rawtherapee-cli, darktable-cli: not installed, no comparison in this run (scripts/bootstrap "
            "bench)\n");
    return status;
}
