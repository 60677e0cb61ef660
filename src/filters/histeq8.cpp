// 8-bit histogram equalisation: tile maps from a (thumbnail) V8 plane, bilinear interpolation of the maps over a
// canvas of the whole picture, the colour rebuild, and the uncalled helpers (tent blur, debug drawing).
#include <cmath>
#include <cstring>
#include <vector>

#include "filters/histeq.h"
#include "filters/histeq_internal.h"
#include "foundation/OVLog.h"
#include "vimage/convolve.h"
#include "vimage/histogram.h"

using namespace ov::histeq;

namespace {

using Map = const unsigned long*;

// V of an ARGBFFFF pixel as a byte: (int)(255 max(R, G, B)), the value first clamped to [0, 1] (NaN to 0) so
// that values above 1 do not wrap around.
inline uint8_t valueByte(const float* px) {
    const float v = std::max(std::max(px[1], px[2]), px[3]);
    // The negated comparison is also true for NaN, so NaN leaves here as 0 and never reaches the
    // cast to int, which is undefined for it.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // The cast truncates: 0.5 gives 127 and a value just below 1 gives 254, so 255 comes only from
    // the test above.
    return uint8_t(int(255.0f * v));
}

std::vector<uint8_t> valuePlane(const float* src, size_t width, size_t height) {
    std::vector<uint8_t> plane(width * height);
    // Rows may run in parallel because each one writes its own width bytes of the plane and
    // nothing else is shared for writing.
    forEachRow(height, [&](size_t y) {
        for (size_t x = 0; x < width; ++x) plane[y * width + x] = valueByte(src + 4 * (y * width + x));
    });
    return plane;
}

// Adding m - 1 before the truncating division rounds up: 101 with m = 4 gives 104 / 4 * 4 = 104,
// and 104 stays 104. m must not be 0.
size_t roundUpToMultiple(size_t v, size_t m) { return (v + m - 1) / m * m; }

// Tile maps of a width by height V8 plane padded with zeros to multiples of regions: regions by regions tiles
// of 256 entries, row by row. The padding is counted into bin 0 instead of being copied.
std::vector<unsigned long> tileMaps(const uint8_t* plane, size_t width, size_t height, int regions, float clipLimit) {
    const size_t r = size_t(regions);
    // Every tile has the same size, counted on the padded plane: width 101 in 4 regions is padded
    // to 104, so tw is 26.
    const size_t tw = roundUpToMultiple(width, r) / r, th = roundUpToMultiple(height, r) / r;
    const unsigned long n = (unsigned long)(tw * th);
    // 0.00390625 is 1 / 256, so clipLimit is a multiple of the mean bin count. A 64 by 64 tile has
    // 4096 pixels, 16 per bin on average, and a clipLimit of 2 gives a limit of 32.
    const unsigned long limit = clipCount(clipLimit * float(n) * 0.00390625f);
    // Scales a cumulative count of 0..n to 0..255. n includes the padding, so tiles at the right
    // and bottom edges use the same scale as the others.
    const float scale = 255.0f / float(n);
    std::vector<unsigned long> maps(r * r * 256);
    forEachRow(r, [&](size_t ty) {
        for (size_t tx = 0; tx < r; ++tx) {
            unsigned long* map = maps.data() + (ty * r + tx) * 256;
            const size_t x0 = tx * tw, y0 = ty * th;
            // The part of the tile that lies on real pixels. With width 101 and tw 26 the last
            // tile starts at 78 and keeps 23 columns. A tile can lie wholly in the padding: width
            // 5 in 4 regions gives tw 2 and a last x0 of 6. The comparison comes first because
            // width - x0 would wrap there.
            const size_t w = x0 < width ? std::min(tw, width - x0) : 0;
            const size_t h = y0 < height ? std::min(th, height - y0) : 0;
            makeHistogram_UCHAR(plane + y0 * width + x0, unsigned(width), unsigned(w), unsigned(h), map);
            // Padding pixels have value 0. They are added before clipping, so that the limit
            // applies to them too and the bins passed to the clip add up to n.
            map[0] += n - (unsigned long)(w * h);
            clipHistogram_FLOAT(map, 256, limit);
            unsigned long c = 0;
            // Turns the histogram into its map in place: each bin is added to the running sum
            // before its slot is overwritten with the scaled sum, so the entries never decrease.
            for (int b = 0; b < 256; ++b) {
                c += map[b];
                // The sum and the scale are rounded to float, so the product is capped to keep the
                // entry within a byte.
                map[b] = std::min<unsigned long>(255, (unsigned long)(float(c) * scale));
            }
        }
    });
    return maps;
}

// Pixels x0..x1 - 1 of row y of a w by h element; out points at pixel x0.
inline void interpolateRow(uint8_t* out, unsigned x0, unsigned x1, unsigned y, unsigned w, unsigned h, float reciprocal,
                           Map lu, Map ru, Map lb, Map rb) {
    // Each byte is looked up and replaced in place. x is relative to the element's left edge, not
    // to the window, so a row can start anywhere inside its element.
    for (unsigned x = x0; x < x1; ++x, ++out) {
        const uint8_t g = *out;
        // The four weights add up to w * h, which reciprocal divides out again. For w = h = 4, x =
        // 1, y = 2 they are lu 6, ru 2, lb 6 and rb 2, 16 in all. At x = 0, y = 0 only lu counts.
        const unsigned long s = (rb[g] * x + lb[g] * (w - x)) * y + (ru[g] * x + lu[g] * (w - x)) * (h - y);
        *out = uint8_t(int(float(s) * reciprocal));
    }
}

// The element lattice along one side of the canvas: element k spans [start, start + size) between tiles
// `before` and `after`. The first element is half a tile, then whole tiles, and the last takes what is left
// (half a tile, plus the odd pixel of an odd tile side).
struct Span {
    size_t start, size, before, after;
};

std::vector<Span> canvasSpans(size_t canvas, size_t regions) {
    // canvas has to be a multiple of regions, which the callers ensure with roundUpToMultiple.
    // Canvas 104 in 4 regions gives tile 26, half 13 and elements starting at 0, 13, 39, 65 and
    // 91.
    const size_t tile = canvas / regions, half = tile / 2;
    std::vector<Span> spans(regions + 1);
    // At the borders before and after name the same tile, so the map does not vary along this
    // axis. A tile side of 1 makes half 0 and this element empty.
    spans[0] = {0, half, 0, 0};
    for (size_t k = 1; k < regions; ++k) spans[k] = {half + (k - 1) * tile, tile, k - 1, k};
    const size_t last = half + (regions - 1) * tile;
    // Takes the remainder instead of half, so that the elements cover the canvas without a gap:
    // canvas 100 in 4 regions has tile 25, half 12, a last start of 87 and a size of 13.
    spans[regions] = {last, canvas - last, regions - 1, regions - 1};
    return spans;
}

// Interpolates the window [ox, ox + width) x [oy, oy + height) of a canvas of canvasW by canvasH pixels, held
// in plane (width by height, row stride width), with the maps of regions by regions canvas tiles. Each pixel
// is computed as its element's interpolation would compute it, so only the window needs memory.
void interpolateWindow(uint8_t* plane, size_t width, size_t height, size_t ox, size_t oy, size_t canvasW,
                       size_t canvasH, int regions, const std::vector<unsigned long>& maps) {
    const size_t r = size_t(regions);
    const std::vector<Span> cols = canvasSpans(canvasW, r), rows = canvasSpans(canvasH, r);
    // Maps are addressed by tile number, not by pixels, so they may come from a plane of another
    // size as long as it was cut into the same number of regions.
    const auto map = [&](size_t col, size_t row) { return maps.data() + (row * r + col) * 256; };
    forEachRow(height, [&](size_t y) {
        const size_t cy = oy + y;
        size_t er = 0;
        while (er < r && cy >= rows[er].start + rows[er].size) ++er;
        const Span& row = rows[er];
        uint8_t* line = plane + y * width;
        for (const Span& col : cols) {
            // Cuts the element down to the window. For ox = 30 and width 20, the element from 13
            // to 39 supplies canvas pixels 30 to 38, passed on as x 17 to 25, and the next one
            // starts at 39. Elements outside the window give a >= b and are skipped.
            const size_t a = std::max(col.start, ox), b = std::min(col.start + col.size, ox + width);
            if (a >= b) continue;
            const unsigned w = unsigned(col.size), h = unsigned(row.size);
            // The product is formed in 64 bits, as two large unsigned sides could wrap in 32.
            const float reciprocal = 1.0f / float(uint64_t(w) * h);
            interpolateRow(line + (a - ox), unsigned(a - col.start), unsigned(b - col.start), unsigned(cy - row.start),
                           w, h, reciprocal, map(col.before, row.before), map(col.after, row.before),
                           map(col.before, row.after), map(col.after, row.after));
        }
    });
}

// dst = src with V replaced by the equalised bytes, hue and saturation kept.
void rebuildColour(float* dst, const float* src, const uint8_t* plane, size_t width, size_t height) {
    forEachRow(height, [&](size_t y) {
        for (size_t x = 0; x < width; ++x) {
            const size_t i = y * width + x;
            const float* s = src + 4 * i;
            // Alpha, hue and saturation are all read before anything is written to d, so dst may
            // be the same buffer as src.
            const float a = s[0];
            const HueSaturation hs = hueSaturation(s[1], s[2], s[3]);
            float rgb[3];
            // The factor is 1 / 255, turning the byte back into a value in 0..1. A grey pixel has
            // saturation 0, so its undefined hue is not used and all three channels become this
            // value.
            colourFromHSV(hs.h, hs.s, float(plane[i]) * 0.003921569f, rgb);
            float* d = dst + 4 * i;
            d[0] = a;
            d[1] = rgb[0];
            d[2] = rgb[1];
            d[3] = rgb[2];
        }
    });
}

}  // namespace

void makeHistogram_UCHAR(const uint8_t* data, unsigned rowBytes, unsigned width, unsigned height,
                         unsigned long* histogram) {
    // The initialiser takes height before width. The const_cast is needed because the buffer's
    // data pointer is not const.
    ov::vimage::Buffer b{const_cast<uint8_t*>(data), height, width, rowBytes};
    const ov::vimage::Error err = ov::vimage::HistogramCalculation_Planar8(&b, histogram, ov::vimage::kNoFlags);
    if (err != ov::vimage::kNoError) {
        ov::OVLog("NWFX_MakeHistogram_UCHAR Accelerate version error %d", int(err));
        OVParameterAssert(err == ov::vimage::kNoError);
    }
}

void interpolate_UCHAR(uint8_t* data, unsigned rowBytes, const unsigned long* mapLU, const unsigned long* mapRU,
                       const unsigned long* mapLB, const unsigned long* mapRB, unsigned w, unsigned h) {
    // An empty element has no pixels to map, and its reciprocal would divide by zero.
    if (w == 0 || h == 0) return;
    const float reciprocal = 1.0f / float(uint64_t(w) * h);
    for (unsigned y = 0; y < h; ++y)
        interpolateRow(data + size_t(y) * rowBytes, 0, w, y, w, h, reciprocal, mapLU, mapRU, mapLB, mapRB);
}

void interpolateReg_UCHAR(uint8_t* data, unsigned rowBytes, const unsigned long* mapLU, const unsigned long* mapRU,
                          const unsigned long* mapLB, const unsigned long* mapRB, ov::OVRect rect) {
    // Written as negated comparisons so that NaN sides are rejected too. Past this test w and h
    // are at least 1 after truncation.
    if (!(rect.width() >= 1.0) || !(rect.height() >= 1.0)) return;
    const unsigned w = unsigned(rect.width()), h = unsigned(rect.height());
    const double reciprocal = 1.0 / (rect.width() * rect.height());
    uint8_t* origin = data + size_t(int(rect.minX())) + size_t(int(rect.minY())) * rowBytes;
    for (unsigned y = 0; y < h; ++y) {
        uint8_t* row = origin + size_t(y) * rowBytes;
        for (unsigned x = 0; x < w; ++x) {
            const uint8_t g = row[x];
            const unsigned long s =
                (mapRB[g] * x + mapLB[g] * (w - x)) * y + (mapRU[g] * x + mapLU[g] * (w - x)) * (h - y);
            row[x] = uint8_t(int(double(s) * reciprocal));
        }
    }
}

void mapHistogram_UCHAR(unsigned long* histogram, uint8_t min, uint8_t max, unsigned bins, unsigned long pixels) {
    // Maps cumulative counts to min..max: with min 10, max 200 and 100 pixels the scale is 1.9,
    // and a count of 50 becomes 95 + 10 = 105.
    const float scale = float(int(max) - int(min)) / float(pixels);
    unsigned long c = 0;
    for (unsigned i = 0; i < bins; ++i) {
        c += histogram[i];
        const float v = float(c) * scale + float(min);
        // The test sends negative and NaN values to 0 before the unsigned cast. An empty histogram
        // with pixels 0 gives NaN, and so entries of 0 rather than min.
        histogram[i] = std::min<unsigned long>(max, v > 0.0f ? (unsigned long)v : 0);
    }
}

void makeLut_UCHAR(uint8_t* lut, uint8_t min, uint8_t max, unsigned bins) {
    // Without this, max - min would wrap when converted to unsigned, or the next division would be
    // by zero.
    if (max < min || bins == 0) return;
    // Kept wider than a byte: 1 + 255 / 1 would wrap to a divisor of 0.
    const unsigned binSize = 1 + unsigned(max - min) / bins;
    // The counter is wider than a byte, since a uint8_t could never exceed a max of 255 and the
    // loop would not end. Entries outside min..max are left as they were.
    for (unsigned i = min; i <= max; ++i) lut[i] = uint8_t((i - min) / binSize);
}

void NWFX_HistEq_UCHAR(float* dst, const float* src, int width, int height, int regions, float clipLimit) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    // The most regions that still leave every tile at least 2 pixels on a side: a 10 by 6 picture
    // allows min(5, 3) = 3.
    const int half = std::min(width / 2, height / 2);
    if (width / 2 < regions || height / 2 < regions) {
        ov::OVLog("HistEQ: Image is to small (%i, %i)! Decrease number of region from %i to %i", width, height, regions,
                  half);
        regions = half;
    }
    // Also catches zero and negative counts, and pictures less than 4 pixels on a side, whose
    // count was just lowered to 1 or 0. dst is not written in this case.
    if (regions < 2) {
        ov::OVLog("HistEq regCountWidth < 2 or regCountHeight < 2...");
        ov::OVLog("HistEq didn't process the image, because errors in parameters has been found... exit");
        return;
    }
    const size_t w = size_t(width), h = size_t(height), r = size_t(regions);
    std::vector<uint8_t> plane = valuePlane(src, w, h);
    const std::vector<unsigned long> maps = tileMaps(plane.data(), w, h, regions, clipLimit);
    // The canvas is the padded plane with the window at its origin, so its tiles match those of
    // tileMaps. The maps must exist before this call, which overwrites the plane they are counted
    // from.
    interpolateWindow(plane.data(), w, h, 0, 0, roundUpToMultiple(w, r), roundUpToMultiple(h, r), regions, maps);
    rebuildColour(dst, src, plane.data(), w, h);
}

void NWFX_HistEq_ROI_UCHAR(float* dst, const float* thumbnail, const float* src, HistEqSize thumbnailSize,
                           HistEqSize pictureSize, HistEqSize srcSize, HistEqPoint cropOrigin, HistEqSize cropSize,
                           int regions, float clipLimit) {
    if (!dst || !src || srcSize.width <= 0 || srcSize.height <= 0) return;
    const size_t w = size_t(srcSize.width), h = size_t(srcSize.height);
    // The width the whole picture would have at the scale of src: a crop of 1000 from a picture of
    // 4000, held in 500 pixels, gives 500 / 0.25 = 2000.
    const float fx = float(srcSize.width) / (float(cropSize.width) / float(pictureSize.width));
    const float fy = float(srcSize.height) / (float(cropSize.height) / float(pictureSize.height));
    // The bound on fx and fy keeps the casts to int below in range. One region is accepted here:
    // all elements then use the same map, which equalises the picture globally.
    const bool usable = thumbnail && thumbnailSize.width > 0 && thumbnailSize.height > 0 && pictureSize.width > 0 &&
                        pictureSize.height > 0 && cropSize.width > 0 && cropSize.height > 0 && regions >= 1 &&
                        fx < 1e9f && fy < 1e9f;
    if (!usable) {
        ov::OVLog("NWFX_HistEq_ROI_UCHAR: unusable sizes (picture %d x %d, crop %d x %d, regions %d)",
                  pictureSize.width, pictureSize.height, cropSize.width, cropSize.height, regions);
        // Unusable sizes still give a complete result, the unchanged source. The copy is skipped
        // when both pointers are equal, because memcpy must not get overlapping buffers.
        if (dst != src) std::memcpy(dst, src, w * h * 4 * sizeof(float));
        return;
    }
    // The maps are counted on the thumbnail, not on the crop, so their tiles stand for regions of
    // the picture wherever the crop lies.
    const std::vector<uint8_t> thumb = valuePlane(thumbnail, size_t(thumbnailSize.width), size_t(thumbnailSize.height));
    const std::vector<unsigned long> maps =
        tileMaps(thumb.data(), size_t(thumbnailSize.width), size_t(thumbnailSize.height), regions, clipLimit);

    // The crop's place in a canvas of the whole picture at the source's scale. The canvas is made large enough
    // to hold the crop even where the truncated scale falls a pixel short of offset plus size.
    const float px = float(cropOrigin.x) * fx / float(pictureSize.width);
    const float py = float(cropOrigin.y) * fy / float(pictureSize.height);
    // A negative origin is moved to 0. In the example of fx = 2000 for a picture 4000 wide, an
    // origin of 2000 puts the window at 1000.
    const size_t ox = px > 0.0f ? size_t(int(px)) : 0, oy = py > 0.0f ? size_t(int(py)) : 0;
    const size_t r = size_t(regions);
    const size_t canvasW = roundUpToMultiple(std::max(size_t(int(fx)), ox + w), r);
    const size_t canvasH = roundUpToMultiple(std::max(size_t(int(fy)), oy + h), r);

    std::vector<uint8_t> plane = valuePlane(src, w, h);
    interpolateWindow(plane.data(), w, h, ox, oy, canvasW, canvasH, regions, maps);
    rebuildColour(dst, src, plane.data(), w, h);
}

void blurImage(const void* src, void* dst, size_t width, size_t height, uint32_t kernelWidth, uint32_t kernelHeight,
               size_t channels) {
    if (channels != 1 && channels != 4) {
        ov::OVLog("blurImage(...) ERROR! channelNum #%lu isn't supported", (unsigned long)channels);
        OVParameterAssert(channels == 1 || channels == 4);
        return;
    }
    // Tent convolution takes odd kernel sizes only, so even ones grow by one: 4 becomes 5 and 0
    // becomes 1.
    const uint32_t kw = kernelWidth % 2 ? kernelWidth : kernelWidth + 1;
    const uint32_t kh = kernelHeight % 2 ? kernelHeight : kernelHeight + 1;
    const size_t bytes = width * height * channels;
    std::vector<uint8_t> temporary;
    void* out = dst;
    // The convolution reads neighbours that an in-place run would already have overwritten, so
    // equal pointers go through a temporary that is copied back only on success.
    if (src == dst) {
        temporary.assign(bytes, 0);
        out = temporary.data();
    }
    const ov::vimage::Buffer s{const_cast<void*>(src), height, width, width * channels};
    const ov::vimage::Buffer d{out, height, width, width * channels};
    const uint8_t background[4] = {0, 0, 0, 0};
    const ov::vimage::Error err =
        channels == 1
            ? ov::vimage::TentConvolvePlanar8(&s, &d, nullptr, 0, 0, kh, kw, 0, ov::vimage::kEdgeExtend)
            : ov::vimage::TentConvolveARGB8888(&s, &d, nullptr, 0, 0, kh, kw, background, ov::vimage::kEdgeExtend);
    if (err != ov::vimage::kNoError) {
        ov::OVLog("blurImage(...) ERROR! vImageTentConvolve(...) return %lu", (unsigned long)err);
        OVParameterAssert(err == ov::vimage::kNoError);
        return;
    }
    if (src == dst && bytes) std::memcpy(dst, temporary.data(), bytes);
}

namespace {

inline void blend(uint8_t* byte, uint8_t value, float alpha) {
    // alpha 0 keeps the byte and 1 replaces it: 100 blended with 200 at 0.25 gives 75 + 50 = 125.
    // The clamp below matters for an alpha outside 0..1.
    const float v = float(*byte) * (1.0f - alpha) + float(value) * alpha;
    *byte = uint8_t(std::clamp(int(v), 0, 255));
}

inline void blendPixel(uint8_t* image, size_t width, size_t height, size_t channels, long x, long y, uint8_t value,
                       float alpha) {
    // Drops pixels outside the image, so callers need not clip their shapes. The signs are tested
    // first, as a negative number cast to size_t would be huge.
    if (x < 0 || y < 0 || size_t(x) >= width || size_t(y) >= height) return;
    uint8_t* p = image + (size_t(y) * width + size_t(x)) * channels;
    for (size_t c = 0; c < channels; ++c) blend(p + c, value, alpha);
}

// Calls fn(x, y) once for every pixel on the border of the w by h rectangle at (x0, y0).
template <typename Fn>
void forEachBorderPixel(long x0, long y0, long w, long h, Fn&& fn) {
    // The top and bottom rows include the corners, and the side loop leaves them out. A 4 by 3
    // rectangle gives 8 + 2 = 10 calls. The tests for h > 1 and w > 1 stop thin rectangles from
    // visiting a pixel twice, which would blend or invert it twice.
    for (long x = x0; x < x0 + w; ++x) {
        fn(x, y0);
        if (h > 1) fn(x, y0 + h - 1);
    }
    for (long y = y0 + 1; y < y0 + h - 1; ++y) {
        fn(x0, y);
        if (w > 1) fn(x0 + w - 1, y);
    }
}

}  // namespace

void drawPoint(uint8_t* image, size_t width, size_t height, size_t channels, int x, int y, uint8_t value, float alpha) {
    blendPixel(image, width, height, channels, x, y, value, alpha);
}

void drawHorizontalLine(uint8_t* image, size_t width, size_t height, size_t channels, int y, uint8_t value,
                        float alpha) {
    for (size_t x = 0; x < width; ++x) blendPixel(image, width, height, channels, long(x), y, value, alpha);
}

void drawVerticallLine(uint8_t* image, size_t width, size_t height, size_t channels, int x, uint8_t value,
                       float alpha) {
    for (size_t y = 0; y < height; ++y) blendPixel(image, width, height, channels, x, long(y), value, alpha);
}

void drawLattice(uint8_t* image, size_t width, size_t height, size_t channels, int regions, uint8_t value,
                 float alpha) {
    if (regions < 1) return;
    // Lines are half a tile apart, so they show both tile borders and element borders: width 104
    // with 4 regions gives 8 vertical lines, 13 pixels apart.
    const size_t lines = 2 * size_t(regions);
    const size_t dy = height / lines, dx = width / lines;
    for (size_t k = 0; k < lines; ++k) drawHorizontalLine(image, width, height, channels, int(k * dy), value, alpha);
    for (size_t k = 0; k < lines; ++k) drawVerticallLine(image, width, height, channels, int(k * dx), value, alpha);
}

void drawRect(uint8_t* image, size_t width, size_t height, size_t channels, ov::OVRect rect, uint8_t value,
              float alpha) {
    const long x0 = long(rect.minX()), y0 = long(rect.minY());
    const long w = long(rect.width()), h = long(rect.height());
    if (w <= 0 || h <= 0) return;
    forEachBorderPixel(x0, y0, w, h,
                       [&](long x, long y) { blendPixel(image, width, height, channels, x, y, value, alpha); });
}

void drawRectIverseF(float* image, size_t width, size_t height, ov::OVRect rect) {
    const long x0 = long(rect.minX()), y0 = long(rect.minY());
    const long w = long(rect.width()), h = long(rect.height());
    if (w <= 0 || h <= 0) return;
    forEachBorderPixel(x0, y0, w, h, [&](long x, long y) {
        if (x < 0 || y < 0 || size_t(x) >= width || size_t(y) >= height) return;
        float& v = image[size_t(y) * width + size_t(x)];
        // The cast truncates, so 0 becomes 1 while 0.5 and 1 both become 0.
        v = float(int(1.0f - v));
    });
}
