// Exchange TIFFs through libtiff, with errors kept per file (never through the process-wide handlers, which
// belong to the host the plug-in runs in).
#include "bridges/TiffExchange.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <new>

namespace ov::bridges {

namespace {

struct TiffMessages {
    std::string first;
};

int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    if (m->first.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        m->first = module ? std::string(module) + ": " + text : text;
    }
    return 1;  // handled: nothing reaches the global handlers
}

int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Options that route messages to `messages` and bound single allocations.
struct TiffOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    explicit TiffOptions(TiffMessages* messages) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 30);
    }
    ~TiffOptions() { TIFFOpenOptionsFree(options); }
};

struct TiffCloser {
    TIFF* tif;
    ~TiffCloser() {
        if (tif) TIFFClose(tif);
    }
};

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

bool writeExchangeTiff(int fd, const std::string& path, const FilterImage& image, double dpiX, double dpiY,
                       std::string* error) {
    TiffMessages messages;
    TiffOptions options(&messages);
    TIFF* tif = TIFFFdOpenExt(fd, path.c_str(), "w", options.options);
    if (!tif) {
        ::close(fd);
        return fail(error, "Could not write " + path + ": " + messages.first);
    }
    TiffCloser closer{tif};
    const uint32_t rowBytes = uint32_t(image.rowBytes());
    // About a megabyte a strip: few strips to read back, none so large that a reader must hold much at once.
    const uint32_t rowsPerStrip =
        std::max<uint32_t>(1, std::min<uint32_t>(uint32_t(image.height), (1u << 20) / std::max(1u, rowBytes)));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(image.depth));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.components));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_UINT));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(image.components >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(dpiX));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(dpiY));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    const int extra = image.components == 4 || image.components == 2 ? 1 : 0;
    if (extra) {
        const uint16_t kind = EXTRASAMPLE_UNSPECIFIED;  // the fourth plane is carried, not shown as transparency
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
    }
    if (!image.iccProfile.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(image.iccProfile.size()), image.iccProfile.data());
    const uint32_t strips = (uint32_t(image.height) + rowsPerStrip - 1) / rowsPerStrip;
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t rows = std::min(rowsPerStrip, uint32_t(image.height) - s * rowsPerStrip);
        const uint8_t* data = image.pixels.data() + size_t(s) * rowsPerStrip * rowBytes;
        if (TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(data), tmsize_t(size_t(rows) * rowBytes)) < 0)
            return fail(error, "Could not write " + path + ": " + messages.first);
    }
    if (!TIFFWriteDirectory(tif)) return fail(error, "Could not write " + path + ": " + messages.first);
    closer.tif = nullptr;
    TIFFClose(tif);
    if (!messages.first.empty()) return fail(error, "Could not write " + path + ": " + messages.first);
    return true;
}

std::optional<ResultBitmap> readResultTiff(const std::string& path, int32_t expectedWidth, int32_t expectedHeight,
                                           std::string* error) {
    auto refuse = [&](const std::string& why) -> std::optional<ResultBitmap> {
        fail(error, "The result " + path + " cannot be used: " + why);
        return std::nullopt;
    };
    // Every size the file claims is held against the file's real length and the filter area the plug-in sent:
    // the result comes from outside, and a claim the file cannot back must never reach an allocation.
    std::error_code lengthError;
    const uintmax_t fileLength = std::filesystem::file_size(path, lengthError);
    if (lengthError) return refuse(lengthError.message());
    TiffMessages messages;
    TiffOptions options(&messages);
    // Plain reads: a memory map would fault every 4 KB page of the file in again.
    TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options.options);
    if (!tif) return refuse(messages.first.empty() ? "not a TIFF file" : messages.first);
    TiffCloser closer{tif};

    uint32_t w = 0, h = 0;
    uint16_t bps = 0, spp = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return refuse("no photometric interpretation");
    if (int64_t(w) != expectedWidth || int64_t(h) != expectedHeight)
        return refuse("it is " + std::to_string(w) + " x " + std::to_string(h) + " pixels, the filter area " +
                      std::to_string(expectedWidth) + " x " + std::to_string(expectedHeight));
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
    if (!grey && photometric != PHOTOMETRIC_RGB)
        return refuse("colour layout " + std::to_string(photometric) + " is not grey or RGB");
    if (spp < (grey ? 1 : 3) || spp > 8) return refuse(std::to_string(spp) + " samples a pixel");
    const bool isFloat = format == SAMPLEFORMAT_IEEEFP;
    if (!((bps == 8 || bps == 16) && format == SAMPLEFORMAT_UINT) && !(bps == 32 && isFloat))
        return refuse("Unsupported depth : " + std::to_string(bps) +
                      (format == SAMPLEFORMAT_UINT ? "" : " (format " + std::to_string(format) + ")"));

    // No strip or tile can hold more bytes than the file has.
    const uint32_t chunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (uint64_t(chunks) > fileLength) return refuse("more strips or tiles than the file has bytes");
    for (uint32_t i = 0; i < chunks; ++i) {
        int err = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const uint64_t count = err ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err || offset > fileLength || count > fileLength - offset)
            return refuse("a strip or tile lies beyond the end of the file");
    }

    // The samples go straight into the result, interleaved (planes of a separated file are interleaved while
    // copying); nothing is converted here: the write-back reads them in their own depth.
    const size_t bytes = bps / 8, pixel = bytes * spp, rowBytes = size_t(w) * pixel;
    ResultBitmap bm;
    bm.width = int32_t(w);
    bm.height = int32_t(h);
    bm.depth = int(bps);
    bm.components = spp;
    bm.grey = grey;
    try {
        bm.data.resize(rowBytes * h);  // every byte is filled from the file below
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory");
    }
    const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const size_t unit = planar == PLANARCONFIG_SEPARATE ? bytes : pixel;  // bytes of one pixel in a chunk
    auto place = [&](const uint8_t* chunk, uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch, uint32_t stride,
                     uint16_t plane) {
        for (uint32_t y = 0; y < ch && y0 + y < h; ++y) {
            const uint8_t* src = chunk + size_t(y) * stride * unit;
            uint8_t* dst = bm.data.data() + size_t(y0 + y) * rowBytes + size_t(x0) * pixel;
            const uint32_t n = std::min(cw, w - x0);
            if (planes == 1) {
                std::memcpy(dst, src, size_t(n) * pixel);
            } else {
                for (uint32_t x = 0; x < n; ++x) std::memcpy(dst + x * pixel + plane * bytes, src + x * bytes, bytes);
            }
        }
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) return refuse("tiles without a size");
        // Tiles come in steps of 16 pixels and writers round small pictures up to a tile of 256: anything larger
        // than the filter area so rounded is no tile of this picture.
        auto padded = [](uint32_t n) { return uint64_t(std::max<uint32_t>(n, 1) + 255) / 256 * 256; };
        if (tw > padded(w) || th > padded(h))
            return refuse("tiles of " + std::to_string(tw) + " x " + std::to_string(th) + " pixels for a picture of " +
                          std::to_string(w) + " x " + std::to_string(h));
        const tmsize_t tileSize = TIFFTileSize(tif);
        if (tileSize <= 0 || uint64_t(tileSize) < uint64_t(tw) * th * unit)
            return refuse("tiles smaller than their size says");
        std::vector<uint8_t> tile;
        try {
            tile.resize(size_t(tileSize));
        } catch (const std::bad_alloc&) {
            return refuse("not enough memory");
        }
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < h; y += th)
                for (uint32_t x = 0; x < w; x += tw) {
                    if (TIFFReadTile(tif, tile.data(), x, y, 0, p) < 0)
                        return refuse(messages.first.empty() ? "a tile cannot be read" : messages.first);
                    place(tile.data(), x, y, tw, th, tw, p);
                }
    } else {
        uint32_t rowsPerStrip = h;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::max(1u, std::min(rowsPerStrip, h));
        const uint32_t stripsPerPlane = (h + rowsPerStrip - 1) / rowsPerStrip;
        std::vector<uint8_t> strip(planes == 1 ? 0 : size_t(rowsPerStrip) * w * unit);
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t s = 0; s < stripsPerPlane; ++s) {
                const uint32_t rows = std::min(rowsPerStrip, h - s * rowsPerStrip);
                const tmsize_t want = tmsize_t(size_t(rows) * w * unit);
                // Contiguous strips decode straight into place.
                uint8_t* into = planes == 1 ? bm.data.data() + size_t(s) * rowsPerStrip * rowBytes : strip.data();
                const tmsize_t got = TIFFReadEncodedStrip(tif, p * stripsPerPlane + s, into, want);
                if (got < want)  // a short strip is a truncated file, never half a picture
                    return refuse(messages.first.empty() ? "the file is truncated" : messages.first);
                if (planes > 1) place(strip.data(), 0, s * rowsPerStrip, w, rows, w, p);
            }
    }
    if (!messages.first.empty()) return refuse(messages.first);
    return bm;
}

}  // namespace ov::bridges
