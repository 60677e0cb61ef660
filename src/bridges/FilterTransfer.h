// Moving pixels between the host's planes and one interleaved image, both ways.
//
// Copy in: tile by tile and plane by plane through advanceState, masked-out pixels left black, 16-bit host
// values (0 to 32768) doubled to the full 16-bit range (clamped at 65535), 8-bit bytes copied. The fourth
// plane of an RGB document is also kept aside exactly as the host gave it.
// Write back: the whole filter rectangle one plane at a time from the decoded result; masked-out pixels keep the
// host's value; the fourth plane gets its saved samples back. 16-bit values are min(32768, round(x * 65535 / 2))
// so that every host level survives an unchanged round trip; 8-bit ones round(x * 255).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridges/FilterHost.h"

namespace ov::bridges {

// Allocator of the large pixel buffers: resizing leaves the new bytes unset, since the buffers are written in
// full right after (zero-filling them first costs a pass over memory), and blocks of several megabytes are
// aligned to and advised onto transparent huge pages (on virtual machines the page faults of 4 KB pages were
// as costly as the copying itself).
void* allocatePixels(size_t bytes);
void freePixels(void* p, size_t bytes) noexcept;

template <typename T>
struct DefaultInitAllocator {
    using value_type = T;
    DefaultInitAllocator() = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocatePixels(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { freePixels(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const DefaultInitAllocator<U>&) const noexcept {
        return true;
    }
};
using PixelBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// The filter area as an interleaved image: W x H pixels of `components` samples of `depth` bits, rows of
// W * components * depth / 8 bytes, 16-bit samples in native (little-endian) order.
struct FilterImage {
    int32_t width = 0;
    int32_t height = 0;
    int depth = 8;
    int components = 3;
    bool skipsLastComponent = false;  // a fourth plane that travels as an ignored component, never as alpha
    std::vector<uint8_t> iccProfile;  // empty: device RGB
    PixelBuffer pixels;

    size_t rowBytes() const { return size_t(width) * size_t(components) * size_t(depth / 8); }
};

// The saved fourth plane (W x H samples of the document's depth, unscaled).
struct FourthPlane {
    int depth = 8;
    PixelBuffer samples;
};

// The result as decoded from the exchange file, converted straight into the host's planes (no intermediate
// rendering): `components` samples a pixel (grey first when `grey`, else red, green, blue; then any extra
// ones), 8 or 16 bits unsigned or 32-bit floats (read as clamped to 0..1), rows of width * components samples.
struct ResultBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int depth = 8;
    int components = 3;
    bool grey = false;
    PixelBuffer data;
};

// Reads and writes the host's rectangles in their 32-bit form when big-document data is there.
FilterRect32 filterRect(const FilterRecord* r);
void setInRect(FilterRecord* r, const FilterRect32& rect);
void setOutRect(FilterRecord* r, const FilterRect32& rect);
void setMaskRect(FilterRecord* r, const FilterRect32& rect);

// The reasons the host's record cannot be transferred (zero or too many planes, a mode or depth not
// handled, an empty rectangle); empty when it can. `code` receives the result code for the host.
std::string checkTransferable(const FilterRecord* r, int16_t* code);

// Copies the filter area into an image. On failure returns null and sets `*result` (-108 when memory runs
// out, -30100 for a zero tile size or plane count, -128 on abort, the host's own code when advanceState
// fails); `message` says why. `fourthPlane` is filled for four-plane RGB documents.
std::unique_ptr<FilterImage> copyToImage(FilterRecord* r, FourthPlane* fourthPlane, int16_t* result,
                                         std::string* message);

// Writes the result into the host's planes. `ignoreSelection` is the parameters block's flag. Returns false
// with `*result` set when the host fails advanceState (its code), on abort (-128), or when the bitmap does not
// match the filter rectangle's size (-128, with the message).
bool writeBack(FilterRecord* r, const ResultBitmap& bitmap, const FourthPlane* fourthPlane, bool ignoreSelection,
               int16_t* result, std::string* message);

// The result as interleaved samples of the full range of `depth` (8 or 16 bits, native order) with `components`
// colour samples a pixel (1 grey, 3 RGB), for hosts that take whole pixels rather than planes. A grey result
// fills every channel of an RGB one; an RGB result becomes grey by its luma (Rec. 709 weights); further
// components are dropped. False with a message when the result does not hold width x height pixels of its kind.
bool resultToPixels(const ResultBitmap& bitmap, int depth, int components, uint8_t* out, std::string* message);

// With CRESTEL_FILTER_TIMING set, writes to standard error how long the step that just ended took (for
// measuring a run); `start` begins a new run.
void timingMark(const char* step, bool start = false);
// Processor time (user and system) of this process's threads, or of its children that have been waited for.
double processorSeconds(bool children);

// The 16-bit scalings, exposed for their tests.
inline uint16_t hostToFull16(uint32_t v) { return uint16_t(v * 2 > 65535 ? 65535 : v * 2); }
uint16_t unitToHost16(double x);
uint8_t unitToHost8(double x);

}  // namespace ov::bridges
