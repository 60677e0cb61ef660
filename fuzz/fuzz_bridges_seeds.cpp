// Seeds of the bridges' readers: exchange TIFFs as the filter plug-in writes them, in each depth and layout.
#include <fcntl.h>

#include <fstream>
#include <iterator>

#include "bridges/TiffExchange.h"
#include "fuzz_support.h"

namespace ovfuzz {

// Builds one 12 by 8 picture in each of five depth and component layouts, has the plug-in's own
// writer store it as a scratch TIFF, and reads that file back as the seed, behind two bytes that
// give the filter area. A layout whose write fails is left out of the result.
Seeds exchangeResultSeeds() {
    Seeds out;
    const struct {
        const char* name;
        int depth, components;
    } kinds[] = {{"rgb8", 8, 3}, {"rgb16", 16, 3}, {"rgbx16", 16, 4}, {"grey8", 8, 1}, {"grey16", 16, 1}};
    for (const auto& kind : kinds) {
        ov::bridges::FilterImage image;
        image.width = 12;
        image.height = 8;
        image.depth = kind.depth;
        image.components = kind.components;
        image.pixels.resize(image.rowBytes() * size_t(image.height));
        for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7);
        if (kind.components == 3) image.iccProfile = {0, 0, 0, 8, 'l', 'c', 'm', 's'};
        const std::string path = scratchFile(std::string("seed-exchange-") + kind.name + ".tiff");
        if (!ov::bridges::writeExchangeTiff(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), path, image, 72,
                                            72, nullptr))
            continue;
        std::ifstream in(path, std::ios::binary);
        // These bytes undo the target's 1 + byte % 64: the 11 and 7 stored here come back as 12
        // and 8, so an unmutated seed is read against an area of the picture's own size.
        std::vector<uint8_t> bytes{uint8_t(image.width - 1), uint8_t(image.height - 1)};  // the filter area
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        out.emplace_back(kind.name, std::move(bytes));
    }
    return out;
}

}  // namespace ovfuzz
