// Test fixtures for image files: a private temporary folder, small images written through OpenImageIO in any
// format and depth, and a synthetic DNG (a Bayer mosaic with colour matrix and as-shot neutral) for LibRaw.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <tiffio.h>

namespace ovtest {

class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "crestel-test-XXXXXX").string();
        std::vector<char> b(t.begin(), t.end());
        b.push_back('\0');
        path_ = ::mkdtemp(b.data()) ? b.data() : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes interleaved samples (type T) as an image file; the extension picks the format. Extra attributes are
// (name, int) pairs, e.g. {"Orientation", 6}.
template <typename T>
bool writeImage(const std::string& path, int w, int h, int nc, const std::vector<T>& data,
                std::vector<std::pair<std::string, int>> intAttributes = {},
                const std::vector<uint8_t>* icc = nullptr) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(w, h, nc, OIIO::TypeDesc(OIIO::BaseTypeFromC<T>::value));
    if (nc == 4 || nc == 2) {
        spec.alpha_channel = nc - 1;
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    for (auto& [name, v] : intAttributes) spec.attribute(name, v);
    if (icc) spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc->size())), icc->data());
    if (path.size() > 4 && (path.ends_with(".jpg"))) spec.attribute("Compression", "jpeg:100");
    return out->open(path, spec) && out->write_image(OIIO::BaseTypeFromC<T>::value, data.data()) && out->close();
}

// A synthetic DNG: a w x h RGGB mosaic of 16-bit samples (black 0) made from a scene function giving linear
// camera RGB in 0..1 at (x, y) from the top-left, scaled to the white level.
struct DNGOptions {
    int width = 64;
    int height = 40;
    uint32_t whiteLevel = 4095;
    int orientation = 1;
    float asShotNeutral[3] = {0.5f, 1.0f, 0.8f};
    // XYZ (D65) to camera: the XYZ to linear sRGB matrix, so the camera's colour is linear sRGB.
    float colorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
};

template <typename Scene>
bool writeDNG(const std::string& path, const DNGOptions& o, Scene scene) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const uint8_t version[4] = {1, 4, 0, 0};
    const uint16_t dim[2] = {2, 2};
    const uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, o.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, o.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, o.height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation);
    TIFFSetField(tif, TIFFTAG_MAKE, "Crestel");
    TIFFSetField(tif, TIFFTAG_MODEL, "Synthetic Bayer");
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Crestel Synthetic Bayer");
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, o.colorMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, o.asShotNeutral);
    uint32_t white = o.whiteLevel;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    std::vector<uint16_t> row(o.width);
    bool ok = true;
    for (int y = 0; y < o.height && ok; ++y) {
        for (int x = 0; x < o.width; ++x) {
            const int c = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
            const float v[3] = {scene(x, y, 0), scene(x, y, 1), scene(x, y, 2)};
            double s = std::clamp(double(v[c]), 0.0, 1.0) * double(o.whiteLevel ? o.whiteLevel : 65535);
            row[x] = uint16_t(std::lround(s));
        }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace ovtest
