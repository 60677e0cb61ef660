// The export's write step alone: a 22.5 MP float picture written as a 16-bit uncompressed TIFF through the
// export's own path (rows converted strip by strip, the head, the strips, the checks, the flush and the rename),
// replacing an existing file and as a new one; medians of the wall time, of encoding and writing, the checks, the
// flush to the disk, and the rest (the rename and what follows it).
//   bench_write [RUNS] [FOLDER]      RUNS a case (default 7); FOLDER where the files go (default the build's bench
//                                    folder, on the project's disk)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/OVImage.h"
#include "imageio/OVColorSpace.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string folder = argc > 2 ? argv[2] : CRESTEL_BENCH_DIR;
    constexpr size_t W = 6000, H = 3750;
    // Alpha first, then red, green and blue, as the render leaves them; smooth ramps with a fine ripple.
    std::vector<float> pixels(W * H * 4);
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) {
            float* p = &pixels[(y * W + x) * 4];
            p[0] = 1.0f;
            p[1] = float(x) / W;
            p[2] = float(y) / H;
            p[3] = 0.5f + 0.5f * std::sin(float(x + y) * 0.01f);
        }
    const auto colorSpace = ov::OVColorSpace::createSRGB();
    std::printf("22.5 MP 16-bit uncompressed TIFF into %s, %d runs a case, medians (ms):\n", folder.c_str(), runs);
    for (const bool replacing : {true, false}) {
        const std::string path = folder + "/bench-write.tif";
        std::vector<double> wall, encode, check, flush, rest;
        for (int r = 0; r < runs; ++r) {
            std::filesystem::remove(path);
            if (replacing) {
                // A file of the same size to replace, as a second export of the same picture replaces the first.
                ov::OVImageWriteFigures figures;
                ov::OVImageDestinationOptions options;
                options.figures = &figures;
                const ov::OVCGImageRef image = ov::CreateCGImageRowsFromDataF(pixels.data(), W, H, 16, colorSpace);
                if (!ov::OVImageDestinationWrite(*image, path, ov::kUTTypeTIFF, nullptr, options)) return 1;
            }
            ov::OVImageWriteFigures figures;
            ov::OVImageDestinationOptions options;
            options.figures = &figures;
            const auto t0 = std::chrono::steady_clock::now();
            const ov::OVCGImageRef image = ov::CreateCGImageRowsFromDataF(pixels.data(), W, H, 16, colorSpace);
            ov::OVError error;
            if (!image || !ov::OVImageDestinationWrite(*image, path, ov::kUTTypeTIFF, nullptr, options, &error)) {
                std::fprintf(stderr, "bench_write: %s\n", error.localizedDescription.c_str());
                return 1;
            }
            const double ms = 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            wall.push_back(ms);
            encode.push_back(1e3 * figures.encodeSeconds);
            check.push_back(1e3 * figures.checkSeconds);
            flush.push_back(1e3 * figures.syncSeconds);
            rest.push_back(ms - 1e3 * (figures.encodeSeconds + figures.checkSeconds + figures.syncSeconds));
        }
        std::filesystem::remove(path);
        std::printf(
            "  %-22s write step %5.0f (encoding and writing %4.0f, checks %3.0f, flush to the disk %4.0f, "
            "the rest %3.0f)\n",
            replacing ? "replacing a file:" : "a new file:", median(wall), median(encode), median(check), median(flush),
            median(rest));
    }
    return 0;
}
