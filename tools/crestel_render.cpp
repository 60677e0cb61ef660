// Render tool (not a product feature): opens an image through the engine, sets slider values of the default layer
// (or of a layer made of the named groups) or applies a built-in preset, renders the full-size export and writes
// it. With --timing it also prints the time of each group and effect, of the whole render, of a slider move per
// group on a 2 MP preview, and the peak memory (and the libraries' timing lines go to standard error, as with
// CRESTEL_TRACE set); without it nothing is printed on success. `crestel_render --help` lists every option and every slider.
//
// The tool sets the application's allocator policy at start (foundation/OVAllocatorPolicy.h: previews reuse their
// temporaries from one heap, the export maps blocks of 2 MiB or more directly so its peak stays low).
// --malloc-default keeps the C library's defaults, to see the difference.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "effects/OVEngineStart.h"
#include "effects/WhiteBalance.h"
#include "engine/OVEffect.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVGroup.h"
#include "engine/OVImage.h"
#include "engine/OVImageExport.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVPreprocessor.h"
#include "engine/OVPreset.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVLogTrace.h"
#include "foundation/OVPaths.h"
#include "foundation/OVQueue.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVResources.h"
#include "imageio/OVTypeIdentifiers.h"

using namespace ov;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Processor time of the whole process (all threads), in milliseconds: on a busy machine it shows the work an
// idle one would spread over its cores.
double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

// Watches resident memory every few milliseconds while it lives; peak() is the most seen since the last reset.
class MemoryWatch {
public:
    MemoryWatch()
        : thread_([this] {
              while (!stop_.load()) {
                  note();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~MemoryWatch() {
        stop_.store(true);
        thread_.join();
    }
    void reset() { peak_.store(OVResidentMegabytes()); }
    double peak() {
        note();
        return peak_.load();
    }

private:
    void note() {
        const double now = OVResidentMegabytes();
        double seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {}
    }
    std::atomic<bool> stop_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void usage() {
    std::fprintf(
        stderr,
        "usage: crestel_render INPUT OUTPUT [options]   (crestel_render --help lists the options and sliders)\n"
        "       crestel_render --make-scaled WIDTHxHEIGHT INPUT OUTPUT\n");
}

// The built-in presets' folder.
std::filesystem::path presetsFolder() { return OVPaths::resourcesDirectory() / "Presets"; }

// "Group/Name" of every built-in preset, sorted.
std::vector<std::string> builtInPresetNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& g : std::filesystem::directory_iterator(presetsFolder(), ec)) {
        if (!g.is_directory()) continue;
        for (const auto& p : std::filesystem::directory_iterator(g.path(), ec))
            if (p.is_regular_file()) names.push_back(g.path().filename().string() + "/" + p.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void help() {
    std::printf(
        "usage: crestel_render INPUT OUTPUT [options]\n"
        "Renders INPUT through the default layer (all sliders at their defaults unless set) and writes the full-size\n"
        "result to OUTPUT, whose extension chooses the file type unless --type does.\n\n"
        "options:\n"
        "  --set IDENTIFIER=VALUE  set a slider (repeatable; after --preset); the value must lie in the slider's "
        "range\n"
        "  --preset GROUP/NAME     apply a built-in preset, e.g. \"Vivid/Pop\"\n"
        "  --stress                switch on every group of the default layer, each slider a set share of its range\n"
        "  --groups NAME,...       build the layer from these group classes instead of the default layer\n"
        "  --type TYPE             output type, as an extension (jpg, tif, png, ...) or a type identifier\n"
        "  --quality Q             JPEG and WebP quality, 1 to 100 (default 92)\n"
        "  --compression C         TIFF compression: none, lzw or deflate (default none)\n"
        "  --depth D               bits a sample: 8, 16 or 32 (float); default: the source's depth\n"
        "  --timing                print the time of each group and effect, the export, slider moves on a 2 MP\n"
        "                          preview and the peak memory\n"
        "  --figures               print the render's and the write's times (encoding and writing, checks, the flush\n"
        "                          to the disk apart), then main's time with the decode and the set-up apart\n"
        "  --moves N               with --timing: repeat the slider moves N times and print medians\n"
        "  --repeat N              export N times in one run, as a batch of N pictures does (its full-size buffers\n"
        "                          reused from one export to the next); --figures prints each\n"
        "  --preview-only          render the 2 MP preview only and write it as OUTPUT\n"
        "  --malloc-default        keep the C library's allocator settings\n"
        "  --help                  this text\n"
        "  crestel_render --make-scaled WIDTHxHEIGHT INPUT OUTPUT   a bilinear enlargement, for large test "
        "pictures\n\n");
    std::printf("output types: %s\n\n", OVWritableTypesDescription().c_str());
    std::printf("sliders of the default layer (identifier, range, default):\n");
    const OVLayerPtr layer = OVLayer::bexleyLayer();
    for (const OVGroupPtr& g : layer->groups()) {
        std::printf("  %s\n", g->identifier().c_str());
        for (const OVParameterPtr& p : g->parameters())
            if (!p->identifier().empty())
                std::printf("    %-44s %6g .. %-6g default %g\n", p->identifier().c_str(), double(p->minValue()),
                            double(p->maxValue()), double(p->defaultValue()));
    }
    std::printf(
        "  (on a camera RAW source OVWhiteBalanceEffect_Temperature is in kelvin, %g .. %g, its default the\n"
        "  camera's white balance)\n\n",
        double(OVWhiteBalanceEffect::kKelvinMin), double(OVWhiteBalanceEffect::kKelvinMax));
    std::printf("built-in presets:\n");
    for (const std::string& name : builtInPresetNames()) std::printf("  %s\n", name.c_str());
}

// Parses the whole string as a finite number.
std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool writeImage(const OVImageRef& image, const std::string& path, const OVExportOptions& options) {
    OVError error;
    if (!image || !OVExportImage(*image, path, options, &error)) {
        std::fprintf(stderr, "crestel_render: %s\n", error.localizedDescription.c_str());
        return false;
    }
    return true;
}

// Bilinear enlargement (or reduction) of the whole image to width x height, metadata kept.
int makeScaled(const std::string& sizeText, const std::string& input, const std::string& output) {
    OVExportOptions options;
    options.compressionQuality = 0.92;
    unsigned long W = 0, H = 0;
    char tail = 0;
    if (std::sscanf(sizeText.c_str(), "%lux%lu%c", &W, &H, &tail) != 2 || W == 0 || H == 0 || W > 65536 || H > 65536) {
        std::fprintf(stderr, "crestel_render: bad size '%s' (expected WIDTHxHEIGHT)\n", sizeText.c_str());
        return 2;
    }
    OVImageRef source = OVImage::imageWithURL(input);
    if (!source || !source->data()) {
        std::fprintf(stderr, "crestel_render: cannot open %s\n", input.c_str());
        return 1;
    }
    const size_t sw = size_t(source->imageWidth()), sh = size_t(source->imageHeight());
    OVImageRef scaled = source->copyNoData();
    scaled->setGeometry(W, H, uint64_t(W) * 16);
    auto pixels = OVAlignedAlloc<float>(size_t(W) * size_t(H) * 4);
    if (!pixels) {
        std::fprintf(stderr, "crestel_render: no memory for a %lux%lu image\n", W, H);
        return 1;
    }
    const float* s = source->data();
    float* d = pixels.get();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, H), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y < r.end(); ++y) {
            const double fy = std::clamp((double(y) + 0.5) * double(sh) / double(H) - 0.5, 0.0, double(sh - 1));
            const size_t y0 = size_t(fy), y1 = std::min(y0 + 1, sh - 1);
            const float ty = float(fy - double(y0));
            for (size_t x = 0; x < W; ++x) {
                const double fx = std::clamp((double(x) + 0.5) * double(sw) / double(W) - 0.5, 0.0, double(sw - 1));
                const size_t x0 = size_t(fx), x1 = std::min(x0 + 1, sw - 1);
                const float tx = float(fx - double(x0));
                for (size_t c = 0; c < 4; ++c) {
                    const float a = s[(y0 * sw + x0) * 4 + c], b = s[(y0 * sw + x1) * 4 + c];
                    const float e = s[(y1 * sw + x0) * 4 + c], f = s[(y1 * sw + x1) * 4 + c];
                    const float top = a + (b - a) * tx, bottom = e + (f - e) * tx;
                    d[(y * W + x) * 4 + c] = top + (bottom - top) * ty;
                }
            }
        }
    });
    scaled->adoptData(std::move(pixels));
    if (!writeImage(scaled, output, options)) return 1;
    std::printf("wrote %s (%lux%lu)\n", output.c_str(), W, H);
    return 0;
}

// Values that switch on all eight groups of the default layer with visible but moderate settings, as shares of each
// slider's range: a positive share moves the slider that part of the way from its default to its maximum, a
// negative one towards its minimum (so a RAW source's kelvin-scale temperature moves as far as an ordinary one).
const std::vector<std::pair<std::string, float>>& stressShares() {
    static const std::vector<std::pair<std::string, float>> shares = {
        {"OVWhiteBalanceEffect_Temperature", 0.2f},
        {"OVWhiteBalanceEffect_Tint", 0.1f},
        {"OVExposureEffect_Exposure", 0.15f},
        {"OVContrastEffect_contrast", 0.2f},
        {"OVHighlightsEffect_highlights", -0.3f},
        {"OVShadowsEffect_shadows", 0.3f},
        {"OVVibranceEffectS_Vibrance", 0.25f},
        {"Saturation", 0.1f},
        {"OVSmartContrastEffect_Highlights", 0.4f},
        {"OVSmartContrastEffect_Midtones", 0.4f},
        {"OVSmartContrastEffect_Shadows", 0.4f},
        {"OVTonalContrastGlobalEffect_Highlights", 0.5f},
        {"OVTonalContrastGlobalEffect_Midtones", 0.5f},
        {"OVTonalContrastGlobalEffect_Shadows", 0.5f},
        {"OVTonalContrastGlobalEffect_HighlightsM", 0.5f},
        {"OVTonalContrastGlobalEffect_MidtonesM", 0.5f},
        {"OVTonalContrastGlobalEffect_ShadowsM", 0.5f},
        {"OVDetailsEffect_Overall_Small_Detail", 0.4f},
        {"OVDetailsEffect_Overall_Medium_Detail", 0.3f},
        {"OVDetailsEffect_Overall_Large_Detail", 0.2f},
        {"OVDetailsEffect_Highlights_Small_Detail", 0.2f},
        {"OVDetailsEffect_Shadows_Small_Detail", 0.2f},
        {"OVSharpenEffect_Amount", 0.5f},
        {"OVVignetteEffect_Amount", -0.5f},
        {"OVVignetteEffect_CenterBrightness", 0.3f},
        {"OVFinalEffect_amount", -0.1f},
    };
    return shares;
}

float valueAtShare(const OVParameter& p, float share) {
    const float d = p.defaultValue();
    return share >= 0 ? d + share * (p.maxValue() - d) : d + share * (d - p.minValue());
}

OVParameterPtr findParameter(const OVLayerPtr& layer, const std::string& identifier) {
    for (const OVGroupPtr& group : layer->groups())
        for (const OVEffectPtr& effect : group->effects())
            for (const OVParameterPtr& p : effect->parameters())
                if (!p->identifier().empty() && p->identifier() == identifier) return p;
    return nullptr;
}

// The parameter a slider move of the group changes on the preview: its first slider away from the default, else
// its first slider.
OVParameterPtr sliderToMove(const OVGroupPtr& group) {
    OVParameterPtr first;
    for (const OVEffectPtr& effect : group->effects())
        for (const OVParameterPtr& p : effect->parameters()) {
            if (p->identifier().empty()) continue;
            if (!first) first = p;
            if (p->value() != p->defaultValue()) return p;
        }
    return first;
}

struct EffectTiming {
    std::string name;
    bool ran = false;  // false: skipped (at its defaults and allowed to be bypassed)
    double ms = 0;
    double cpuMs = 0;
    double peakMB = 0;
};

struct GroupTiming {
    std::string name;
    bool ran = false;
    double ms = 0;
    double cpuMs = 0;
    double peakMB = 0;  // resident memory high-water mark while the group ran
    std::vector<EffectTiming> effects;
};

// The layer's rule for an effect it may leave out: at its defaults and allowed to be bypassed.
bool skipped(const OVEffectPtr& effect, const CamData& cam) {
    return effect->bypassOnDefaultParametersForCamData(cam) && !effect->hasChangedValues();
}

// The export chain of the bottom layer run by hand, as the layer runs it without caches, timing each group and
// each effect.
std::vector<GroupTiming> timeGroups(const OVLayerPtr& layer, const OVImageRef& source) {
    std::vector<GroupTiming> timings;
    MemoryWatch watch;
    runSynchronouslyOnImageProcessingQueue([&] {
        OVLargeRenderAllocatorScope allocatorScope;  // as the export
        source->convertToExportMode();
        const OVSize size{double(source->imageWidth()), double(source->imageHeight())};
        layer->setThumbnail(nullptr);
        layer->setInputImage(source, size, OVRect(0, 0, size.width, size.height));
        OVPreprocessor& pre = layer->imagePreprocessor();
        const CamData cam = layer->camData();
        OVImageRef img = source->copy();
        for (const OVGroupPtr& group : layer->groups()) {
            GroupTiming t;
            t.name = group->identifier();
            if (img && group->needsProcessingForData(cam)) {
                t.ran = true;
                const auto t0 = Clock::now();
                const double c0 = cpuMilliseconds();
                for (const OVEffectPtr& effect : group->effects()) {
                    EffectTiming e;
                    e.name = effect->className();
                    if (!skipped(effect, cam)) {
                        e.ran = true;
                        watch.reset();
                        const auto e0 = Clock::now();
                        const double ec0 = cpuMilliseconds();
                        effect->processImage(img, img, nullptr, &pre);
                        OVReleaseFreeMemory();  // as the export does after each effect
                        e.ms = msSince(e0);
                        e.cpuMs = cpuMilliseconds() - ec0;
                        e.peakMB = watch.peak();
                        t.peakMB = std::max(t.peakMB, e.peakMB);
                    }
                    t.effects.push_back(e);
                }
                t.ms = msSince(t0);
                t.cpuMs = cpuMilliseconds() - c0;
            }
            timings.push_back(t);
        }
        layer->resetCache();
        source->convertToPreviewMode();
    });
    return timings;
}

// One effect pair of the preview: the main effect on the 2 MP crop and its twin on the thumbnail.
struct PreviewEffectTiming {
    size_t group = 0;
    size_t effect = 0;
    std::string name;
    double mainMs = 0;
    double twinMs = 0;
};

// The preview chain of the layer run by hand, effect pair by effect pair, with preprocessors of its own (the
// layer's caches are not touched): what the effects themselves cost of a slider move, without the engine.
std::vector<PreviewEffectTiming> timePreviewEffects(const OVLayerPtr& layer, const OVLayerControllerPtr& controller,
                                                    int rounds) {
    std::vector<PreviewEffectTiming> timings;
    runSynchronouslyOnImageProcessingQueue([&] {
        const OVImageRef cut = controller->cutImage(), thumb = controller->thumbnail(), source = controller->image();
        if (!cut || !thumb || !source) return;
        const CamData cam = layer->camData();
        OVPreprocessor pre, preT;
        pre.setImage(cut, OVSize{double(source->imageWidth()), double(source->imageHeight())}, controller->cropRect(),
                     cam);
        const OVSize thumbSize{double(thumb->imageWidth()), double(thumb->imageHeight())};
        preT.setImage(thumb, thumbSize, OVRect(0, 0, thumbSize.width, thumbSize.height), cam);
        pre.setMask(layer->mask());
        preT.setMask(layer->mask());
        pre.setWhiteLevel(layer->imagePreprocessor().whiteLevel());
        preT.setWhiteLevel(layer->imagePreprocessor().whiteLevel());
        const auto& groups = layer->groups();
        const auto& twins = layer->thumbnailGroups();
        OVImageRef cur = cut, curT = thumb;
        for (size_t g = 0; g < groups.size(); ++g) {
            if (!groups[g]->needsProcessingForData(cam)) continue;
            const auto& E = groups[g]->effects();
            const auto& ET = twins[g]->effects();
            for (size_t i = 0; i < E.size() && i < ET.size(); ++i) {
                if (skipped(E[i], cam)) continue;
                OVImageRef out = cur->copy(), outT = curT->copy();  // touched before timing
                PreviewEffectTiming t;
                t.group = g;
                t.effect = i;
                t.name = E[i]->className();
                std::vector<double> mainMs, twinMs;
                for (int r = 0; r < rounds; ++r) {
                    auto t0 = Clock::now();
                    E[i]->processImage(cur, out, curT, &pre);
                    mainMs.push_back(msSince(t0));
                    t0 = Clock::now();
                    ET[i]->processImage(curT, outT, curT, &preT);
                    twinMs.push_back(msSince(t0));
                }
                std::sort(mainMs.begin(), mainMs.end());
                std::sort(twinMs.begin(), twinMs.end());
                t.mainMs = mainMs[mainMs.size() / 2];
                t.twinMs = twinMs[twinMs.size() / 2];
                timings.push_back(t);
                cur = out;
                curT = outT;
            }
        }
    });
    return timings;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Splits "A,B,C" into its non-empty parts.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= text.size()) {
        const size_t comma = std::min(text.find(',', begin), text.size());
        if (comma > begin) parts.push_back(text.substr(begin, comma - begin));
        begin = comma + 1;
    }
    return parts;
}

struct Options {
    std::string input, output;
    std::vector<std::pair<std::string, double>> sets;
    std::vector<std::string> groupNames;
    std::string preset;
    bool stress = false, previewOnly = false, mallocDefault = false, timing = false, figures = false;
    int moves = 1, repeat = 1;
    std::string typeText;  // --type as given
    OVExportOptions exportOptions;
};

// Reads the command line into `o`; an exit status when the program should stop (2 for a bad command line, 0 after
// --help), none to go on.
std::optional<int> parseOptions(const std::vector<std::string>& args, Options& o) {
    o.exportOptions.compressionQuality = 0.92;
    auto bad = [](const std::string& text) {
        std::fprintf(stderr, "crestel_render: %s\n", text.c_str());
        return std::optional<int>(2);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            OVStartEngine(false);  // the slider and preset lists come from the effects' catalogue
            help();
            return 0;
        }
        static const char* const kWithValue[] = {"--groups",      "--moves", "--set",     "--preset", "--type",
                                                 "--compression", "--depth", "--quality", "--repeat"};
        if (std::find(std::begin(kWithValue), std::end(kWithValue), a) != std::end(kWithValue)) {
            if (i + 1 >= args.size()) return bad(a + " needs a value");
            const std::string& value = args[++i];
            const std::optional<double> n = parseNumber(value);
            if (a == "--groups") {
                o.groupNames = splitList(value);
                if (o.groupNames.empty()) return bad("--groups needs at least one group class name");
            } else if (a == "--moves") {
                if (!n || *n < 1 || *n > 1000 || *n != std::floor(*n))
                    return bad("bad --moves '" + value + "' (expected a whole number 1..1000)");
                o.moves = int(*n);
            } else if (a == "--repeat") {
                if (!n || *n < 1 || *n > 100 || *n != std::floor(*n))
                    return bad("bad --repeat '" + value + "' (expected a whole number 1..100)");
                o.repeat = int(*n);
            } else if (a == "--set") {
                const size_t eq = value.find('=');
                const std::optional<double> v =
                    eq == std::string::npos ? std::nullopt : parseNumber(value.substr(eq + 1));
                if (eq == 0 || !v) return bad("bad setting '" + value + "' (expected Identifier=number)");
                o.sets.emplace_back(value.substr(0, eq), *v);
            } else if (a == "--preset") {
                if (value.find('/') == std::string::npos) return bad("--preset takes GROUP/NAME, e.g. \"Vivid/Pop\"");
                o.preset = value;
            } else if (a == "--type") {
                o.typeText = value;
                o.exportOptions.typeIdentifier =
                    value.find('.') != std::string::npos ? value : OVTypeIdentifierForExtension(value);
            } else if (a == "--quality") {
                if (!n || *n < 1 || *n > 100) return bad("bad --quality '" + value + "' (expected 1..100)");
                o.exportOptions.compressionQuality = *n / 100.0;
            } else if (a == "--compression") {
                if (value == "none") o.exportOptions.tiffCompression = 1;
                else if (value == "lzw") o.exportOptions.tiffCompression = 5;
                else if (value == "deflate" || value == "zip") o.exportOptions.tiffCompression = 8;
                else return bad("bad --compression '" + value + "' (expected none, lzw or deflate)");
            } else if (a == "--depth") {
                if (!n || (*n != 8 && *n != 16 && *n != 32)) return bad("bad --depth '" + value + "' (8, 16 or 32)");
                o.exportOptions.depth = int(*n);
            }
        } else if (a == "--stress") {
            o.stress = true;
        } else if (a == "--preview-only") {
            o.previewOnly = true;
        } else if (a == "--figures") {
            o.figures = true;
        } else if (a == "--malloc-default") {
            o.mallocDefault = true;
        } else if (a == "--timing") {
            o.timing = true;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return bad("unknown option " + a);
        } else if (o.input.empty()) {
            o.input = a;
        } else if (o.output.empty()) {
            o.output = a;
        } else {
            usage();
            return 2;
        }
    }
    if (o.input.empty() || o.output.empty()) {
        usage();
        return 2;
    }
    return std::nullopt;
}

// Whether the output type can be written (exit status 2 when not): known before anything is rendered. Except for
// the types our own encoder writes, it asks the writers' probe, which encodes a small picture of every type once.
std::optional<int> checkOutputType(const Options& o) {
    OVError error;
    if (!o.typeText.empty() && !OVTypeCanBeWritten(o.exportOptions.typeIdentifier)) {
        std::fprintf(stderr, "crestel_render: cannot write files of type \"%s\"; types that can be written: %s\n",
                     o.typeText.c_str(), OVWritableTypesDescription().c_str());
        return 2;
    }
    if (o.exportOptions.typeIdentifier.empty() && OVExportTypeForPath(o.output, &error).empty()) {
        std::fprintf(stderr, "crestel_render: %s\n", error.localizedDescription.c_str());
        return 2;
    }
    return std::nullopt;
}

// Whether the output type is one only the writers' probe can tell writable (not one our own encoder writes).
bool needsWritersProbe(const Options& o) {
    const std::string type = o.exportOptions.typeIdentifier.empty()
                                 ? OVTypeIdentifierForExtension(OVPathExtension(o.output))
                                 : o.exportOptions.typeIdentifier;
    return !OVTypeHasOwnWriter(type);
}

std::string outputTypeName(const Options& o) {
    const std::string type = o.exportOptions.typeIdentifier.empty() ? OVExportTypeForPath(o.output, nullptr)
                                                                    : o.exportOptions.typeIdentifier;
    return OVDisplayNameForType(type);
}

// A built-in preset by "Group/Name"; none (with the reason printed) when there is none of that name.
OVPresetPtr builtInPreset(const std::string& groupAndName) {
    const size_t slash = groupAndName.find('/');
    const std::filesystem::path path = presetsFolder() / groupAndName.substr(0, slash) / groupAndName.substr(slash + 1);
    std::error_code ec;
    OVPresetPtr preset = std::filesystem::is_regular_file(path, ec) ? OVPreset::initWithPath(path.string()) : nullptr;
    if (!preset || !preset->parameters()) {
        std::fprintf(stderr, "crestel_render: no built-in preset %s (crestel_render --help lists them)\n",
                     groupAndName.c_str());
        return nullptr;
    }
    return preset;
}

// Ends the process at once when everything is written: the output file committed (flushed to the disk and renamed
// into place) and the standard streams flushed here. Leaving through main's end instead ran the process-wide
// destructors and wound the thread pool's workers down: some 80 ms more from the end of the write to the end of
// the process (22.5 MP 16-bit export), for memory and threads the kernel takes back whole anyway. Files still to
// be removed (images swapped to disk, private copies of sources, all in the process's private temporary folder)
// are removed by those destructors: with any there, main returns as usual.
bool exitWithoutFreeing(int status) {
    const std::string temporary = OVPrivateTemporaryDirectory();
    std::error_code ec;
    if (!temporary.empty() && !std::filesystem::remove(temporary, ec)) return false;  // not empty, or not removable
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    const auto mainStart = Clock::now();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--make-scaled") return makeScaled(args[1], args[2], args[3]);
    Options options;
    if (std::optional<int> status = parseOptions(args, options)) return *status;
    // The writers' probe runs beside the engine's start and the decode; its answer is awaited before anything
    // is rendered. A type our own encoder writes (TIFF) needs no probe, which would load the image library.
    std::thread probe;
    if (needsWritersProbe(options)) probe = std::thread([] { (void)OVWritableTypeIdentifiers(); });
    OVStartEngine(!options.mallocDefault);
    const std::string& input = options.input;
    const std::string& output = options.output;
    const std::vector<std::string>& groupNames = options.groupNames;
    const bool previewOnly = options.previewOnly;
    const int moves = options.moves;

    OVMainQueue::setMainThreadToCurrent();
    if (options.timing) {
        OVLogSetTracing(true);  // the libraries' own timing lines, on standard error
        std::printf("resident at start: %.0f MB\n", OVResidentMegabytes());
        if (std::getenv("CRESTEL_RENDER_SMAPS")) {
            if (FILE* f = std::fopen("/proc/self/smaps_rollup", "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, f)) std::fputs(line, stdout);
                std::fclose(f);
            }
        }
    }

    const double decodeStartMs = msSince(mainStart);
    auto t0 = Clock::now();
    OVImageRef source = OVImage::imageWithURL(input);
    const double decodeMs = msSince(t0);
    if (probe.joinable()) probe.join();
    if (std::optional<int> status = checkOutputType(options)) return *status;
    if (!source || !source->data()) {
        std::fprintf(stderr, "crestel_render: cannot open %s\n", input.c_str());
        return 1;
    }
    const double W = double(source->imageWidth()), H = double(source->imageHeight());
    if (options.timing)
        std::printf("input %s: %.0fx%.0f (%.1f MP), decoded in %.0f ms; resident %.0f MB, peak so far %.0f MB\n",
                    input.c_str(), W, H, W * H / 1e6, decodeMs, OVResidentMegabytes(), peakMegabytes());

    const auto setUpStart = Clock::now();
    OVLayerControllerPtr controller = OVLayerController::create(nullptr);
    if (!groupNames.empty()) {
        // A layer of the named groups takes the place of the default layer (inserted before the controller would
        // make that one, and configured by setImage like it).
        std::vector<OVGroupPtr> groups;
        for (const std::string& name : groupNames) {
            OVGroupPtr g = OVGroup::groupWithClassName(name);
            if (!g) {
                std::fprintf(stderr, "crestel_render: no group class named %s\n", name.c_str());
                return 2;
            }
            groups.push_back(std::move(g));
        }
        controller->insertLayer(OVLayer::initWithGroups(std::move(groups)), nullptr, false);
    }
    controller->setImage(source);
    const std::vector<OVLayerPtr> layers = controller->layers();
    if (layers.empty()) {
        std::fprintf(stderr, "crestel_render: the controller made no layer\n");
        return 1;
    }
    const OVLayerPtr layer = layers.front();

    // The layer as it stands: groups whose class or effects are not registered yet are reported.
    const std::vector<std::string>& expected = groupNames.empty() ? OVDefaultLayerGroupClassNames() : groupNames;
    std::map<std::string, OVGroupPtr> present;
    for (const OVGroupPtr& g : layer->groups()) present[g->identifier()] = g;
    int missing = 0;
    for (const std::string& name : expected) {
        auto it = present.find(name);
        if (it == present.end()) {
            std::fprintf(stderr, "group %s: MISSING (class not registered)\n", name.c_str());
            ++missing;
        } else if (it->second->effects().empty()) {
            std::fprintf(stderr, "group %s: present but without effects (effect classes not registered)\n",
                         name.c_str());
            ++missing;
        }
    }

    // Settings after the camera record has put each slider on its scale (a RAW source's temperature in kelvin).
    int unknown = 0;
    if (!options.preset.empty()) {
        OVPresetPtr preset = builtInPreset(options.preset);
        if (!preset) return 2;
        layer->activateParameters(&*preset->parameters());
    }
    if (options.stress) {
        for (const auto& [identifier, share] : stressShares()) {
            if (OVParameterPtr p = findParameter(layer, identifier)) {
                p->setValue(valueAtShare(*p, share));
            } else if (groupNames.empty()) {  // a layer of chosen groups holds only some of them
                std::fprintf(stderr, "stress: no parameter %s in the default layer (its group is missing)\n",
                             identifier.c_str());
                ++unknown;
            }
        }
    }
    for (const auto& [identifier, value] : options.sets) {
        OVParameterPtr p = findParameter(layer, identifier);
        if (!p) {
            std::fprintf(stderr, "crestel_render: no slider with identifier %s (crestel_render --help lists them)\n",
                         identifier.c_str());
            return 2;
        }
        if (value < p->minValue() || value > p->maxValue()) {
            const bool kelvin = identifier == "OVWhiteBalanceEffect_Temperature" && OVCamDataIsRaw(source->camData());
            std::fprintf(stderr, "crestel_render: %s takes values from %g to %g%s, not %g\n", identifier.c_str(),
                         double(p->minValue()), double(p->maxValue()), kelvin ? " (kelvin on a RAW source)" : "",
                         value);
            return 2;
        }
        p->setValue(float(value));
    }
    runSynchronouslyOnImageProcessingQueue([] {});
    OVMainQueue::runUntilIdle();
    const double setUpMs = msSince(setUpStart);

    int active = 0;
    for (const OVGroupPtr& g : layer->groups())
        if (g->needsProcessingForData(layer->camData())) ++active;
    if (options.timing) {
        std::printf("resident with the controller set up: %.0f MB, peak so far %.0f MB\n", OVResidentMegabytes(),
                    peakMegabytes());
        std::printf("%s: %zu groups, %d active%s\n", groupNames.empty() ? "default layer" : "layer of the named groups",
                    layer->groups().size(), active, missing || unknown ? " (some groups missing: see above)" : "");
    }

    int status = 0;
    // A batch's scope: each export takes the full-size buffers the one before freed.
    std::optional<OVBlockPoolScope> batch;
    if (options.repeat > 1) batch.emplace();
    for (int round = 1; round < options.repeat && !previewOnly && status == 0; ++round) {
        OVImageRef result;
        OVError error;
        const auto r0 = Clock::now();
        if (!controller->getFullsizeOutputImage(&result, &error)) {
            std::fprintf(stderr, "crestel_render: export failed: %s\n", error.localizedDescription.c_str());
            return 1;
        }
        const double renderMs = msSince(r0);
        const auto w0 = Clock::now();
        if (!writeImage(result, output, options.exportOptions)) status = 1;
        else if (options.figures)
            std::printf("batch export %d of %d: render %.0f ms, write %.0f ms\n", round, options.repeat, renderMs,
                        msSince(w0));
    }
    if (!previewOnly && status == 0) {
        // The full-size export through the layer controller (the last of a batch).
        t0 = Clock::now();
        const double c0 = cpuMilliseconds();
        OVImageRef result;
        OVError error;
        const bool ok = controller->getFullsizeOutputImage(&result, &error);
        const double exportMs = msSince(t0), exportCpu = cpuMilliseconds() - c0;
        const double exportPeak = peakMegabytes();
        OVMainQueue::runUntilIdle();
        if (!ok) {
            std::fprintf(stderr, "crestel_render: export failed: %s\n", error.localizedDescription.c_str());
            return 1;
        }
        if (options.timing)
            std::printf(
                "full-size export: %.0f ms wall, %.0f ms processor time; peak memory %.0f MB (process, decode "
                "included)\n",
                exportMs, exportCpu, exportPeak);
        t0 = Clock::now();
        OVImageWriteFigures writeFigures;
        OVExportOptions exportOptions = options.exportOptions;
        exportOptions.figures = &writeFigures;
        const bool written = writeImage(result, output, exportOptions);
        const double writeMs = msSince(t0);
        if (written && options.figures) {
            std::printf(
                "render: %.0f ms; write: %.0f ms (pixels for the file %.0f ms, encoding and writing %.0f ms, "
                "checks %.0f ms, flush to the disk %.0f ms)\n",
                exportMs, writeMs,
                writeMs - 1e3 * (writeFigures.encodeSeconds + writeFigures.checkSeconds + writeFigures.syncSeconds),
                writeFigures.encodeSeconds * 1e3, writeFigures.checkSeconds * 1e3, writeFigures.syncSeconds * 1e3);
            // What main spends besides the render and the write; the process's wall time less `main` is the
            // loading of the libraries before main and the exit after it.
            std::printf(
                "main: %.0f ms (start of main to the decode %.0f ms, decode %.0f ms, controller set-up %.0f ms)\n",
                msSince(mainStart), decodeStartMs, decodeMs, setUpMs);
        }
        if (!written) status = 1;
        else if (options.timing)
            std::printf("wrote %s (%llux%llu, %s) in %.0f ms\n", output.c_str(),
                        (unsigned long long)result->imageWidth(), (unsigned long long)result->imageHeight(),
                        outputTypeName(options).c_str(), writeMs);
        result.reset();
        if (!options.timing && status == 0) exitWithoutFreeing(status);  // returns only when files remain to remove
        if (!options.timing) return status;

        // The same chain by hand, group by group.
        const std::vector<GroupTiming> timings = timeGroups(layer, source);
        double total = 0, totalCpu = 0;
        for (const GroupTiming& t : timings) total += t.ms, totalCpu += t.cpuMs;
        std::printf("per group (full size, %.1f MP):             wall    processor  share  resident peak\n",
                    W * H / 1e6);
        for (const GroupTiming& t : timings) {
            if (t.ran)
                std::printf("  %-28s %8.1f ms %8.1f ms  %5.1f %%  %6.0f MB\n", t.name.c_str(), t.ms, t.cpuMs,
                            total > 0 ? 100.0 * t.ms / total : 0.0, t.peakMB);
            else std::printf("  %-28s  skipped\n", t.name.c_str());
        }
        std::printf("  %-28s %8.1f ms %8.1f ms\n", "sum of groups", total, totalCpu);
        std::vector<GroupTiming> sorted = timings;
        std::sort(sorted.begin(), sorted.end(), [](const GroupTiming& a, const GroupTiming& b) { return a.ms > b.ms; });
        std::printf("dominant groups:");
        double covered = 0;
        for (const GroupTiming& t : sorted) {
            if (!t.ran || covered >= 0.6 * total) break;
            covered += t.ms;
            std::printf(" %s (%.0f %%)", t.name.c_str(), total > 0 ? 100.0 * t.ms / total : 0.0);
        }
        std::printf("\n");
        std::printf("per effect (full size, %.1f MP):            wall    processor  share  resident peak\n",
                    W * H / 1e6);
        for (const GroupTiming& t : timings) {
            if (!t.ran) continue;
            for (const EffectTiming& e : t.effects) {
                const std::string label = t.name + " / " + e.name;
                if (e.ran)
                    std::printf("  %-46s %8.1f ms %8.1f ms  %5.1f %%  %6.0f MB\n", label.c_str(), e.ms, e.cpuMs,
                                total > 0 ? 100.0 * e.ms / total : 0.0, e.peakMB);
                else std::printf("  %-46s  skipped (at its defaults)\n", label.c_str());
            }
        }
    }

    // The 2 MP preview of the whole picture, then one slider move per active group.
    const double s = std::min(1.0, std::sqrt(2.0e6 / (W * H)));
    const OVSize fit{std::floor(W * s), std::floor(H * s)};
    controller->setProcessRect(OVRect(0, 0, W, H), fit);
    OVImageRef preview;
    double firstMs = 0;
    runSynchronouslyOnImageProcessingQueue([&] {
        const auto p0 = Clock::now();
        controller->getOutputImage(&preview, nullptr);
        firstMs = msSince(p0);
    });
    OVMainQueue::runUntilIdle();
    if (!preview) {
        std::fprintf(stderr, "crestel_render: the preview render gave no image\n");
        return 1;
    }
    if (!options.timing) return writeImage(preview, output, options.exportOptions) ? status : 1;
    std::printf("preview %llux%llu: first render %.0f ms; peak so far %.0f MB\n",
                (unsigned long long)preview->imageWidth(), (unsigned long long)preview->imageHeight(), firstMs,
                peakMegabytes());
    // What the effects alone cost at preview size, pair by pair (main chain on the crop, twin on the thumbnail).
    const std::vector<PreviewEffectTiming> effectTimes = timePreviewEffects(layer, controller, 3);
    OVMainQueue::runUntilIdle();

    struct Move {
        OVGroupPtr group;
        OVParameterPtr parameter;
        size_t groupIndex = 0, effectIndex = 0;
        std::vector<double> ms, cpu, effectsMs;
    };
    std::vector<Move> plan;
    for (size_t g = 0; g < layer->groups().size(); ++g) {
        const OVGroupPtr& group = layer->groups()[g];
        OVParameterPtr p = sliderToMove(group);
        if (!p) continue;
        Move m{group, p, g, 0, {}, {}, {}};
        for (size_t e = 0; e < group->effects().size(); ++e)
            for (const OVParameterPtr& q : group->effects()[e]->parameters())
                if (q == p) m.effectIndex = e;
        plan.push_back(std::move(m));
    }
    std::map<std::string, std::vector<double>> inChain;  // each effect's times over every move that ran it
    for (int round = 0; round < moves; ++round) {
        for (Move& m : plan) {
            const OVParameterPtr& p = m.parameter;
            const float old = p->value();
            p->setValue(old + 1.0f <= p->maxValue() ? old + 1.0f : old - 1.0f);
            double ms = 0, cpu = 0, effectsMs = 0;
            runSynchronouslyOnImageProcessingQueue([&] {
                const auto p0 = Clock::now();
                const double c0 = cpuMilliseconds();
                OVImageRef image;
                controller->getOutputImage(&image, nullptr);
                image.reset();  // as a receiver that has drawn it lets go
                ms = msSince(p0);
                cpu = cpuMilliseconds() - c0;
                effectsMs = layer->lastRenderEffectMilliseconds();
                for (const auto& [name, spent] : layer->lastRenderEffectTimes()) inChain[name].push_back(spent);
            });
            OVMainQueue::runUntilIdle();
            m.ms.push_back(ms);
            m.cpu.push_back(cpu);
            m.effectsMs.push_back(effectsMs);
            p->setValue(old);
            runSynchronouslyOnImageProcessingQueue([&] {
                OVImageRef image;
                controller->getOutputImage(&image, nullptr);
            });
            OVMainQueue::runUntilIdle();
        }
    }
    std::printf("slider move per group (preview re-render from the changed effect%s):\n",
                moves > 1 ? ", median of the moves" : "");
    double worst = 0;
    for (const Move& m : plan) {
        const double ms = median(m.ms), cpu = median(m.cpu);
        worst = std::max(worst, ms);
        std::printf("  %-28s %-44s %6.1f ms wall %7.1f ms processor%s\n", m.group->identifier().c_str(),
                    m.parameter->identifier().c_str(), ms, cpu, ms > 50.0 ? "  (over 50 ms)" : "");
    }
    // The engine's share: a move's wall time less what its effects take when run by hand one after the other.
    std::printf("preview effects by hand (median of 3):             main %llux%llu   thumbnail\n",
                (unsigned long long)preview->imageWidth(), (unsigned long long)preview->imageHeight());
    for (const PreviewEffectTiming& t : effectTimes) {
        const std::string label = layer->groups()[t.group]->identifier() + " / " + t.name;
        std::printf("  %-46s %8.1f ms %8.1f ms\n", label.c_str(), t.mainMs, t.twinMs);
    }
    std::printf(
        "slider move = effect pairs in the layer (main beside thumbnail) + engine (pools, caches, result "
        "copies, overlays); by hand one after the other: main + thumbnail\n");
    for (const Move& m : plan) {
        double main = 0, twin = 0;
        for (const PreviewEffectTiming& t : effectTimes) {
            if (t.group < m.groupIndex || (t.group == m.groupIndex && t.effect < m.effectIndex)) continue;
            main += t.mainMs;
            twin += t.twinMs;
        }
        const double ms = median(m.ms), inEffects = median(m.effectsMs);
        std::printf("  %-28s %6.1f ms = %6.1f + %5.1f ms;  by hand %6.1f + %5.1f ms\n", m.group->identifier().c_str(),
                    ms, inEffects, ms - inEffects, main, twin);
    }
    std::printf("effects in the moves' chains (main beside thumbnail, median over every move that ran them):\n");
    // Each effect alone, then the banded runs it opens (several effects a band at a time, names joined by " + ").
    for (const PreviewEffectTiming& t : effectTimes) {
        for (auto it = inChain.begin(); it != inChain.end();) {
            if (it->first != t.name && it->first.rfind(t.name + " + ", 0) != 0) {
                ++it;
                continue;
            }
            std::printf("  %-46s %8.2f ms  (%zu runs)\n", it->first.c_str(), median(it->second), it->second.size());
            it = inChain.erase(it);
        }
    }
    std::printf("slowest slider move: %.1f ms\n", worst);
    std::printf("resident after the moves: %.0f MB\n", OVResidentMegabytes());
    if (!previewOnly) {
        // The export as the application makes it: after previews, with their caches and crop alive.
        MemoryWatch watch;
        watch.reset();
        const auto e0 = Clock::now();
        OVImageRef result;
        OVError error;
        controller->getFullsizeOutputImage(&result, &error);
        const double ms = msSince(e0);
        const double peak = watch.peak();
        result.reset();
        OVMainQueue::runUntilIdle();
        std::printf("full-size export after the previews: %.0f ms wall; peak resident %.0f MB\n", ms, peak);
    }
    std::printf("peak memory: %.0f MB\n", peakMegabytes());
    if (previewOnly && !writeImage(preview, output, options.exportOptions)) status = 1;
    return status;
}
