// The RAW loader: opens and unpacks camera RAW files with LibRaw and develops them into linear float pixels.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include <libraw/libraw.h>

namespace ov {

class RawLoader {
public:
    // Opens and unpacks the file; null when it is no RAW file LibRaw reads (or has no usable frame). The caller
    // releases the record with libraw_close.
    static libraw_data_t* loadDataFromPath(const std::string& path);
    // The same on a file's bytes. LibRaw reads the bytes in place: they must stay alive until libraw_close.
    static libraw_data_t* loadDataFromData(std::span<const uint8_t> data);

    // Develops the record with the output parameters the caller set (crop box, gamma, colour space, bits) into a
    // new buffer of width x height pixels, four floats each in the order A, R, G, B (A = 1), R, G, B linear
    // from 0 to 1; 64-byte aligned, released with free. Gives back the record's processing memory. False (and
    // no buffer) when developing fails or the developed picture is empty or too large.
    static bool extractDataAndRecycle(libraw_data_t* data, uint64_t* width, uint64_t* height, float** pixels);
};

}  // namespace ov
