// Pixel transfer between the host's planes and the interleaved exchange image.
#include "bridges/FilterTransfer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace ov::bridges {

namespace {

// 1.0 in 16.16 fixed point. Both transfer directions set it as inputRate and maskRate, asking the
// host for one sample per document pixel, which the size arithmetic in the loops assumes.
constexpr int32_t kFixedOne = 0x10000;

FilterRect32 toRect32(const FilterRect16& r) { return {r.top, r.left, r.bottom, r.right}; }
// Narrows each edge to 16 bits, so an edge past 32767 would not survive. The setters take this
// path only when the record has no bigDocumentData.
FilterRect16 toRect16(const FilterRect32& r) {
    return {int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
}

// Equal low and high planes ask for a single plane per advanceState call. The buffers then hold
// that plane alone, which is why the loops step one sample per pixel in the host's rows and do not
// skip over other channels.
void setPlanes(FilterRecord* r, int16_t plane) { r->inLoPlane = r->inHiPlane = r->outLoPlane = r->outHiPlane = plane; }

bool isRGB(const FilterRecord* r) { return r->imageMode == filterModeRGBColor || r->imageMode == filterModeRGB48; }

// Rows of a rectangle split over the cores; small rectangles stay on this thread.
template <typename Fn>
void forRows(int32_t rows, int32_t width, Fn&& fn) {
    // The product is taken in 64 bits so that large areas cannot overflow. 256 rows of 255 pixels
    // (65280) run here in order; 256 by 256 (65536) already goes to the thread pool.
    if (int64_t(rows) * width < 65536) {
        for (int32_t y = 0; y < rows; ++y) fn(y);
        return;
    }
    // Rows run in no fixed order and at the same time, so fn may write nothing outside its own row
    // without locking. Ranges of 8 rows or fewer are not split further. The call returns once all
    // rows are done, so callers may use the whole buffer right after it.
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, rows, 8), [&](const tbb::blocked_range<int32_t>& range) {
        for (int32_t y = range.begin(); y < range.end(); ++y) fn(y);
    });
}

// Always returns false, so a bool function can report and leave in one statement. Both pointers
// may be null; resultToPixels passes no result because it has no host code to give.
bool fail(int16_t* result, int16_t code, std::string* message, const std::string& text) {
    if (result) *result = code;
    if (message) *message = text;
    return false;
}

// Conversion tables from each result depth to each document depth, built once from the scaling functions so
// that table and formula cannot disagree.
struct ScaleTables {
    // Indexed by the raw sample, with the host value as entry: byte 128 gives 128/255 * 32767.5 =
    // 16448. There is no table from 8 to 8 bits because hostValue passes those bytes through.
    std::array<uint16_t, 256> host16From8;
    std::vector<uint16_t> host16From16 = std::vector<uint16_t>(65536);
    // The 16-bit sample 32896 is 128 * 257, so its entry is 128; 65535 gives 255.
    std::vector<uint8_t> host8From16 = std::vector<uint8_t>(65536);
    ScaleTables() {
        for (int b = 0; b < 256; ++b) host16From8[size_t(b)] = unitToHost16(b / 255.0);
        for (int v = 0; v < 65536; ++v) {
            host16From16[size_t(v)] = unitToHost16(v / 65535.0);
            host8From16[size_t(v)] = unitToHost8(v / 65535.0);
        }
    }
};

// Built by the first call and shared read-only afterwards. The language makes the initialisation
// of a local static thread-safe, which matters because writeRow gets here from several worker
// threads at once.
const ScaleTables& scaleTables() {
    static const ScaleTables tables;
    return tables;
}

// The host value of one result sample, for each pair of result and document sample types.
template <typename Out, typename In>
Out hostValue(const ScaleTables& t, In v) {
    // Floats cannot index a table, so they go through the formula sample by sample; the scaling
    // functions also turn NaN and negative values into 0 and cap values above 1.
    if constexpr (std::is_same_v<In, float>) {
        if constexpr (sizeof(Out) == 2) return unitToHost16(v);
        else return unitToHost8(v);
    } else if constexpr (sizeof(In) == 2) {
        if constexpr (sizeof(Out) == 2) return t.host16From16[v];
        else return t.host8From16[v];
    } else {
        if constexpr (sizeof(Out) == 2) return t.host16From8[v];
        else return v;
    }
}

// One plane of the result into one host row. Plane 3 takes the saved fourth plane back when there is one.
template <typename Out, typename In>
void writeRow(const ResultBitmap& bm, int32_t y, int plane, Out* out, const uint8_t* mask, const uint8_t* saved) {
    // A grey result feeds its sample 0 to planes 0 to 2. Plane 3 keeps its own index, so a
    // one-component grey result has nothing for it and falls through to the full value below.
    const int channel = bm.grey && plane < 3 ? 0 : plane;
    const In* row = reinterpret_cast<const In*>(bm.data.data()) + size_t(y) * size_t(bm.width) * size_t(bm.components);
    // The saved plane is packed at the bitmap's width with no row padding, unlike the host's rows.
    // That holds because writeBack passes it on only after checking its size and depth.
    const Out* keep = saved ? reinterpret_cast<const Out*>(saved) + size_t(y) * size_t(bm.width) : nullptr;
    // Full scale in the host's terms: 16-bit planes end at 32768, not 65535.
    const Out full = sizeof(Out) == 2 ? Out(32768) : Out(255);
    const ScaleTables& t = scaleTables();
    for (int32_t x = 0; x < bm.width; ++x) {
        // The mask is a yes or no test here: any nonzero value writes the full result, with no
        // blending by partial coverage. It comes first, so it also governs the saved fourth plane.
        if (mask && mask[x] == 0) continue;  // outside the selection: the host keeps its value
        if (keep) out[x] = keep[x];
        else if (channel < bm.components)
            out[x] = hostValue<Out, In>(t, row[size_t(x) * size_t(bm.components) + size_t(channel)]);
        else out[x] = full;
    }
}

// Picks the sample type once per row, keeping the choice out of the pixel loop. Whatever is not 8
// or 16 is read as float, so writeBack must have turned away other depths before this runs.
template <typename Out>
void writeRowOf(const ResultBitmap& bm, int32_t y, int plane, Out* out, const uint8_t* mask, const uint8_t* saved) {
    if (bm.depth == 8) writeRow<Out, uint8_t>(bm, y, plane, out, mask, saved);
    else if (bm.depth == 16) writeRow<Out, uint16_t>(bm, y, plane, out, mask, saved);
    else writeRow<Out, float>(bm, y, plane, out, mask, saved);
}

}  // namespace

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Size from which blocks take the huge-page route. allocatePixels and freePixels must compare
// against the same threshold, or a block would be released by the wrong function.
constexpr size_t kHugeBlock = size_t(4) << 20;
}  // namespace

void* allocatePixels(size_t bytes) {
    if (bytes < kHugeBlock) return ::operator new(bytes);
    // Rounds up to whole 2 MiB pages, since aligned_alloc wants a multiple of the alignment; the
    // mask works because the page size is a power of two. 5,000,000 bytes become 3 pages,
    // 6,291,456 bytes. The madvise result is ignored on purpose of use: it is only a hint, and the
    // memory is usable without it.
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, rounded);
    // Callers see the same exception as from operator new, which is what copyToImage catches to
    // report a full memory.
    if (!p) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

// `bytes` has to be the size that was requested, not the rounded one, because it alone decides
// between operator delete and free. DefaultInitAllocator computes it the same way from the element
// count in both directions.
void freePixels(void* p, size_t bytes) noexcept {
    if (bytes < kHugeBlock) ::operator delete(p);
    else std::free(p);
}

double processorSeconds(bool children) {
    rusage u{};
    ::getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &u);
    // Seconds and microseconds are summed apart and then joined: 2 s user and 1 s system with
    // 300000 and 400000 microseconds give 3.7.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void timingMark(const char* step, bool start) {
    // The environment is read at the first call only; setting the variable later in the process
    // has no effect.
    static const bool enabled = std::getenv("CRESTEL_FILTER_TIMING") != nullptr;
    static std::chrono::steady_clock::time_point last;
    static double lastSelf = 0, lastChildren = 0;
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // Processor time beside the wall time: on a busy machine the wall time says more about the others' work.
    const double self = processorSeconds(false), children = processorSeconds(true);
    // The first mark of a run needs `start`, because `last` begins at the clock's epoch and a step
    // measured from there would mean nothing. Each later mark measures from the one before it, so
    // the steps add up without gaps.
    if (!start)
        std::fprintf(stderr, "CrestelFilter timing: %s %.3f s (processor: host process %.3f s, application %.3f s)\n",
                     step, std::chrono::duration<double>(now - last).count(), self - lastSelf, children - lastChildren);
    last = now;
    lastSelf = self;
    lastChildren = children;
}

uint16_t unitToHost16(double x) {
    // Written as a negated comparison because NaN fails every ordering test; `x <= 0` would let it
    // through to lround.
    if (!(x > 0)) return 0;  // also NaN
    if (x >= 1) return 32768;
    // The factor 32767.5 undoes hostToFull16: host level 20000 is doubled to 40000, and 40000 /
    // 65535 * 32767.5 is 20000 again. The top level 32768 was clamped to 65535, which arrives as x
    // = 1 and is handled above.
    return uint16_t(std::min(32768L, std::lround(x * 65535.0 / 2.0)));
}

uint8_t unitToHost8(double x) {
    if (!(x > 0)) return 0;
    if (x >= 1) return 255;
    return uint8_t(std::lround(x * 255.0));
}

// When bigDocumentData is present its 32-bit rectangle wins and the 16-bit one is not looked at.
// The setters below follow the same choice, so reading and requesting stay in one coordinate form.
FilterRect32 filterRect(const FilterRecord* r) {
    return r->bigDocumentData ? r->bigDocumentData->filterRect32 : toRect32(r->filterRect);
}

void setInRect(FilterRecord* r, const FilterRect32& rect) {
    if (r->bigDocumentData) r->bigDocumentData->inRect32 = rect;
    else r->inRect = toRect16(rect);
}

void setOutRect(FilterRecord* r, const FilterRect32& rect) {
    if (r->bigDocumentData) r->bigDocumentData->outRect32 = rect;
    else r->outRect = toRect16(rect);
}

void setMaskRect(FilterRecord* r, const FilterRect32& rect) {
    if (r->bigDocumentData) r->bigDocumentData->maskRect32 = rect;
    else r->maskRect = toRect16(rect);
}

// Both transfers call this before touching anything else and rely on what it establishes: a
// callable advanceState, 3 or 4 planes, a depth of 8 or 16, and a width and height of at least 1.
// Success is told by the empty string; the code is set on every path.
std::string checkTransferable(const FilterRecord* r, int16_t* code) {
    if (!r->advanceState) {
        *code = filterHostInsufficientError;
        return "the host offers no advanceState procedure";
    }
    // Tested ahead of the mode so that a count of zero or less is reported as a host shortcoming
    // rather than as an unsupported document.
    if (r->planes <= 0) {
        *code = filterHostInsufficientError;
        return "the host gives " + std::to_string(r->planes) + " planes";
    }
    if (!isRGB(r) || r->planes > 4 || r->planes < 3) {
        *code = filterBadModeError;
        return "only RGB documents with 3 or 4 planes are handled (mode " + std::to_string(r->imageMode) + ", " +
               std::to_string(r->planes) + " planes)";
    }
    if (r->depth != 8 && r->depth != 16) {
        *code = filterBadModeError;
        return "only 8 and 16 bits per channel are handled (depth " + std::to_string(r->depth) + ")";
    }
    const FilterRect32 fr = filterRect(r);
    if (fr.right <= fr.left || fr.bottom <= fr.top) {
        *code = filterHostInsufficientError;
        return "the filter rectangle is empty";
    }
    *code = filterNoError;
    return {};
}

// Reserves all memory first, then asks the host for one tile and one plane at a time and scatters
// each plane into its slot of the interleaved pixels. After a null return `fourthPlane` may
// already be sized and partly filled, so its contents count only together with a returned image.
std::unique_ptr<FilterImage> copyToImage(FilterRecord* r, FourthPlane* fourthPlane, int16_t* result,
                                         std::string* message) {
    int16_t code = 0;
    if (std::string why = checkTransferable(r, &code); !why.empty()) {
        fail(result, code, message, why);
        return nullptr;
    }
    const FilterRect32 fr = filterRect(r);
    const int32_t W = fr.right - fr.left, H = fr.bottom - fr.top;
    const int P = r->planes;
    const size_t b = size_t(r->depth / 8);
    const bool keepFourth = P == 4;

    auto image = std::make_unique<FilterImage>();
    image->width = W;
    image->height = H;
    image->depth = r->depth;
    image->components = P;
    image->skipsLastComponent = keepFourth;
    // Without a mask every sample is written by the copy; with one, masked-out pixels must stay black.
    const bool masked = r->haveMask;
    try {
        image->pixels.resize(size_t(W) * size_t(H) * size_t(P) * b);
        // PixelBuffer leaves new bytes unset and the loop below skips masked-out pixels, so
        // without this fill they would hold whatever was in memory.
        if (masked) std::fill(image->pixels.begin(), image->pixels.end(), 0);
        if (keepFourth && fourthPlane) {
            fourthPlane->depth = r->depth;
            fourthPlane->samples.resize(size_t(W) * size_t(H) * b);
            if (masked) std::fill(fourthPlane->samples.begin(), fourthPlane->samples.end(), 0);
        }
    } catch (const std::bad_alloc&) {
        fail(result, filterMemoryFullError, message,
             "not enough memory for a " + std::to_string(W) + " x " + std::to_string(H) + " image");
        return nullptr;
    }
    // The tile counts below divide by these two values.
    if (r->inTileHeight <= 0 || r->inTileWidth <= 0) {
        fail(result, filterHostInsufficientError, message, "the host's tile size is 0");
        return nullptr;
    }
    // The profile is optional: if any part of the handle access is unavailable, the copy goes on
    // with iccProfile empty.
    if (r->canUseICCProfiles && r->iCCprofileData && r->iCCprofileSize > 0 && r->handleProcs &&
        r->handleProcs->lockProc) {
        if (const char* icc = r->handleProcs->lockProc(r->iCCprofileData, 0)) {
            // The bytes are copied while the handle is locked; the pointer must not be used after
            // unlockProc.
            image->iccProfile.assign(icc, icc + r->iCCprofileSize);
            if (r->handleProcs->unlockProc) r->handleProcs->unlockProc(r->iCCprofileData);
        }
    }
    r->inputRate = kFixedOne;
    r->maskRate = kFixedOne;
    const int32_t th = r->inTileHeight, tw = r->inTileWidth;
    // Rounds up so that a partial tile at the edge counts: 1000 rows in tiles of 256 make 4 tile
    // rows, the last covering rows 768 to 999, 232 of them.
    const int32_t tileRows = (H + th - 1) / th, tileCols = (W + tw - 1) / tw;
    const int32_t total = tileRows * tileCols;
    int32_t done = 0;
    for (int32_t i = 0; i < tileRows; ++i) {
        for (int32_t j = 0; j < tileCols; ++j) {
            const FilterRect32 tile{fr.top + i * th, fr.left + j * tw, std::min(fr.top + (i + 1) * th, fr.bottom),
                                    std::min(fr.left + (j + 1) * tw, fr.right)};
            setInRect(r, tile);
            // The mask follows the same rectangle as the pixels, so m[x] and src[x] below belong
            // to the same pixel.
            if (masked) setMaskRect(r, tile);
            const int32_t rows = tile.bottom - tile.top, cols = tile.right - tile.left;
            for (int k = 0; k < P; ++k) {
                setPlanes(r, int16_t(k));
                // The rectangles and planes must be set before this call, as it fills inData and
                // maskData from them. The pointers and row sizes are therefore read again after
                // each call and not kept across planes.
                if (FilterError err = r->advanceState()) {
                    fail(result, err, message, "the host refused the pixels (" + std::to_string(err) + ")");
                    return nullptr;
                }
                // Checked against this tile's own width, which is smaller than the host's tile
                // width in the last column. A longer row is fine, since rows are stepped by
                // inRowBytes.
                if (!r->inData || r->inRowBytes < int32_t(size_t(cols) * b) ||
                    (masked && (!r->maskData || r->maskRowBytes < cols))) {
                    fail(result, filterHostInsufficientError, message, "the host's tile data is missing or short");
                    return nullptr;
                }
                const uint8_t* in = static_cast<const uint8_t*>(r->inData);
                const uint8_t* mask = static_cast<const uint8_t*>(r->maskData);
                uint8_t* fourth = keepFourth && k == 3 && fourthPlane ? fourthPlane->samples.data() : nullptr;
                for (int32_t y = 0; y < rows; ++y) {  // one tile is too small to be worth spreading over threads
                    const uint8_t* src = in + size_t(y) * size_t(r->inRowBytes);
                    const uint8_t* m = masked ? mask + size_t(y) * size_t(r->maskRowBytes) : nullptr;
                    const size_t row = size_t(tile.top - fr.top + y), col0 = size_t(tile.left - fr.left);
                    // The host buffer starts at the tile, the image at the filter rectangle, hence
                    // the offset. With W = 1000, 4 components and 2 bytes, the tile at row 256,
                    // column 256 starts at (256 * 1000 + 256) * 8 = 2050048.
                    uint8_t* dst = image->pixels.data() + (row * size_t(W) + col0) * size_t(P) * b;
                    for (int32_t x = 0; x < cols; ++x) {
                        if (m && m[x] == 0) continue;
                        if (b == 2) {
                            uint16_t v;
                            // memcpy reads the sample without requiring the host's row to be
                            // aligned for 16-bit access.
                            std::memcpy(&v, src + size_t(x) * 2, 2);
                            const uint16_t full = hostToFull16(v);
                            std::memcpy(dst + (size_t(x) * size_t(P) + size_t(k)) * 2, &full, 2);
                            // Stores v and not the doubled value, so writeRow can later put it
                            // back without any scaling.
                            if (fourth) std::memcpy(fourth + (row * size_t(W) + col0 + size_t(x)) * 2, &v, 2);
                        } else {
                            dst[size_t(x) * size_t(P) + size_t(k)] = src[x];
                            if (fourth) fourth[row * size_t(W) + col0 + size_t(x)] = src[x];
                        }
                    }
                }
            }
            ++done;
            if (r->progressProc) r->progressProc(done, total);
            // Polled once per finished tile, after all its planes, so a cancel takes effect at the
            // next tile boundary.
            if (r->abortProc && r->abortProc()) {
                fail(result, filterUserCanceledError, message, "cancelled by the host");
                return nullptr;
            }
        }
    }
    return image;
}

bool writeBack(FilterRecord* r, const ResultBitmap& bitmap, const FourthPlane* fourthPlane, bool ignoreSelection,
               int16_t* result, std::string* message) {
    int16_t code = 0;
    if (std::string why = checkTransferable(r, &code); !why.empty()) return fail(result, code, message, why);
    const FilterRect32 fr = filterRect(r);
    const int32_t W = fr.right - fr.left, H = fr.bottom - fr.top;
    // The sizes must match exactly because writeRow pairs result and host pixels one to one;
    // nothing is scaled or cropped.
    if (bitmap.width != W || bitmap.height != H)
        return fail(result, filterUserCanceledError, message,
                    "the result is " + std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height) +
                        " pixels, the filter area " + std::to_string(W) + " x " + std::to_string(H));
    if (bitmap.depth != 8 && bitmap.depth != 16 && bitmap.depth != 32)
        return fail(result, filterUserCanceledError, message, "Invalid depth: " + std::to_string(bitmap.depth));
    // A larger buffer is accepted, a smaller one would be read past its end. 1000 x 800 pixels of
    // 3 components at 16 bits need 4,800,000 bytes.
    if (bitmap.components < 1 ||
        bitmap.data.size() < size_t(W) * size_t(H) * size_t(bitmap.components) * size_t(bitmap.depth / 8))
        return fail(result, filterUserCanceledError, message, "the result holds fewer samples than its size says");
    const size_t b = size_t(r->depth / 8);
    // The saved samples are used only if they fit this record in plane count, depth and size.
    // Otherwise plane 3 comes from the bitmap's fourth component or, lacking one, is set to full.
    const bool haveFourth = fourthPlane && !fourthPlane->samples.empty() && r->planes == 4 &&
                            fourthPlane->depth == r->depth && fourthPlane->samples.size() == size_t(W) * size_t(H) * b;
    r->inputRate = kFixedOne;
    r->maskRate = kFixedOne;
    setInRect(r, fr);
    setOutRect(r, fr);
    const bool masked = r->haveMask && !ignoreSelection;
    // Set even when the selection is ignored, so the host does not work with a rectangle left over
    // from the last tile of the copy.
    if (r->haveMask) setMaskRect(r, fr);
    for (int i = 0; i < r->planes; ++i) {
        setPlanes(r, int16_t(i));
        if (FilterError err = r->advanceState())
            return fail(result, err, message, "the host refused the result (" + std::to_string(err) + ")");
        if (!r->outData || r->outRowBytes < int32_t(size_t(W) * b) || (masked && r->maskData && r->maskRowBytes < W))
            return fail(result, filterHostInsufficientError, message, "the host's output buffer is missing or short");
        uint8_t* out = static_cast<uint8_t*>(r->outData);
        const uint8_t* mask = masked ? static_cast<const uint8_t*>(r->maskData) : nullptr;
        const uint8_t* saved = haveFourth && i == 3 ? fourthPlane->samples.data() : nullptr;
        // Each row writes only its own part of the host's buffer. The host's procedures stay
        // outside the lambda and are called from this thread alone.
        forRows(H, W, [&](int32_t y) {
            uint8_t* row = out + size_t(y) * size_t(r->outRowBytes);
            const uint8_t* m = mask ? mask + size_t(y) * size_t(r->maskRowBytes) : nullptr;
            if (b == 2) writeRowOf(bitmap, y, i, reinterpret_cast<uint16_t*>(row), m, saved);
            else writeRowOf(bitmap, y, i, row, m, saved);
        });
        if (r->progressProc) r->progressProc(i + 1, r->planes);
        // Polled between planes: a cancel after plane 0 leaves that plane already written into the
        // host's buffer.
        if (r->abortProc && r->abortProc())
            return fail(result, filterUserCanceledError, message, "cancelled by the host");
    }
    return true;
}

namespace {

template <typename In>
double unitSample(In v) {
    // NaN is caught first because clamp would return it unchanged, and lround has no defined value
    // for it.
    if constexpr (std::is_same_v<In, float>) return v != v ? 0.0 : std::clamp(double(v), 0.0, 1.0);
    else if constexpr (sizeof(In) == 2) return v / 65535.0;
    else return v / 255.0;
}

template <typename Out, typename In>
void resultRowToPixels(const ResultBitmap& bm, int32_t y, int components, Out* out) {
    const In* row = reinterpret_cast<const In*>(bm.data.data()) + size_t(y) * size_t(bm.width) * size_t(bm.components);
    const double full = sizeof(Out) == 2 ? 65535.0 : 255.0;
    // Colour needs at least three components and no grey flag. Anything else is treated as grey,
    // and sample 0 serves all output channels.
    const bool rgbIn = !bm.grey && bm.components >= 3;
    for (int32_t x = 0; x < bm.width; ++x) {
        const In* px = row + size_t(x) * size_t(bm.components);
        Out* o = out + size_t(x) * size_t(components);
        if (components == 1) {
            // The weights sum to 1, so the luma stays in range. They apply to the samples as
            // stored, without linearising: 8-bit red (255, 0, 0) gives 0.2126 * 255 = 54.2, so 54.
            const double v = rgbIn
                                 ? 0.2126 * unitSample(px[0]) + 0.7152 * unitSample(px[1]) + 0.0722 * unitSample(px[2])
                                 : unitSample(px[0]);
            o[0] = Out(std::lround(v * full));
        } else {
            for (int c = 0; c < 3; ++c) o[c] = Out(std::lround(unitSample(px[rgbIn ? c : 0]) * full));
        }
    }
}

template <typename Out>
void resultToPixelsOf(const ResultBitmap& bm, int components, Out* out) {
    // Output rows are packed without padding, so `out` must hold width * height * components
    // samples.
    const size_t rowSamples = size_t(bm.width) * size_t(components);
    forRows(bm.height, bm.width, [&](int32_t y) {
        Out* row = out + size_t(y) * rowSamples;
        if (bm.depth == 8) resultRowToPixels<Out, uint8_t>(bm, y, components, row);
        else if (bm.depth == 16) resultRowToPixels<Out, uint16_t>(bm, y, components, row);
        else resultRowToPixels<Out, float>(bm, y, components, row);
    });
}

}  // namespace

// Checks everything before the first write, so a false return leaves `out` untouched. For a depth
// of 16 `out` is written as uint16_t and must be aligned for it.
bool resultToPixels(const ResultBitmap& bitmap, int depth, int components, uint8_t* out, std::string* message) {
    if ((depth != 8 && depth != 16) || (components != 1 && components != 3))
        return fail(nullptr, 0, message,
                    "pixels of " + std::to_string(components) + " samples of " + std::to_string(depth) +
                        " bits are not handled");
    if (bitmap.depth != 8 && bitmap.depth != 16 && bitmap.depth != 32)
        return fail(nullptr, 0, message, "Invalid depth: " + std::to_string(bitmap.depth));
    // No host rectangle vouches for the size here, so negative values are refused before the
    // conversion to size_t would turn them huge. A width or height of 0 passes and writes nothing.
    if (bitmap.width < 0 || bitmap.height < 0 || bitmap.components < 1 ||
        bitmap.data.size() <
            size_t(bitmap.width) * size_t(bitmap.height) * size_t(bitmap.components) * size_t(bitmap.depth / 8))
        return fail(nullptr, 0, message, "the result holds fewer samples than its size says");
    if (depth == 16) resultToPixelsOf(bitmap, components, reinterpret_cast<uint16_t*>(out));
    else resultToPixelsOf(bitmap, components, out);
    return true;
}

}  // namespace ov::bridges
