// Drawing a decoded image upright into the working float bitmap, converting its colours and compositing alpha.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "imageio/OVImageSource.h"

namespace ov {

namespace {

// Turns an image into an upright bitmap of four floats per pixel, alpha slot first, in the working
// colour space. The entry point at the end checks the layout, builds one colour transform and
// hands both to a drawer. Pixels already in memory go through the drawer in parallel bands;
// otherwise a row reader decodes chunks in order on the calling thread while earlier chunks are
// converted by tasks. Each source row is converted first, then multiplied by straight alpha, then
// placed by orientation. Bands share the destination without locks, because different source rows
// never land on the same pixel.
constexpr size_t kBand = 16;  // source rows turned together (keeps the column writes of 5..8 in cache)
constexpr size_t kStreamChunk = 128;  // rows decoded at a time when the image is decoded while drawn
constexpr size_t kStreamSlots = 3;  // chunks in flight: one decoding, the others converting

// Reads the untouched source row, so `channel` counts in the source's own order. Float alpha is
// clamped to 0..1, and a NaN fails the first comparison and gives 0.
float alphaAt(const OVCGImage& im, const uint8_t* row, size_t x, size_t channel) {
    const size_t cpp = im.componentsPerPixel();
    switch (im.bitsPerComponent) {
        case 8:
            return row[x * cpp + channel] * (1.0f / 255.0f);
        case 16:
            return reinterpret_cast<const uint16_t*>(row)[x * cpp + channel] * (1.0f / 65535.0f);
        default: {
            float a = reinterpret_cast<const float*>(row)[x * cpp + channel];
            return a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
        }
    }
}

// Converts and places source rows; knows the layout, the conversion and the orientation.
class Drawer {
public:
    // Keeps a reference to the image and a bare pointer to the destination, so both must outlive
    // the drawer.
    Drawer(const OVCGImage& image, int32_t orientation, std::shared_ptr<OVColorTransform> transform, float* dst)
        : im_(image), o_(orientation), transform_(std::move(transform)), dst_(dst) {
        W_ = image.width;
        H_ = image.height;
        cpp_ = image.componentsPerPixel();
        sampleBytes_ = image.bitsPerComponent / 8;
        const uint32_t ai = image.alphaInfo();
        alpha_ = image.hasAlpha();
        // A skipped channel takes up a slot just as alpha does, but is never multiplied in.
        extra_ = (alpha_ || ai == kCGImageAlphaNoneSkipFirst || ai == kCGImageAlphaNoneSkipLast) ? 1 : 0;
        first_ = image.alphaFirst();
        // Only straight alpha needs multiplying here; premultiplied colours would be darkened
        // twice.
        straight_ = ai == kCGImageAlphaLast || ai == kCGImageAlphaFirst;
        alphaChannel_ = first_ ? 0 : cpp_ - 1;
        swapped_ = o_ >= 5;
        // Orientations 5 to 8 exchange the axes, so an output row is as long as the source is
        // high.
        outW_ = swapped_ ? H_ : W_;
    }

    // Source rows y0..y1 (at most kBand of them), the first at `rows`, rows bytesPerRow apart.
    void band(const uint8_t* rows, size_t y0, size_t y1, std::vector<float>& tmp, std::vector<uint8_t>& scratch) const {
        const size_t stride = im_.bytesPerRow;
        if (!swapped_) {
            for (size_t r = y0; r < y1; ++r) {
                const uint8_t* row = rows + (r - y0) * stride;
                // 3 and 4 turn the rows upside down; 2 and 3 mirror each row in the branch below.
                const size_t dy = (o_ == 3 || o_ == 4) ? H_ - 1 - r : r;
                float* drow = dst_ + dy * W_ * 4;
                if (o_ == 1 || o_ == 4) {
                    // No mirroring is needed, so the row is converted in place in the destination,
                    // without the temporary copy.
                    convertRow(row, drow, scratch, true);
                } else {
                    tmp.resize(W_ * 4);
                    convertRow(row, tmp.data(), scratch);
                    for (size_t c = 0; c < W_; ++c) std::memcpy(drow + (W_ - 1 - c) * 4, &tmp[c * 4], 16);
                }
            }
            return;
        }
        // Sized for a full band; more than kBand rows would run past its end.
        tmp.resize(W_ * 4 * kBand);
        for (size_t r = y0; r < y1; ++r) convertRow(rows + (r - y0) * stride, &tmp[(r - y0) * W_ * 4], scratch);
        for (size_t c = 0; c < W_; ++c) {
            const size_t dy = (o_ == 5 || o_ == 6) ? c : W_ - 1 - c;
            float* drow = dst_ + dy * outW_ * 4;
            for (size_t r = y0; r < y1; ++r) {
                // With W 4, H 3 and orientation 6, source pixel (0, 0) goes to column 2 of row 0,
                // the top right corner of an output 3 wide.
                const size_t dx = (o_ == 5 || o_ == 8) ? r : H_ - 1 - r;
                std::memcpy(drow + dx * 4, &tmp[((r - y0) * W_ + c) * 4], 16);
            }
        }
    }

    // Rows y0..y1 (any number) in parallel bands.
    void rows(const uint8_t* rows, size_t y0, size_t y1) const {
        // Rounds up: 40 rows make 3 bands, the last of 8 rows.
        const size_t bands = (y1 - y0 + kBand - 1) / kBand;
        tbb::parallel_for(tbb::blocked_range<size_t>(0, bands), [&](const tbb::blocked_range<size_t>& br) {
            std::vector<float> tmp;
            std::vector<uint8_t> scratch;
            for (size_t b = br.begin(); b < br.end(); ++b) {
                const size_t r0 = y0 + b * kBand, r1 = std::min(y1, r0 + kBand);
                band(rows + (r0 - y0) * im_.bytesPerRow, r0, r1, tmp, scratch);
            }
        });
    }

private:
    // `final` is passed as true only when `out` is the destination itself; temporary rows are read
    // back for placing.
    void convertRow(const uint8_t* row, float* out, std::vector<uint8_t>& scratch, bool final = false) const {
        const uint8_t* src = row;
        if (first_ && extra_) {  // move the leading component behind the colour, as the conversion expects
            scratch.resize(W_ * cpp_ * sampleBytes_);
            for (size_t x = 0; x < W_; ++x) {
                const uint8_t* p = row + x * cpp_ * sampleBytes_;
                uint8_t* q = scratch.data() + x * cpp_ * sampleBytes_;
                // For 8-bit samples, bytes A R G B become R G B A.
                std::memcpy(q, p + sampleBytes_, (cpp_ - 1) * sampleBytes_);
                std::memcpy(q + (cpp_ - 1) * sampleBytes_, p, sampleBytes_);
            }
            src = scratch.data();
        }
        // With alpha the row is read again below, so it stays in the cache.
        transform_->convertToARGBF(src, out, W_, final && !(alpha_ && straight_));
        // Alpha is taken from `row`, not from the reordered scratch copy, so alphaChannel_ stays
        // valid. The colours end up as if laid over black; out[4 * x] is left as the transform
        // wrote it.
        if (alpha_ && straight_) {
            for (size_t x = 0; x < W_; ++x) {
                const float a = alphaAt(im_, row, x, alphaChannel_);
                out[4 * x + 1] *= a;
                out[4 * x + 2] *= a;
                out[4 * x + 3] *= a;
            }
        }
    }

    const OVCGImage& im_;
    int32_t o_;
    std::shared_ptr<OVColorTransform> transform_;
    float* dst_;
    size_t W_ = 0, H_ = 0, cpp_ = 0, sampleBytes_ = 0, alphaChannel_ = 0, outW_ = 0;
    bool alpha_ = false, first_ = false, straight_ = false, swapped_ = false;
    int extra_ = 0;
};

// Decoding and conversion overlap: while one chunk of rows is decoded on this thread, earlier chunks are
// converted on the others.
bool drawStreaming(const OVCGImage& image, const Drawer& drawer) {
    std::string why;
    std::unique_ptr<OVCGImageRowReader> reader = image.rowSource->openReader(&why);
    if (!reader) return false;
    // Declared before the task groups, so the buffers are destroyed after them.
    std::array<std::vector<uint8_t>, kStreamSlots> buffers;
    std::array<tbb::task_group, kStreamSlots> converting;
    bool ok = true;
    size_t chunk = 0;
    for (size_t y0 = 0; y0 < image.height && ok; y0 += kStreamChunk, ++chunk) {
        const size_t y1 = std::min(image.height, y0 + kStreamChunk);
        const size_t slot = chunk % kStreamSlots;
        // The slot's previous chunk may still be being converted from this buffer: chunk 3 reuses
        // slot 0 and must wait for chunk 0 before the rows are overwritten.
        converting[slot].wait();
        buffers[slot].resize(kStreamChunk * image.bytesPerRow);
        ok = reader->readRows(y0, y1, buffers[slot].data(), &why);
        if (ok) converting[slot].run([&drawer, &buffers, slot, y0, y1] { drawer.rows(buffers[slot].data(), y0, y1); });
    }
    // Needed after a failed read too, since running tasks still use the buffers and the drawer. On
    // failure the chunks already converted remain in the destination.
    for (auto& g : converting) g.wait();
    return ok;
}

}  // namespace

// `dst` must hold width * height * 4 floats, with no padding between rows. An orientation outside
// 1..8 is drawn as 1.
bool OVDrawImageUpright(const OVCGImage& image, int32_t orientation, const OVColorSpace& working, float* dst) {
    if (!dst || (!image.data && !image.rowSource) || image.width == 0 || image.height == 0) return false;
    if (orientation < 1 || orientation > 8) orientation = 1;
    const size_t cpp = image.componentsPerPixel();
    const uint32_t ai = image.alphaInfo();
    if (ai == kCGImageAlphaOnly) return false;
    const bool extra = image.hasAlpha() || ai == kCGImageAlphaNoneSkipFirst || ai == kCGImageAlphaNoneSkipLast;
    // Four components with alpha leave 3 colours and two leave 1; four without an extra channel,
    // as in CMYK, are refused.
    const int colour = int(cpp) - (extra ? 1 : 0);
    if (colour != 1 && colour != 3) return false;
    const OVSampleType st = image.bitsPerComponent == 8    ? OVSampleType::UInt8
                            : image.bitsPerComponent == 16 ? OVSampleType::UInt16
                                                           : OVSampleType::Float32;
    OVColorSpaceRef from = image.colorSpace;
    // A missing colour space, or one whose component count does not fit the pixels, is replaced by
    // generic gray or sRGB.
    if (!from || from->numberOfComponents() != colour)
        from = colour == 1 ? OVColorSpace::createGenericGray() : OVColorSpace::createSRGB();
    auto transform = OVColorTransform::create(*from, working, st, int(cpp), colour);
    if (!transform) return false;
    Drawer drawer(image, orientation, std::move(transform), dst);
    if (!image.data) return drawStreaming(image, drawer);
    drawer.rows(image.data.get(), 0, image.height);
    return true;
}

}  // namespace ov
