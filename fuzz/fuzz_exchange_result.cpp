// Fuzz target: the filter plug-in's result file read back against a filter area, as the plug-in reads what the
// application left in the exchange TIFF. The first two bytes choose the filter area, the rest is the file.
#include "bridges/TiffExchange.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const std::string path = ovfuzz::scratchFile("exchange.tiff");
    const int32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    ovfuzz::writeFile(path, data + 2, size - 2);
    std::string error;
    (void)ov::bridges::readResultTiff(path, width, height, &error);
    return 0;
}
