// TIFF files written straight into their file: head, parallel strips written in order, structural check.
#include "imageio/OVTiffWriter.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

namespace ov {

// The head is written in the machine's order as little-endian, and the samples go out as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the TIFF writer writes little-endian files");

namespace {

enum : uint16_t { kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kByte = 1, kAscii = 2 };
enum : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfig = 284,
    kResolutionUnit = 296,
    kPredictor = 317,
    kExtraSamples = 338,
    kSampleFormat = 339,
    kICCProfile = 34675,
};

size_t typeSize(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

void put16(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

size_t rowBytesOf(const OVTiffPixels& px) { return px.width * size_t(px.channels) * px.bytesPerSample; }

// Strips of about a megabyte uncompressed (few writes), of about 256 KB compressed (enough of them to keep every
// core busy on a picture of a few megapixels).
size_t rowsPerStrip(const OVTiffPixels& px, int compression) {
    const size_t target = compression == 1 ? (size_t(1) << 20) : (size_t(256) << 10);
    return std::clamp<size_t>(target / std::max<size_t>(rowBytesOf(px), 1), 1, std::max<size_t>(px.height, 1));
}

bool predicted(const OVTiffPixels& px, int compression) { return compression != 1 && px.bytesPerSample != 4; }

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
};

Entry shorts(uint16_t tag, std::vector<uint32_t> values) {
    Entry e{tag, kShort, uint32_t(values.size()), std::vector<uint8_t>(values.size() * 2)};
    for (size_t i = 0; i < values.size(); ++i) put16(e.value.data() + 2 * i, values[i]);
    return e;
}

Entry longs(uint16_t tag, std::vector<uint32_t> values) {
    Entry e{tag, kLong, uint32_t(values.size()), std::vector<uint8_t>(values.size() * 4)};
    for (size_t i = 0; i < values.size(); ++i) put32(e.value.data() + 4 * i, values[i]);
    return e;
}

Entry rational(uint16_t tag, double v) {
    // The smallest denominator up to 10000 that states the value to a ten-thousandth (300 is 300/1).
    v = std::clamp(v, 0.0, 400000.0);
    uint32_t den = 1;
    while (den < 10000 && std::abs(v * den - std::round(v * den)) > 1e-4 * den) den *= 10;
    const uint32_t num = uint32_t(std::round(v * den));
    Entry e{tag, kRational, 1, std::vector<uint8_t>(8)};
    put32(e.value.data(), num);
    put32(e.value.data() + 4, den);
    return e;
}

// One directory entry of a head or file as it lies there.
struct Field {
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t valueAt = 0;  // where the values lie: in the entry itself or at its offset
    uint64_t entryAt = 0;
    size_t bytes() const { return typeSize(type) * size_t(count); }
};

// The first directory of a little-endian TIFF read through `read`; false with `why` when it is not one or an
// entry's values lie outside `size` bytes.
bool readDirectory(const std::function<bool(uint64_t, std::span<uint8_t>)>& read, uint64_t size,
                   std::map<uint16_t, Field>* fields, std::string* why) {
    uint8_t header[8];
    if (size < 8 || !read(0, header) || header[0] != 'I' || header[1] != 'I' || get16(header + 2) != 42) {
        *why = "the file does not start with a TIFF header";
        return false;
    }
    const uint64_t ifd = get32(header + 4);
    uint8_t countBytes[2];
    if (ifd < 8 || ifd + 2 > size || !read(ifd, countBytes)) {
        *why = "the TIFF header points outside the file";
        return false;
    }
    const uint32_t n = get16(countBytes);
    std::vector<uint8_t> entries(size_t(n) * 12 + 4);
    if (n == 0 || ifd + 2 + entries.size() > size || !read(ifd + 2, entries)) {
        *why = "the TIFF directory is cut off";
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = entries.data() + 12 * size_t(i);
        Field f;
        f.type = uint16_t(get16(e + 2));
        f.count = get32(e + 4);
        f.entryAt = ifd + 2 + 12 * uint64_t(i);
        f.valueAt = f.bytes() <= 4 ? f.entryAt + 8 : get32(e + 8);
        if (typeSize(f.type) != 0 && f.valueAt + f.bytes() > size) {
            *why = "a TIFF tag's values lie outside the file (tag " + std::to_string(get16(e)) + ")";
            return false;
        }
        (*fields)[uint16_t(get16(e))] = f;
    }
    return true;
}

// A SHORT or LONG field's values.
bool readNumbers(const std::function<bool(uint64_t, std::span<uint8_t>)>& read, const Field& f,
                 std::vector<uint32_t>* values) {
    if (f.type != kShort && f.type != kLong) return false;
    std::vector<uint8_t> bytes(f.bytes());
    if (!read(f.valueAt, bytes)) return false;
    values->resize(f.count);
    for (size_t i = 0; i < f.count; ++i)
        (*values)[i] = f.type == kShort ? get16(bytes.data() + 2 * i) : get32(bytes.data() + 4 * i);
    return true;
}

// TIFF's LZW: codes of 9 to 12 bits written from the high bit, the width growing one code early, a clear code
// first and whenever the table is full.
class LzwEncoder {
public:
    explicit LzwEncoder(std::vector<uint8_t>& out) : out_(out), table_(kSlots) {}

    void encode(const uint8_t* data, size_t n) {
        reset();
        put(kClear);
        if (n == 0) {
            put(kEnd);
            flush();
            return;
        }
        uint32_t w = data[0];
        for (size_t i = 1; i < n; ++i) {
            const uint32_t c = data[i];
            const uint32_t key = (w << 8 | c) + 1;
            size_t h = (key * 2654435761u) >> (32 - kSlotBits);
            while (table_[h].key != 0 && table_[h].key != key) h = (h + 1) & (kSlots - 1);
            if (table_[h].key == key) {
                w = table_[h].code;
                continue;
            }
            put(w);
            table_[h] = {key, uint16_t(next_)};
            grow();
            w = c;
        }
        put(w);
        grow();
        put(kEnd);
        flush();
    }

private:
    static constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258, kFull = 4094;
    static constexpr unsigned kSlotBits = 14;
    static constexpr size_t kSlots = size_t(1) << kSlotBits;
    struct Slot {
        uint32_t key = 0;  // (prefix << 8 | byte) + 1; 0 is free
        uint16_t code = 0;
    };

    void reset() {
        std::fill(table_.begin(), table_.end(), Slot{});
        next_ = kFirst;
        width_ = 9;
    }
    // After a code is added: a full table is cleared (the clear code in the current width), else the width grows
    // once the next code would not fit.
    void grow() {
        if (++next_ == kFull) {
            put(kClear);
            reset();
        } else if (next_ > (1u << width_) - 1) {
            ++width_;
        }
    }
    void put(uint32_t code) {
        bits_ = (bits_ << width_) | code;
        count_ += width_;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(uint8_t(bits_ >> count_));
        }
        bits_ &= (uint64_t(1) << count_) - 1;
    }
    void flush() {
        if (count_ > 0) out_.push_back(uint8_t(bits_ << (8 - count_)));
        bits_ = 0;
        count_ = 0;
    }

    std::vector<uint8_t>& out_;
    std::vector<Slot> table_;
    uint32_t next_ = kFirst;
    unsigned width_ = 9;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
};

// A block of memory aligned for direct writes.
class AlignedBlock {
public:
    AlignedBlock() = default;
    AlignedBlock(size_t size, size_t alignment)
        : data_(static_cast<uint8_t*>(std::aligned_alloc(alignment, size)), std::free), size_(size) {
        if (!data_) throw std::bad_alloc();
    }
    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t, void (*)(void*)> data_{nullptr, std::free};
    size_t size_ = 0;
};

// `rows` rows as they lie in memory (`source`, px.bytesPerRow apart) packed as the file holds them: colour then
// alpha, nothing skipped, the predictor applied. `source` may be `out` when the layout needs no packing.
void packRows(const OVTiffPixels& px, const uint8_t* source, size_t rows, bool predict, uint8_t* out) {
    const size_t sb = px.bytesPerSample, nc = size_t(px.channels), rowOut = rowBytesOf(px);
    const bool direct = px.componentsPerPixel == nc && px.colourAt == 0;
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * px.bytesPerRow;
        uint8_t* d = out + r * rowOut;
        if (s == d) {
            // already in place
        } else if (direct) {
            std::memcpy(d, s, rowOut);
        } else {
            for (size_t x = 0; x < px.width; ++x) {
                std::memcpy(d + x * nc * sb, s + (x * px.componentsPerPixel + px.colourAt) * sb, 3 * sb);
                if (nc == 4) std::memcpy(d + (x * nc + 3) * sb, s + (x * px.componentsPerPixel + px.alphaAt) * sb, sb);
            }
        }
        if (!predict) continue;
        // Horizontal differencing, from the right so each sample still sees its neighbour's own value.
        if (sb == 1) {
            for (size_t i = px.width * nc; i-- > nc;) d[i] = uint8_t(d[i] - d[i - nc]);
        } else {
            uint16_t* r = reinterpret_cast<uint16_t*>(d);
            for (size_t i = px.width * nc; i-- > nc;) r[i] = uint16_t(r[i] - r[i - nc]);
        }
    }
}

}  // namespace

std::vector<uint8_t> OVTiffMakeHead(const OVTiffPixels& px, const OVTiffHeadTags& tags) {
    const size_t rps = rowsPerStrip(px, tags.compression);
    const size_t strips = (px.height + rps - 1) / rps;
    const uint32_t bits = uint32_t(px.bytesPerSample * 8), nc = uint32_t(px.channels);
    std::vector<Entry> entries;
    entries.push_back(longs(kImageWidth, {uint32_t(px.width)}));
    entries.push_back(longs(kImageLength, {uint32_t(px.height)}));
    entries.push_back(shorts(kBitsPerSample, std::vector<uint32_t>(nc, bits)));
    entries.push_back(shorts(kCompression, {uint32_t(tags.compression)}));
    entries.push_back(shorts(kPhotometric, {2}));
    entries.push_back(longs(kStripOffsets, std::vector<uint32_t>(strips, 0)));
    entries.push_back(shorts(kSamplesPerPixel, {nc}));
    entries.push_back(longs(kRowsPerStrip, {uint32_t(rps)}));
    entries.push_back(longs(kStripByteCounts, std::vector<uint32_t>(strips, 1)));
    if (tags.xResolution && tags.yResolution) {
        entries.push_back(rational(kXResolution, *tags.xResolution));
        entries.push_back(rational(kYResolution, *tags.yResolution));
    }
    entries.push_back(shorts(kPlanarConfig, {1}));
    if (tags.xResolution && tags.yResolution)
        entries.push_back(shorts(kResolutionUnit, {uint32_t(tags.resolutionUnit)}));
    if (predicted(px, tags.compression)) entries.push_back(shorts(kPredictor, {2}));
    if (nc == 4) entries.push_back(shorts(kExtraSamples, {px.associatedAlpha ? 1u : 2u}));
    entries.push_back(shorts(kSampleFormat, std::vector<uint32_t>(nc, px.bytesPerSample == 4 ? 3u : 1u)));
    if (!tags.iccProfile.empty())
        entries.push_back({kICCProfile, kUndefined, uint32_t(tags.iccProfile.size()), tags.iccProfile});

    // Header, directory, the values that do not fit an entry (each at an even offset), the strips' stand-ins.
    std::vector<uint8_t> head(8 + 2 + 12 * entries.size() + 4);
    head[0] = head[1] = 'I';
    put16(&head[2], 42);
    put32(&head[4], 8);
    put16(&head[8], uint32_t(entries.size()));
    std::vector<std::pair<size_t, size_t>> stripArrays;  // (offsets' place, count)
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const size_t at = 10 + 12 * i;
        put16(&head[at], e.tag);
        put16(&head[at + 2], e.type);
        put32(&head[at + 4], e.count);
        size_t valueAt = at + 8;
        if (e.value.size() > 4) {
            valueAt = head.size();
            put32(&head[at + 8], uint32_t(valueAt));
            head.insert(head.end(), e.value.begin(), e.value.end());
            if (head.size() % 2) head.push_back(0);
        } else {
            std::memcpy(&head[at + 8], e.value.data(), e.value.size());
        }
        if (e.tag == kStripOffsets) stripArrays.push_back({valueAt, strips});
    }
    const size_t stand = head.size();
    for (size_t s = 0; s < strips; ++s) put32(&head[stripArrays.front().first + 4 * s], uint32_t(stand + s));
    head.resize(stand + strips, 0);
    return head;
}

bool OVTiffWriteFile(OVAtomicFile& file, std::vector<uint8_t> head, const OVTiffPixels& px, int compression,
                     uint64_t* size, std::string* why) {
    auto fromHead = [&](uint64_t at, std::span<uint8_t> out) {
        if (at + out.size() > head.size()) return false;
        std::memcpy(out.data(), head.data() + at, out.size());
        return true;
    };
    std::map<uint16_t, Field> fields;
    if (!readDirectory(fromHead, head.size(), &fields, why)) return false;
    const size_t rps = rowsPerStrip(px, compression), strips = (px.height + rps - 1) / rps;
    const auto so = fields.find(kStripOffsets), sc = fields.find(kStripByteCounts);
    std::vector<uint32_t> standIns;
    if (so == fields.end() || sc == fields.end() || so->second.type != kLong || sc->second.type != kLong ||
        so->second.count != strips || sc->second.count != strips || !readNumbers(fromHead, so->second, &standIns)) {
        *why = "the TIFF head has no strips of its own layout";
        return false;
    }
    // The strips' stand-ins are the head's last bytes; everything the directory points at lies before them.
    const uint64_t begin = *std::min_element(standIns.begin(), standIns.end());
    for (const auto& [tag, f] : fields) {
        // The metadata's own directories (EXIF, GPS, interoperability, sub-images) hang off pointers.
        std::vector<uint32_t> pointer;
        const bool points = tag == 34665 || tag == 34853 || tag == 40965 || tag == 330;
        if (points && (!readNumbers(fromHead, f, &pointer) || pointer.empty() || pointer.front() >= begin)) {
            *why = "the metadata writer put a directory after the strips (tag " + std::to_string(tag) + ")";
            return false;
        }
        if (f.entryAt >= begin || (f.valueAt >= begin && f.bytes() > 0)) {
            *why = "the metadata writer put a tag after the strips (tag " + std::to_string(tag) + ")";
            return false;
        }
    }
    head.resize(begin);

    const size_t rowOut = rowBytesOf(px);
    const bool predict = predicted(px, compression);
    std::vector<uint32_t> offsets(strips), counts(strips);
    // Each uncompressed strip starts on a block boundary and is written past the page cache (a large file's pages
    // would otherwise be allocated and copied into, then flushed); the few bytes between strips are zeros.
    constexpr size_t kAlign = kOVDirectWriteAlignment;
    auto aligned = [](uint64_t n) { return (n + kAlign - 1) / kAlign * kAlign; };
    const uint64_t first = aligned(begin);
    uint64_t at = first;
    // Uncompressed strips have their places before any is made: each is written there by the worker that packs it,
    // into room set aside for the whole file first (writes into it allocate nothing and may go side by side).
    const bool placed = compression == 1;
    const uint64_t stride = aligned(uint64_t(rps) * rowOut);
    if (placed) {
        at = first + uint64_t(strips - 1) * stride + (px.height - (strips - 1) * rps) * uint64_t(rowOut);
        if (at > UINT32_MAX) {
            *why = "the image is too large for a TIFF file (4 GB at most)";
            return false;
        }
        for (size_t s = 0; s < strips; ++s) {
            offsets[s] = uint32_t(first + s * stride);
            counts[s] = uint32_t((std::min(px.height, (s + 1) * rps) - s * rps) * rowOut);
        }
        if (!file.reserve(aligned(at))) {
            *why = std::strerror(file.failure());
            return false;
        }
    }
    // Rows made on demand: by each strip's worker when the source allows it, else read in order first.
    const bool inPlace = px.componentsPerPixel == size_t(px.channels) && px.colourAt == 0 && px.bytesPerRow == rowOut;
    std::unique_ptr<OVCGImageRowReader> sequential;
    std::string readError;
    if (!px.data && !px.rows) {
        *why = "the image has no pixels";
        return false;
    }
    if (!px.data && !px.rows->randomAccess() && !(sequential = px.rows->openReader(&readError))) {
        *why = "the image's rows cannot be read: " + readError;
        return false;
    }
    std::atomic<bool> readFailed{false};
    std::mutex errorMutex;
    auto readRows = [&](OVCGImageRowReader* reader, const std::string& opening, size_t y0, size_t y1, uint8_t* dst) {
        std::string e = opening;
        if (reader && reader->readRows(y0, y1, dst, &e)) return true;
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!readFailed.exchange(true)) readError = e;
        return false;
    };
    try {
        struct Strip {
            size_t index = 0;
            std::vector<uint8_t> source;  // the strip's rows as they lie in memory, when made on demand
            std::vector<uint8_t> raw;
            AlignedBlock out;
            size_t size = 0;
        };
        // Placed strips' blocks, used again once their strip is written (fresh megabytes would each be mapped and
        // faulted in anew).
        std::mutex spareMutex;
        std::vector<AlignedBlock> spare;
        size_t nextStrip = 0;
        const size_t tokens = size_t(2 * tbb::this_task_arena::max_concurrency());
        auto next = [&](tbb::flow_control& fc) -> std::shared_ptr<Strip> {
            if (nextStrip == strips || file.failure() != 0 || readFailed) {
                fc.stop();
                return nullptr;
            }
            auto strip = std::make_shared<Strip>();
            strip->index = nextStrip++;
            if (sequential) {
                const size_t y0 = strip->index * rps, y1 = std::min(px.height, y0 + rps);
                strip->source.resize((y1 - y0) * px.bytesPerRow);
                if (!readRows(sequential.get(), {}, y0, y1, strip->source.data())) {
                    fc.stop();
                    return nullptr;
                }
            }
            return strip;
        };
        auto pack = [&](std::shared_ptr<Strip> strip) {
            if (placed && file.failure() != 0) return strip;  // an earlier strip's write failed: the file is lost
            const size_t y0 = strip->index * rps, y1 = std::min(px.height, y0 + rps);
            const size_t rawSize = (y1 - y0) * rowOut;
            if (placed) {
                {
                    std::lock_guard<std::mutex> lock(spareMutex);
                    if (!spare.empty()) {
                        strip->out = std::move(spare.back());
                        spare.pop_back();
                    }
                }
                if (strip->out.size() < stride) strip->out = AlignedBlock(stride, kAlign);
            } else {
                strip->raw.resize(rawSize);
            }
            uint8_t* packed = placed ? strip->out.data() : strip->raw.data();
            // Where the strip's rows lie in memory: in the image, as read in order, or made here (straight into
            // the packed strip when the layout needs no packing).
            const uint8_t* source = px.data ? px.data + y0 * px.bytesPerRow : strip->source.data();
            if (!px.data && !sequential) {
                if (!inPlace) strip->source.resize((y1 - y0) * px.bytesPerRow);
                uint8_t* made = inPlace ? packed : strip->source.data();
                std::string opening;
                const std::unique_ptr<OVCGImageRowReader> reader = px.rows->openReader(&opening);
                if (!readRows(reader.get(), opening, y0, y1, made)) return strip;
                source = made;
            }
            packRows(px, source, y1 - y0, predict, packed);
            strip->source = {};
            if (placed) {
                strip->size = rawSize;
            } else {
                std::vector<uint8_t> coded;
                if (compression == 5) {
                    coded.reserve(rawSize / 2 + 64);
                    LzwEncoder(coded).encode(packed, rawSize);
                } else {
                    uLongf n = compressBound(uLong(rawSize));
                    coded.resize(n);
                    if (compress2(coded.data(), &n, packed, uLong(rawSize), Z_DEFAULT_COMPRESSION) != Z_OK)
                        throw std::bad_alloc();
                    coded.resize(n);
                }
                strip->raw = {};
                strip->out = AlignedBlock(aligned(coded.size()), kAlign);
                std::memcpy(strip->out.data(), coded.data(), coded.size());
                strip->size = coded.size();
            }
            const size_t padded = aligned(strip->size);
            std::memset(strip->out.data() + strip->size, 0, padded - strip->size);
            if (placed) {
                // A failed write is kept by the file and stops the strips still to come.
                if (!readFailed)
                    file.writeDirectAt(offsets[strip->index], std::span<const uint8_t>(strip->out.data(), padded));
                std::lock_guard<std::mutex> lock(spareMutex);
                spare.push_back(std::move(strip->out));
            }
            return strip;
        };
        auto write = [&](std::shared_ptr<Strip> strip) {
            if (readFailed || placed) return;
            // Compressed strips are a fraction of the size and go through the page cache unpadded, in order.
            offsets[strip->index] = uint32_t(at);
            counts[strip->index] = uint32_t(strip->size);
            file.writeAt(at, std::span<const uint8_t>(strip->out.data(), strip->size));
            at += strip->size;
        };
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, std::shared_ptr<Strip>>(tbb::filter_mode::serial_in_order, next) &
                tbb::make_filter<std::shared_ptr<Strip>, std::shared_ptr<Strip>>(tbb::filter_mode::parallel, pack) &
                tbb::make_filter<std::shared_ptr<Strip>, void>(tbb::filter_mode::serial_in_order, write));
    } catch (const std::bad_alloc&) {
        *why = "there is not enough memory to encode the image";
        return false;
    }
    if (readFailed) {
        *why = "the image's rows cannot be read: " + readError;
        return false;
    }
    bool ok = file.failure() == 0 && file.truncate(at);
    if (at > UINT32_MAX) {
        *why = "the image is too large for a TIFF file (4 GB at most)";
        return false;
    }
    // The head in front, with the strips where they went.
    for (size_t s = 0; s < strips; ++s) {
        put32(&head[so->second.valueAt + 4 * s], offsets[s]);
        put32(&head[sc->second.valueAt + 4 * s], counts[s]);
    }
    ok = ok && file.writeAt(0, head);
    if (!ok) *why = std::strerror(file.failure());
    *size = at;
    return ok;
}

bool OVTiffCheckFile(const OVAtomicFile& file, uint64_t size, size_t width, size_t height, int channels,
                     std::string* why) {
    const int64_t onDisk = file.size();
    if (onDisk < 0 || uint64_t(onDisk) != size) {
        *why = "the file on the disk has " + std::to_string(onDisk) + " bytes instead of " + std::to_string(size);
        return false;
    }
    auto fromFile = [&](uint64_t at, std::span<uint8_t> out) { return file.readAt(at, out); };
    std::map<uint16_t, Field> fields;
    if (!readDirectory(fromFile, size, &fields, why)) return false;
    auto number = [&](uint16_t tag, uint32_t fallback) -> std::optional<uint32_t> {
        const auto it = fields.find(tag);
        if (it == fields.end()) return fallback;
        std::vector<uint32_t> v;
        if (!readNumbers(fromFile, it->second, &v) || v.empty()) return std::nullopt;
        return v.front();
    };
    const auto w = number(kImageWidth, 0), h = number(kImageLength, 0), spp = number(kSamplesPerPixel, 1),
               rps = number(kRowsPerStrip, UINT32_MAX), bps = number(kBitsPerSample, 1),
               compression = number(kCompression, 1);
    if (!w || !h || !spp || !rps || !bps || !compression || *w != width || *h != height || *spp != uint32_t(channels) ||
        *rps == 0) {
        *why = "the TIFF directory does not describe the image";
        return false;
    }
    const auto so = fields.find(kStripOffsets), sc = fields.find(kStripByteCounts);
    std::vector<uint32_t> offsets, counts;
    const size_t strips = (height + *rps - 1) / *rps;
    if (so == fields.end() || sc == fields.end() || !readNumbers(fromFile, so->second, &offsets) ||
        !readNumbers(fromFile, sc->second, &counts) || offsets.size() != strips || counts.size() != strips) {
        *why = "the TIFF file's strips do not cover the image";
        return false;
    }
    const uint64_t rowBytes = uint64_t(width) * *spp * (*bps / 8);
    for (size_t s = 0; s < strips; ++s) {
        const uint64_t rows = std::min<uint64_t>(height, (s + 1) * uint64_t(*rps)) - s * uint64_t(*rps);
        if (offsets[s] < 8 || uint64_t(offsets[s]) + counts[s] > size || counts[s] == 0 ||
            (*compression == 1 && counts[s] != rows * rowBytes)) {
            *why = "strip " + std::to_string(s) + " of the TIFF file lies outside the file or has a wrong size";
            return false;
        }
    }
    return true;
}

}  // namespace ov
