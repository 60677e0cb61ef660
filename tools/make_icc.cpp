// make_icc: writes the working colour profile "sRGB Gamma22" (sRGB primaries, D65 white, gamma 2.2) to a file.
// Usage: make_icc [output path]   (default: "sRGB Gamma22.icc" in the current folder)
#include <cstdio>
#include <string>

#include "imageio/OVColorSpace.h"

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "sRGB Gamma22.icc";
    const std::vector<uint8_t> icc = ov::OVCreateSRGBGamma22ProfileData();
    if (icc.empty()) {
        std::fprintf(stderr, "make_icc: the profile could not be built\n");
        return 1;
    }
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::perror(tmp.c_str());
        return 1;
    }
    const bool ok = std::fwrite(icc.data(), 1, icc.size(), f) == icc.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(tmp.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), icc.size());
    return 0;
}
