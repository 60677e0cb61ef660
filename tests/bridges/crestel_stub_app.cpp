// A stand-in for the application in the bridge tests: reads its launch arguments with the protocol library (or
// asks the messenger's service for them), records what it was given, and answers as told by STUB_MODE:
//   apply      inverts the exchange image's colour samples and writes the result atomically (default);
//   identity   writes the same pixels in a new file (a real apply whose pixels did not change);
//   same       writes a byte-identical copy (an apply that the outcome rule reads as cancel);
//   cancel     writes nothing;
//   crash      dies half-way through an atomic write;
//   truncate   cuts the exchange file in half in place (a broken writer);
//   resize     writes a TIFF of another size;   float / eight   writes a 32-bit float / 8-bit result;
//   messenger-apply / messenger-cancel / messenger-silent: asks the service for its arguments, then reports
//              apply, cancel or nothing; messenger-foreign: a second process of its own calls the service too.
// STUB_LOG: file that each launch appends its record to (arguments, preset file content, service answers).
// STUB_PRESET_WRITE: bytes written to the preset path before quitting. STUB_SLEEP_MS: wait before answering.
// STUB_GATE: a path; the stub waits (at most a minute) until something exists there before answering.
// With -OVExportPresets PATH it writes a small presets list there and exits.
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/ExchangeFiles.h"
#include "protocol/PluginProtocol.h"
#include "protocol/PluginService.h"
#include "protocol/test_program_env.h"

namespace protocol = ov::protocol;

using protocol_test::env;
using protocol_test::escaped;

namespace {

void logRecord(const std::vector<std::string>& lines) {
    const std::string path = env("STUB_LOG");
    if (path.empty()) return;
    std::ofstream log(path, std::ios::app);
    for (const std::string& l : lines) log << escaped(l) << '\n';
    log << "END\n";
}

struct Image {
    uint32_t width = 0, height = 0;
    uint16_t bps = 8, spp = 3;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> icc;
    float xres = 72, yres = 72;
};

bool readImage(const std::string& path, Image* img) {
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img->bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img->spp);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &img->xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &img->yres);
    uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc))
        img->icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
    const size_t row = size_t(TIFFScanlineSize(tif));
    img->pixels.resize(row * img->height);
    uint32_t rowsPerStrip = img->height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max(1u, std::min(rowsPerStrip, img->height));
    bool ok = true;
    for (uint32_t s = 0, y = 0; y < img->height && ok; ++s, y += rowsPerStrip) {
        const tmsize_t want = tmsize_t(std::min(rowsPerStrip, img->height - y) * row);
        ok = TIFFReadEncodedStrip(tif, s, img->pixels.data() + size_t(y) * row, want) == want;
    }
    TIFFClose(tif);
    return ok;
}

bool writeImage(const std::string& path, const Image& img, uint16_t format = SAMPLEFORMAT_UINT) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, img.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, img.spp);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, img.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const size_t row = img.pixels.size() / img.height;
    const uint32_t rowsPerStrip = uint32_t(std::max<size_t>(1, (size_t(1) << 20) / row));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "crestel stub");
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, img.xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, img.yres);
    if (img.spp == 4) {
        const uint16_t extra = EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!img.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(img.icc.size()), img.icc.data());
    bool ok = true;
    for (uint32_t s = 0, y = 0; y < img.height && ok; ++s, y += rowsPerStrip) {
        const tmsize_t size = tmsize_t(std::min(rowsPerStrip, img.height - y) * row);
        ok = TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(img.pixels.data()) + size_t(y) * row, size) == size;
    }
    TIFFClose(tif);
    return ok;
}

// Writes through a temporary file renamed into place, as the application's writer must.
bool writeAtomically(const std::string& target, const Image& img, uint16_t format = SAMPLEFORMAT_UINT) {
    std::string error;
    auto writer = protocol::AtomicFileWriter::begin(target, &error);
    if (!writer || !writeImage(writer->temporaryPath(), img, format)) return false;
    return writer->commit(&error);
}

void invert(Image& img) {
    const size_t n = size_t(img.width) * img.height;
    const int colours = img.spp >= 3 ? 3 : 1;  // grey or RGB; further components are carried unchanged
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < colours; ++k) {
            if (img.bps == 16) {
                auto* p = reinterpret_cast<uint16_t*>(img.pixels.data()) + i * img.spp + size_t(k);
                *p = uint16_t(65535 - *p);
            } else {
                img.pixels[i * img.spp + size_t(k)] = uint8_t(255 - img.pixels[i * img.spp + size_t(k)]);
            }
        }
}

int answerAsApplication(const std::string& mode, const protocol::PluginLaunchOptions& o) {
    const std::optional<std::string> save = o.savePath();
    if (!save) return 0;  // nothing to write: a cancel
    if (mode == "cancel") return 0;
    Image img;
    if (!readImage(o.imagePath, &img)) {
        std::fprintf(stderr, "stub: cannot read %s\n", o.imagePath.c_str());
        return 1;
    }
    if (mode == "same") {
        auto bytes = protocol::readFile(o.imagePath, nullptr);
        return bytes && protocol::writeFileAtomically(*save, *bytes, nullptr) ? 0 : 1;
    }
    if (mode == "crash") {
        auto writer = protocol::AtomicFileWriter::begin(*save, nullptr);
        writer->write(img.pixels.data(), img.pixels.size() / 2, nullptr);
        std::abort();
    }
    if (mode == "truncate") {
        auto bytes = protocol::readFile(o.imagePath, nullptr);
        std::ofstream(*save, std::ios::binary | std::ios::trunc)
            .write(bytes->data(), std::streamsize(bytes->size() / 2));
        return 0;
    }
    if (mode == "resize") {
        img.width -= 1;
        const size_t pixel = img.pixels.size() / (size_t(img.width + 1) * img.height);
        std::vector<uint8_t> smaller;
        for (uint32_t y = 0; y < img.height; ++y)
            smaller.insert(smaller.end(), img.pixels.begin() + std::ptrdiff_t(y * (img.width + 1) * pixel),
                           img.pixels.begin() + std::ptrdiff_t((y * (img.width + 1) + img.width) * pixel));
        img.pixels = std::move(smaller);
        return writeAtomically(*save, img) ? 0 : 1;
    }
    if (mode == "float" || mode == "eight") {
        Image out = img;
        const size_t n = size_t(img.width) * img.height * img.spp;
        out.bps = mode == "float" ? 32 : 8;
        out.pixels.assign(n * (out.bps / 8), 0);
        for (size_t i = 0; i < n; ++i) {
            const double v = img.bps == 16 ? reinterpret_cast<const uint16_t*>(img.pixels.data())[i] / 65535.0
                                           : img.pixels[i] / 255.0;
            if (mode == "float") reinterpret_cast<float*>(out.pixels.data())[i] = float(v);
            else out.pixels[i] = uint8_t(v * 255 + 0.5);
        }
        return writeAtomically(*save, out, mode == "float" ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) ? 0 : 1;
    }
    if (mode == "apply") invert(img);
    return writeAtomically(*save, img) ? 0 : 1;  // apply or identity
}

int messengerClient(const std::string& mode) {
    std::vector<std::string> record{"SERVICE " + env(protocol::kServiceEnvironmentVariable, "none")};
    auto client = protocol::PluginServiceClient::fromEnvironment();
    if (!client) {
        logRecord({"no service"});
        return 1;
    }
    const int32_t pid = int32_t(::getpid());
    auto args = client->arguments(pid);
    record.push_back(args ? "ARGUMENTS " + std::to_string(args->size()) : "ARGUMENTS nil");
    if (args)
        for (const std::string& a : *args) record.push_back(a);
    auto image = client->imagePath(pid);
    record.push_back("IMAGE " + (image ? *image : std::string("nil")));
    if (mode == "messenger-foreign") {
        // A second process (a child of the application) calls with the application's pid: no answer.
        pid_t child = ::fork();
        if (child == 0) {
            auto foreign = client->arguments(pid);
            const bool applied = client->pluginModeApply(pid);
            ::_exit(!foreign && !applied ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        record.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "FOREIGN refused" : "FOREIGN answered");
    }
    if (mode == "messenger-apply" || mode == "messenger-foreign") client->pluginModeApply(pid);
    if (mode == "messenger-cancel") client->pluginModeCancel(pid);
    logRecord(record);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the application does (its effects' timings), output that must not reach the tools' callers.
    std::printf("stub output that must not reach the caller\n");
    std::fflush(stdout);
    const std::string mode = env("STUB_MODE", "apply");
    if (const int ms = std::atoi(env("STUB_SLEEP_MS", "0").c_str()); ms > 0) ::usleep(useconds_t(ms) * 1000);
    if (const std::string gate = env("STUB_GATE"); !gate.empty())
        for (int i = 0; i < 6000 && ::access(gate.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    if (mode.rfind("messenger-", 0) == 0) return messengerClient(mode);

    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = protocol::parsePluginArguments(args, &error);
    const std::string self = argv[0];
    std::vector<std::string> record{"APP " + self.substr(self.rfind('/') + 1), "ARGS " + std::to_string(args.size())};
    record.insert(record.end(), args.begin(), args.end());
    if (!options) {
        record.push_back("REFUSED " + error);
        logRecord(record);
        return 2;
    }
    if (options->presetPath) {
        auto preset = protocol::readFile(*options->presetPath, nullptr);
        record.push_back(preset ? "PRESET " + *preset : "PRESET none");
    }
    logRecord(record);
    if (options->exportPresetsPath) {
        const std::string list =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n"
            "\t<string>Stub Group</string>\n\t<array>\n\t\t<dict>\n\t\t\t<key>id</key>\n"
            "\t\t\t<string>00112233445566778899aabbccddeeff</string>\n\t\t\t<key>name</key>\n"
            "\t\t\t<string>Stub &amp; Preset</string>\n\t\t</dict>\n\t</array>\n</array>\n</plist>\n";
        return protocol::writeFileAtomically(*options->exportPresetsPath, list, nullptr) ? 0 : 1;
    }
    const int status = answerAsApplication(mode, *options);
    if (options->presetPath && std::getenv("STUB_PRESET_WRITE"))
        protocol::writeFileAtomically(*options->presetPath, env("STUB_PRESET_WRITE"), nullptr);
    return status;
}
