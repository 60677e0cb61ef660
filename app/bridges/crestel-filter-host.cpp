// crestel-filter-host: loads the filter plug-in with dlopen and plays the host's side of a filter run on an image
// file, then writes the document as it stands after the run. See usage() for the options.
#include <dlfcn.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bridges/FilterHostSimulator.h"
#include "bridges/FilterTransfer.h"
#include "protocol/ExchangeFiles.h"

using namespace ov::bridges;
namespace protocol = ov::protocol;

namespace {

// Plays one filter run from start to finish: main reads the options, loads the plug-in library,
// then turns the input image into a SimulatedDocument of separate planes in the host's value
// range. The document is moved into a SimulatedHost, which calls the plug-in's entry point and
// holds the document, and the action descriptor if there is one, when the run is over. Both are
// read back from the host afterwards, to compare the document with a copy taken before, to record
// the action and to write the output. The helpers report a failure by a message and a false
// result, and main turns that into exit status 3.
const char* kUsage =
    "usage: crestel-filter-host [options] INPUT OUTPUT\n"
    "Runs the filter plug-in on INPUT as a host would and writes the document after the run to OUTPUT.\n"
    "  --plugin PATH          the plug-in library (default: CrestelFilter.so beside this program)\n"
    "  --depth 8|16           bits per channel of the document (default: 16 for 16-bit inputs, else 8)\n"
    "  --fourth-plane         give the document a fourth plane (the input's alpha, or a ramp)\n"
    "  --selection X,Y,W,H    filter only this rectangle\n"
    "  --mask ellipse         select an ellipse inside the filter rectangle\n"
    "  --tile WxH             the host's tile size (default 256x256)\n"
    "  --title TEXT           the document's title (default: the input's file name); --no-title for none\n"
    "  --action FILE          the recorded action: replayed when the file exists, written after the run\n"
    "  --playback             the run replays an action\n"
    "  --dialog MODE          the action's dialog setting: required (default), optional or none\n"
    "  --parameters           ask for the plug-in's parameters first, as a first run from the menu does\n"
    "  --no-big-document      offer only the 16-bit rectangles\n"
    "  --abort-after N        the abort test answers yes from the N-th progress report on\n"
    "  --fail-advance N       the N-th pixel request fails\n"
    "  --planes N             announce N planes whatever the document has (to test refusals)\n"
    "  --about                show the plug-in's about box and stop\n"
    "Exit status: 0 applied, 1 cancelled, 2 another plug-in error, 3 bad arguments or files.\n";

// Returns 3 so that a caller can refuse and leave in one statement. main also uses it after the
// image is loaded, for a selection or an action file that does not fit.
int usage(const std::string& why) {
    std::fprintf(stderr, "crestel-filter-host: %s\n%s", why.c_str(), kUsage);
    return 3;
}

// Resolves the program's own path through /proc/self/exe, so the default plug-in is found whatever
// the working directory: /opt/x/crestel-filter-host gives /opt/x/CrestelFilter.so. If the link
// cannot be read, the bare name is returned and dlopen applies its own search.
std::string besideThisProgram(const std::string& name) {
    char path[PATH_MAX];
    // readlink does not end the text with a zero byte, so the string below is built from the
    // returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return name;
    std::string self(path, size_t(n));
    return self.substr(0, self.rfind('/') + 1) + name;
}

// Fills *doc from the image file. On failure *error is set and *doc is left as it was, because it
// is assigned only after the pixels have been read.
bool loadDocument(const std::string& path, int depth, bool fourthPlane, SimulatedDocument* doc, std::string* error) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        *error = "cannot read " + path + ": " + OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    // Zero means that no depth was asked for. Formats with two or more bytes per channel, floating
    // point included, then become 16-bit documents.
    if (depth == 0) depth = spec.format.size() >= 2 ? 16 : 8;
    const int channels = spec.nchannels;
    std::vector<uint16_t> pixels(size_t(spec.width) * size_t(spec.height) * size_t(channels));
    // The library converts whatever the file holds to the full 16-bit range, so 8-bit 255 arrives
    // as 65535 and toHost needs to know only the target depth.
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT16, pixels.data())) {
        *error = "cannot read " + path + ": " + in->geterror();
        return false;
    }
    *doc = SimulatedDocument::make(spec.width, spec.height, fourthPlane ? 4 : 3, depth);
    // Host values: 0..255, or 0..32768 for 16 bits.
    auto toHost = [&](uint16_t u) {
        // Both scalings round to nearest. For 16 bits 65535 becomes 32768, and the largest
        // intermediate value, 65535 * 32768 + 32767 = 2147483647, still fits in 32 bits. For 8
        // bits (65535 + 128) / 257 gives 255.
        return depth == 16 ? uint16_t((uint32_t(u) * 32768u + 32767u) / 65535u) : uint16_t((u + 128u) / 257u);
    };
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            // The file's samples are interleaved by pixel, while the document is addressed by
            // plane.
            const uint16_t* p = &pixels[(size_t(y) * size_t(spec.width) + size_t(x)) * size_t(channels)];
            // Images with one or two channels are grey: channel 0 is repeated in all three colour
            // planes.
            for (int k = 0; k < 3; ++k) doc->at(k, x, y) = toHost(p[channels >= 3 ? k : 0]);
            // With two or four channels the last one serves as alpha. Otherwise the plane is a
            // ramp from 0 at the left edge to the maximum at the right, and the max() avoids a
            // division by zero in an image one pixel wide.
            if (fourthPlane)
                doc->at(3, x, y) = channels == 4 || channels == 2
                                       ? toHost(p[channels - 1])
                                       : toHost(uint16_t(65535u * uint32_t(x) / uint32_t(std::max(1, spec.width - 1))));
        }
    if (const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile")) {
        const auto* bytes = static_cast<const uint8_t*>(icc->data());
        doc->iccProfile.assign(bytes, bytes + icc->type().size());
    }
    const float xres = spec.get_float_attribute("XResolution", 0);
    // A missing unit counts as inches. A resolution per centimetre is not converted: the document
    // then keeps the dpi it was made with.
    if (xres > 0 && spec.get_string_attribute("ResolutionUnit", "in") != "cm") doc->dpi = xres;
    return true;
}

// Writes the planes interleaved again, with the ICC profile but without the resolution.
bool saveDocument(const std::string& path, const SimulatedDocument& doc, std::string* error) {
    // Counts the planes that hold data, not doc.planes, so a number announced with --planes does
    // not alter the output's channels.
    const int n = int(doc.data.size());
    OIIO::ImageSpec spec(doc.width, doc.height, n, doc.depth == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    if (n == 4) spec.alpha_channel = 3;
    spec.attribute("compression", "none");
    if (!doc.iccProfile.empty())
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(doc.iccProfile.size())),
                       doc.iccProfile.data());
    std::vector<uint16_t> pixels(size_t(doc.width) * size_t(doc.height) * size_t(n));
    for (int32_t y = 0; y < doc.height; ++y)
        for (int32_t x = 0; x < doc.width; ++x)
            for (int k = 0; k < n; ++k) {
                // The buffer is full-range 16-bit for either depth, and the library reduces it to
                // the file's format. An 8-bit 200 is stored as 51400 and comes out as 200 again.
                const uint16_t v = doc.at(k, x, y);
                pixels[(size_t(y) * size_t(doc.width) + size_t(x)) * size_t(n) + size_t(k)] =
                    doc.depth == 16 ? hostToFull16(v) : uint16_t(v * 257u);
            }
    auto out = OIIO::ImageOutput::create(path);
    // The order matters: each step needs the one before it, and close() is checked too because
    // some write errors show only there. Without a writer object the message comes from the
    // library's global error.
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::UINT16, pixels.data()) || !out->close()) {
        *error = "cannot write " + path + ": " + (out ? out->geterror() : OIIO::geterror());
        return false;
    }
    return true;
}

// Gives the text for the result line only; the exit status is chosen separately at the end of
// main.
const char* meaning(int16_t result) {
    switch (result) {
        case filterNoError:
            return "applied";
        case filterUserCanceledError:
            return "cancelled";
        case filterMemoryFullError:
            return "out of memory";
        case filterHostInsufficientError:
            return "the host's record is insufficient";
        case filterBadModeError:
            return "mode or depth not handled";
        default:
            return "error from the host";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin = besideThisProgram("CrestelFilter.so"), actionFile, input, output;
    std::optional<std::string> title;
    bool noTitle = false, fourthPlane = false, ellipse = false, withParameters = false, about = false;
    bool bigDocument = true, playback = false;
    // Defaults that stand for "not given": depth 0 lets loadDocument choose, and a negative planes
    // leaves the document's own count.
    int depth = 0, planes = -1, abortAfter = -1, failAdvance = -1;
    int16_t playInfo = filterPlayDialogRequired;
    int tileW = 256, tileH = 256;
    std::optional<FilterRect32> selection;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like, so "--title --about" sets the title to
        // "--about".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        // An option whose branch below reads *v must be listed here, or it would dereference an
        // empty optional.
        if (a == "--plugin" || a == "--depth" || a == "--selection" || a == "--mask" || a == "--tile" ||
            a == "--title" || a == "--action" || a == "--dialog" || a == "--abort-after" || a == "--fail-advance" ||
            a == "--planes") {
            v = value();
            if (!v) return usage(a + " needs a value");
        }
        if (a == "--plugin") plugin = *v;
        else if (a == "--depth") {
            // atoi gives 0 for text that is not a number, which the next check refuses, so 0 keeps
            // its meaning of "not given".
            depth = std::atoi(v->c_str());
            if (depth != 8 && depth != 16) return usage("--depth is 8 or 16");
        } else if (a == "--selection") {
            int x, y, w, h;
            if (std::sscanf(v->c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return usage("--selection X,Y,W,H");
            // The order is top, left, bottom, right, with the last two exclusive: 10,20,100,50
            // becomes {20, 10, 70, 110}. The bounds are checked once the image size is known.
            selection = FilterRect32{y, x, y + h, x + w};
        } else if (a == "--mask") {
            if (*v != "ellipse") return usage("--mask takes ellipse");
            ellipse = true;
        } else if (a == "--tile") {
            if (std::sscanf(v->c_str(), "%dx%d", &tileW, &tileH) != 2) return usage("--tile WxH");
        } else if (a == "--title") title = *v;
        else if (a == "--no-title") noTitle = true;
        else if (a == "--action") actionFile = *v;
        else if (a == "--dialog") {
            if (*v == "required") playInfo = filterPlayDialogRequired;
            else if (*v == "optional") playInfo = filterPlayDialogOptional;
            else if (*v == "none") playInfo = filterPlayDialogNone;
            else return usage("--dialog is required, optional or none");
        } else if (a == "--abort-after") abortAfter = std::atoi(v->c_str());
        else if (a == "--fail-advance") failAdvance = std::atoi(v->c_str());
        else if (a == "--planes") planes = std::atoi(v->c_str());
        else if (a == "--fourth-plane") fourthPlane = true;
        else if (a == "--playback") playback = true;
        else if (a == "--parameters") withParameters = true;
        else if (a == "--no-big-document") bigDocument = false;
        else if (a == "--about") about = true;
        else if (!a.empty() && a[0] == '-') return usage("unknown option " + a);
        else if (input.empty()) input = a;
        else if (output.empty()) output = a;
        else return usage("more than one output");
    }
    if (!about && (input.empty() || output.empty())) return usage("INPUT and OUTPUT are needed");

    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a run. The library
    // stays loaded until the process ends.
    void* library = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* main = library ? reinterpret_cast<FilterPluginMain>(::dlsym(library, "PluginMain")) : nullptr;
    if (!main) {
        std::fprintf(stderr, "crestel-filter-host: cannot load the plug-in %s: %s\n", plugin.c_str(), ::dlerror());
        return 3;
    }
    if (about) {
        // The about call needs a host but no image, so a single 8-bit pixel with three planes
        // stands in.
        SimulatedHost host(SimulatedDocument::make(1, 1, 3, 8));
        host.call(main, filterSelectorAbout);
        return 0;
    }

    SimulatedDocument doc;
    std::string error;
    if (!loadDocument(input, depth, fourthPlane, &doc, &error)) {
        std::fprintf(stderr, "crestel-filter-host: %s\n", error.c_str());
        return 3;
    }
    FilterRect32 area{0, 0, doc.height, doc.width};
    if (selection) {
        const FilterRect32 s = *selection;
        // Right and bottom may equal the image's width and height, being exclusive. An empty or
        // negative rectangle is refused, which also keeps the ellipse's radii above zero.
        if (s.left < 0 || s.top < 0 || s.right > doc.width || s.bottom > doc.height || s.right <= s.left ||
            s.bottom <= s.top)
            return usage("the selection lies outside the image");
        area = s;
    }
    if (ellipse) {
        // The mask covers the whole document, row by row, and stays 0 outside the filter
        // rectangle.
        doc.mask.assign(size_t(doc.width) * size_t(doc.height), 0);
        const double cx = (area.left + area.right) / 2.0, cy = (area.top + area.bottom) / 2.0;
        const double rx = (area.right - area.left) / 2.0, ry = (area.bottom - area.top) / 2.0;
        for (int32_t y = area.top; y < area.bottom; ++y)
            for (int32_t x = area.left; x < area.right; ++x) {
                // Tests pixel centres, hence the 0.5. In a 4x4 area the corner pixel has dx = dy =
                // -0.75, sum 1.125, and is left out; its neighbour has 0.5625 + 0.0625 and is
                // selected.
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1) doc.mask[size_t(y) * size_t(doc.width) + size_t(x)] = 255;
            }
    }
    // Copied here because doc is moved into the host below and must not be read after that.
    const SimulatedDocument before = doc;
    if (planes >= 0) doc.planes = planes;  // announced only: the planes' data stay as they are
    SimulatedHost host(std::move(doc));
    host.filterRect = area;
    host.tileWidth = int16_t(tileW);
    host.tileHeight = int16_t(tileH);
    host.bigDocument = bigDocument;
    host.playback = playback;
    host.playInfo = playInfo;
    host.abortAtProgress = abortAfter;
    host.failAdvanceAt = failAdvance;
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole name is used. On
    // the next line --no-title wins over --title.
    if (!noTitle && !title) title = input.substr(input.rfind('/') + 1);
    host.title = noTitle ? std::nullopt : title;
    if (!actionFile.empty()) {
        std::ifstream in(actionFile, std::ios::binary);
        // A file that cannot be opened is no error: the run goes on without a descriptor from it.
        if (in) {
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            host.descriptor = parseDescriptor(bytes);
            if (!host.descriptor) return usage(actionFile + " is not an action file of this host");
        }
    }

    const auto started = std::chrono::steady_clock::now();
    // The counters are cumulative, so the start values are subtracted after the run.
    const double selfBefore = processorSeconds(false), childrenBefore = processorSeconds(true);
    const int16_t result = host.run(main, withParameters);
    // The application is a child of this process, reaped by the plug-in: its processor time shows here.
    std::fprintf(stderr,
                 "crestel-filter-host: the filter run took %.3f s (processor: host %.3f s, application %.3f s)\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                 processorSeconds(false) - selfBefore, processorSeconds(true) - childrenBefore);
    const bool changed = !(host.document() == before);
    std::printf("result %d (%s); document %s\n", result, meaning(result), changed ? "changed" : "unchanged");
    // Recorded whatever the result was, as long as the host holds a descriptor. A failed write is
    // reported but does not change the exit status.
    if (!actionFile.empty() && host.descriptor) {
        std::string ignored;
        if (!protocol::writeFileAtomically(actionFile, serializeDescriptor(*host.descriptor), &ignored))
            std::fprintf(stderr, "crestel-filter-host: cannot record the action: %s\n", ignored.c_str());
    }
    // The document is written after a cancelled or failed run as well, so its state can be
    // examined. If this fails, status 3 replaces the run's own.
    if (!saveDocument(output, host.document(), &error)) {
        std::fprintf(stderr, "crestel-filter-host: %s\n", error.c_str());
        return 3;
    }
    return result == filterNoError ? 0 : result == filterUserCanceledError ? 1 : 2;
}
