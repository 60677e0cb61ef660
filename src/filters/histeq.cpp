// Float histogram equalisation: tile and element lattices, clipped tile maps, bilinear blending, the fair
// one-window-a-pixel form, and the colour rebuild of the ARGBFFFF entry points.
#include "filters/histeq.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "filters/boxblur.h"
#include "filters/histeq_internal.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "vimage/histogram.h"

using namespace ov::histeq;

namespace {

// Regions the float forms use: at least 1 and at most the smaller side, so that every tile holds pixels.
int usableRegions(int width, int height, int regions) {
    // The outer max comes last so that 0 or a negative count becomes 1, which keeps the later
    // divisions by regions defined. A 3 by 100 plane asked for 8 regions gets 3.
    return std::max(1, std::min(regions, std::min(width, height)));
}

// The equalising entry points call this before touching memory and return at once on false, so dst
// is then left unwritten rather than filled with a copy.
bool validPlane(const void* dst, const void* src, int width, int height, int bins) {
    OVParameterAssert(bins >= 2);
    // bins is tested again here so that the caller still stops if the assertion lets execution go
    // on.
    return dst && src && width > 0 && height > 0 && bins >= 2;
}

// Copies the four-lane source into the destination: what an equalisation that cannot run leaves, so the caller
// never reads memory nothing wrote.
void passThrough(float* dst, const float* src, int width, int height) {
    // In-place calls already hold the source, and memcpy must not be given overlapping ranges.
    if (dst != src) std::memcpy(dst, src, size_t(width) * size_t(height) * 4 * sizeof(float));
}

// Turns a clipped histogram of n pixels into its map: running sum c, map = min(bins - 1, c (bins - 1) / n),
// in exact integer arithmetic.
void cumulativeMap(unsigned long* h, unsigned bins, unsigned long n) {
    // Counts are replaced by map entries in the same array, so each count is added to c before its
    // slot is overwritten. With 256 bins and n = 100, a first count of 10 becomes 10 * 255 / 100 =
    // 25. An empty tile (n = 0) gives a map of zeros instead of a division by zero.
    unsigned long c = 0;
    for (unsigned b = 0; b < bins; ++b) {
        c += h[b];
        h[b] = n ? std::min<unsigned long>(bins - 1, c * (bins - 1) / n) : 0;
    }
}

// One row of an element: pixels x0..x1 - 1 of row y of a w by h element.
inline void interpolateRow(float* row, unsigned x0, unsigned x1, unsigned y, unsigned w, unsigned h, unsigned bins,
                           float reciprocal, const unsigned long* lu, const unsigned long* ru, const unsigned long* lb,
                           const unsigned long* rb) {
    // The four weights add up to w h, so with entries up to bins - 1 the result stays at or below
    // (bins - 1) / bins. For w = 4, h = 2, bins = 256, x = 1, y = 0, LU = 100 and RU = 200, s =
    // (200 + 300) * 2 = 1000, and 1000 / 2048 is about 0.488.
    for (unsigned x = x0; x < x1; ++x) {
        // The index must be taken before row[x] is overwritten, because the blend runs in place.
        const unsigned long b = mapIndex(row[x], bins);
        const unsigned long s = (ru[b] * x + lu[b] * (w - x)) * (h - y) + (rb[b] * x + lb[b] * (w - x)) * y;
        row[x] = float(s) * reciprocal;
    }
}

}  // namespace

void makeHistogram_FLOAT(const float* data, unsigned rowStride, unsigned width, unsigned height, unsigned bins,
                         unsigned long* histogram) {
    // The buffer takes height before width and its stride in bytes, while rowStride counts floats.
    // A tile inside a larger plane therefore passes the plane's width as rowStride.
    ov::vimage::Buffer b{const_cast<float*>(data), height, width, size_t(rowStride) * sizeof(float)};
    const ov::vimage::Error err =
        ov::vimage::HistogramCalculation_PlanarF(&b, histogram, bins, 0.0f, 1.0f, ov::vimage::kNoFlags);
    if (err != ov::vimage::kNoError) {
        ov::OVLog("NWFX_MakeHistogram_FLOAT Accelerate version error %d", int(err));
        OVParameterAssert(err == ov::vimage::kNoError);
    }
}

// Works in three steps: total the excess, give every bin an equal share while capping at the
// limit, then deal out the remainder singly. With limit 5, {10, 2, 1, 0} has excess 5 and share 1,
// giving {5, 3, 2, 1} with 2 left over, and then {5, 4, 3, 1}.
void clipHistogram_FLOAT(unsigned long* histogram, unsigned bins, unsigned long clipLimit) {
    if (bins == 0) return;
    unsigned long* h = histogram;
    const unsigned long limit = clipLimit;
    unsigned long excess = 0;
    // The bins are only measured in this pass. The share depends on the total excess, so nothing
    // can be capped until the sum is complete.
    for (unsigned b = 0; b < bins; ++b)
        if (h[b] > limit) excess += h[b] - limit;
    const unsigned long incr = excess / bins;
    const unsigned long upper = limit - incr;  // wraps when incr > limit, so that no bin takes the middle branch
    for (unsigned b = 0; b < bins; ++b) {
        if (h[b] > limit) {
            h[b] = limit;
        } else if (h[b] > upper) {
            excess -= h[b] - upper;
            h[b] = limit;
        } else {
            h[b] += incr;
            excess -= incr;
        }
    }
    // The division above leaves a remainder, and capped bins may not have used their whole share,
    // so counts can still be waiting here.
    while (excess > 0) {
        const unsigned long before = excess;
        // Each sweep starts one bin higher than the last, so within one round of the outer loop
        // bin b gains at most b + 1 counts.
        for (unsigned start = 0; start < bins && excess > 0; ++start)
            for (unsigned b = start; b < bins && excess > 0; ++b)
                if (h[b] < limit) {
                    ++h[b];
                    --excess;
                }
        // A round that placed nothing means no bin is below the limit. Without this exit the loop
        // would never end, for instance with a limit of 0; the remaining excess is dropped.
        if (excess == before) break;
    }
}

std::unique_ptr<HistTileRect[]> createRectLatticeForHistogramCreation(int width, int height, int regionsX,
                                                                      int regionsY) {
    // Rejects counts that would divide by zero in the step or size an array wrongly; the result is
    // then null.
    if (regionsX < 1 || regionsY < 1) return nullptr;
    // Boundaries at roundf of the running single-precision sum of width / regions; the last one is the edge
    // itself, which the sum reaches anyway for every size the float can hold.
    const auto boundaries = [](int size, int regions) {
        std::vector<uint32_t> edge(size_t(regions) + 1, 0);
        // Size 10 in 4 regions has step 2.5 and running sums 2.5, 5, 7.5 and 10. These round,
        // halves away from zero, to edges 3, 5, 8 and 10, so the sides are 3, 2, 3 and 2.
        const float step = float(size) / float(regions);
        float sum = 0.0f;
        for (int j = 0; j < regions; ++j) {
            sum += step;
            const int start = int(edge[size_t(j)]);
            edge[size_t(j) + 1] = uint32_t(start + int(roundf(sum) - float(start)));
        }
        edge[size_t(regions)] = uint32_t(std::max(size, 0));
        return edge;
    };
    // Neighbouring tiles take their sides from the same edge values, so they meet without gap or
    // overlap.
    const std::vector<uint32_t> xs = boundaries(width, regionsX), ys = boundaries(height, regionsY);
    auto tiles = std::make_unique<HistTileRect[]>(size_t(regionsX) * size_t(regionsY));
    for (int j = 0; j < regionsY; ++j)
        for (int i = 0; i < regionsX; ++i)
            tiles[size_t(j) * regionsX + i] = {xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]};
    return tiles;
}

// Shifts the lattice by half a tile so that each element spans the area between tile centres. Tile
// sides 5 and 4 split into 3 + 2 and 2 + 2, giving element sides 3, 4 and 2, which again add up to
// 9.
std::unique_ptr<HistInterpolationElement[]> createRectLatticeOfHistInterpolationElements(const HistTileRect* tiles,
                                                                                         unsigned regionsX,
                                                                                         unsigned regionsY) {
    if (!tiles || regionsX < 1 || regionsY < 1) return nullptr;
    struct Span {
        uint32_t start, size, before, after;  // before/after: the neighbouring tile columns (rows)
    };
    // Each tile side splits into a first part (int)roundf(side / 2) and the rest; element k joins the rest of
    // tile k - 1 and the first part of tile k.
    const auto spans = [](unsigned regions, auto side) {
        std::vector<Span> out(regions + 1);
        uint32_t pos = 0;
        for (unsigned k = 0; k <= regions; ++k) {
            uint32_t size = 0;
            if (k >= 1) {
                const uint32_t s = side(k - 1);
                size += s - uint32_t(int(roundf(float(s) * 0.5f)));
            }
            if (k < regions) size += uint32_t(int(roundf(float(side(k)) * 0.5f)));
            // At both ends before and after name the same tile, so the blend there mixes a map
            // with itself and does not vary in that direction.
            out[k] = {pos, size, k == 0 ? 0 : k - 1, k == regions ? regions - 1 : k};
            pos += size;
        }
        return out;
    };
    // Only the first row of tiles supplies widths and only the first column supplies heights, so
    // the tiles must form a regular grid with shared column widths and row heights.
    const std::vector<Span> cols = spans(regionsX, [&](unsigned i) { return tiles[i].w; });
    const std::vector<Span> rows = spans(regionsY, [&](unsigned j) { return tiles[size_t(j) * regionsX].h; });
    auto elements = std::make_unique<HistInterpolationElement[]>(size_t(regionsX + 1) * (regionsY + 1));
    for (unsigned r = 0; r <= regionsY; ++r)
        for (unsigned c = 0; c <= regionsX; ++c) {
            const Span& col = cols[c];
            const Span& row = rows[r];
            elements[size_t(r) * (regionsX + 1) + c] = {col.start,
                                                        row.start,
                                                        col.size,
                                                        row.size,
                                                        {col.before, row.before},
                                                        {col.after, row.before},
                                                        {col.before, row.after},
                                                        {col.after, row.after}};
        }
    return elements;
}

void interpolate_FLOAT(float* data, unsigned bins, unsigned rowStride, const unsigned long* mapLU,
                       const unsigned long* mapRU, const unsigned long* mapLB, const unsigned long* mapRB, unsigned w,
                       unsigned h) {
    // Empty elements do occur: a tile side of 1 rounds its first half up to 1 and leaves 0 for the
    // last element. Returning here avoids a reciprocal of zero.
    if (w == 0 || h == 0 || bins == 0) return;
    // The product is formed in 64 bits because w * h * bins can exceed 32 bits for large tiles.
    const float reciprocal = 1.0f / float(uint64_t(w) * h * bins);
    for (unsigned y = 0; y < h; ++y)
        interpolateRow(data + size_t(y) * rowStride, 0, w, y, w, h, bins, reciprocal, mapLU, mapRU, mapLB, mapRB);
}

// Runs in two phases: all tile maps are built from src, then dst is remapped element by element.
// Finishing the maps before any pixel changes is what makes dst == src work.
void histEqInterpolateSingleChannel_FLOAT(float* dst, const float* src, int width, int height, int regions, int bins,
                                          float clipLimit) {
    if (!validPlane(dst, src, width, height, bins)) return;
    const size_t w = size_t(width), n = w * size_t(height);
    // The remapping works in place, so dst must hold the source values first.
    if (dst != src) std::memcpy(dst, src, n * sizeof(float));
    const int r = usableRegions(width, height, regions);
    const unsigned nb = unsigned(bins);
    const auto tiles = createRectLatticeForHistogramCreation(width, height, r, r);
    // Tile t owns the nb entries from t * nb on, so tile rows running in parallel write to
    // separate ranges.
    std::vector<unsigned long> maps(size_t(r) * r * nb);

    forEachRow(size_t(r), [&](size_t ty) {
        for (int tx = 0; tx < r; ++tx) {
            const size_t t = ty * r + tx;
            const HistTileRect& tile = tiles[t];
            unsigned long* map = maps.data() + t * nb;
            makeHistogram_FLOAT(src + tile.y * w + tile.x, unsigned(w), tile.w, tile.h, nb, map);
            const unsigned long pixels = (unsigned long)tile.w * tile.h;
            // clipLimit is a multiple of the average bin count. A 64 by 64 tile with 256 bins
            // averages 16, so a clipLimit of 2 gives 32.
            clipHistogram_FLOAT(map, nb, clipCount(clipLimit * float(pixels) / float(nb)));
            cumulativeMap(map, nb, pixels);
        }
    });

    const auto elements = createRectLatticeOfHistInterpolationElements(tiles.get(), unsigned(r), unsigned(r));
    const auto mapOf = [&](const uint32_t tile[2]) { return maps.data() + (size_t(tile[1]) * r + tile[0]) * nb; };
    // The elements do not overlap, so element rows can rewrite dst in parallel while only reading
    // the maps.
    forEachRow(size_t(r) + 1, [&](size_t er) {
        for (int c = 0; c <= r; ++c) {
            const HistInterpolationElement& e = elements[er * (r + 1) + c];
            interpolate_FLOAT(dst + e.y * w + e.x, nb, unsigned(w), mapOf(e.upperLeft), mapOf(e.upperRight),
                              mapOf(e.lowerLeft), mapOf(e.lowerRight), e.w, e.h);
        }
    });
}

void histEqFairSingleChannel_FLOAT(float* dst, const float* src, int width, int height, int regions, int bins,
                                   float clipLimit) {
    if (!validPlane(dst, src, width, height, bins)) return;
    OVParameterAssert(dst != src);
    // Writing into src would change pixels that the windows of other positions still have to
    // count.
    if (dst == src) return;
    // The window is square with its side taken from the width alone. Regions never exceed the
    // width, so side is at least 1 and area is not zero. Width 640 with 8 regions gives side 80,
    // covering x - 40 to x + 39.
    const int side = width / usableRegions(width, height, regions);
    const int half = side / 2;
    const unsigned nb = unsigned(bins);
    const unsigned long area = (unsigned long)side * side;
    const unsigned long limit = clipCount(clipLimit * float(area) / float(nb));
    const float binScale = float(nb);  // histogram over [0, 1]
    const size_t w = size_t(width);

    // The window slides along each row: one column leaves and one enters per pixel, which counts exactly what a
    // fresh histogram of the window would.
    forEachRow(size_t(height), [&](size_t yu) {
        const int y = int(yu);
        const int y0 = std::max(0, y - half), y1 = std::min(height, y - half + side);
        // Both arrays belong to one row, so parallel rows share no counts. hist carries the
        // sliding window along, while work is the copy that scaling and clipping may alter.
        std::vector<unsigned long> hist(nb, 0), work(nb);
        const auto addColumn = [&](int x, int delta) {
            for (int yy = y0; yy < y1; ++yy) {
                const unsigned b = ov::vimage::HistogramBinPlanarF(src[size_t(yy) * w + x], binScale, 0.0f, nb);
                // A delta of -1 is converted to unsigned long and wraps, which subtracts one; the
                // bin was incremented when the column entered, so it does not fall below zero.
                hist[b] += delta;
            }
        };
        // These are the columns of the window at x = 0, so the first pixel needs no sliding. After
        // that [c0, c1) follows [x0, x1).
        int c0 = std::max(0, -half), c1 = std::min(width, side - half);
        for (int x = c0; x < c1; ++x) addColumn(x, 1);
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(0, x - half), x1 = std::min(width, x - half + side);
            for (; c0 < x0; ++c0) addColumn(c0, -1);
            for (; c1 < x1; ++c1) addColumn(c1, 1);
            work = hist;
            const unsigned long inside = (unsigned long)(x1 - x0) * (y1 - y0);
            if (area > inside) {
                // The factor grows with the missing share of the window and stays below 2. A 4 by
                // 4 window with 4 pixels inside gives 1 + 12 / 16 = 1.75, and the scaled counts
                // are truncated.
                const float scale = 1.0f + float(area - inside) / float(area);
                for (unsigned long& v : work) v = (unsigned long)(float(v) * scale);
            }
            clipHistogram_FLOAT(work.data(), nb, limit);
            const float value = src[yu * w + x];
            const unsigned long b = mapIndex(value, nb);
            unsigned long c = 0;
            // Only the map entry for this pixel's own value is needed, so the sum stops at bin b
            // instead of building the whole map.
            for (unsigned long k = 0; k <= b; ++k) c += work[k];
            const unsigned long m = std::min<unsigned long>(nb - 1, c * (nb - 1) / area);
            // Dividing by nb - 1 lets the top entry reach 1, unlike the tiled form, which divides
            // by the number of bins.
            dst[yu * w + x] = float(m) / float(nb - 1);
        }
    });
}

void NWFX_HistEq_FLOAT(float* dst, const float* src, int width, int height, int regions, int bins, bool fair,
                       float clipLimit) {
    if (!validPlane(dst, src, width, height, bins)) return;
    // Two planes: V, equalised in place into E (the fair form, which needs distinct planes, writes E into the
    // second plane and turns V into the weights in place); V itself is taken again from src where needed.
    const size_t n = size_t(width) * size_t(height);
    auto first = ov::OVAlignedAlloc<float>(n), second = ov::OVAlignedAlloc<float>(n);
    if (!first || !second) {
        ov::OVLog("NWFX_HistEq_FLOAT: no memory for %d x %d planes; image left unchanged", width, height);
        passThrough(dst, src, width, height);
        return;
    }
    const size_t w = size_t(width);
    const auto valueAt = [src](size_t i) {
        const float* s = src + 4 * i;
        return std::max(std::max(s[1], s[2]), s[3]);
    };
    float* v = first.get();
    forEachRow(size_t(height), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) v[i] = valueAt(i);
    });
    float *e, *wt;
    // The two forms swap the roles of the planes, and the order of steps in each branch depends on
    // which plane gets overwritten.
    if (fair) {
        e = second.get();
        wt = v;
        histEqFairSingleChannel_FLOAT(e, v, width, height, regions, bins, clipLimit);
        forEachRow(size_t(height), [&](size_t y) {
            // wt and v are the same memory here, so V is gone after this pass.
            for (size_t i = y * w; i < (y + 1) * w; ++i) wt[i] = std::fabs(v[i] - e[i]);
        });
    } else {
        e = v;
        wt = second.get();
        histEqInterpolateSingleChannel_FLOAT(e, e, width, height, regions, bins, clipLimit);
        forEachRow(size_t(height), [&](size_t y) {
            // V was overwritten by the equalisation, so it is computed afresh from src, which is
            // still intact because dst is not written before the last pass.
            for (size_t i = y * w; i < (y + 1) * w; ++i) wt[i] = std::fabs(valueAt(i) - e[i]);
        });
    }
    NWFX_FastBlurPlanarF(wt, wt, width, height, 2);

    // A limit of 79.3 gives about 1 / (77 * 0.01299 + 1) = 0.5. A power below 1 raises saturations
    // between 0 and 1, so colours get stronger as the limit grows.
    const float k = clipLimit < 2.3f ? 1.0f : 1.0f / ((clipLimit - 2.3f) * 0.0129870167f + 1.0f);
    const bool unitPower = k == 1.0f;  // powf(s, 1) is s exactly; skipping it saves most of the pass
    forEachRow(size_t(height), [&](size_t y) {
        for (size_t x = 0; x < w; ++x) {
            const size_t i = y * w + x;
            const float* s = src + 4 * i;
            const float a = s[0];
            // The larger the blurred change, the more of E is used. With V = 0.4, E = 0.6 and
            // weight 0.2 the mix is 0.44, which the gain lifts to 0.506.
            const float mixed = (1.0f - wt[i]) * valueAt(i) + wt[i] * e[i];
            const double gained = double(mixed) * 1.15;
            const float lifted = gained > 0.0 ? float(gained < 1.0 ? gained : 1.0) : 0.0f;  // NaN to 0
            const HueSaturation hs = hueSaturation(s[1], s[2], s[3]);
            float rgb[3];
            colourFromHSV(hs.h, unitPower ? hs.s : powf(hs.s, k), lifted, rgb);
            // All reads of the source pixel are done by now, which matters because d and s may be
            // the same address.
            float* d = dst + 4 * i;
            d[0] = a;
            d[1] = rgb[0];
            d[2] = rgb[1];
            d[3] = rgb[2];
        }
    });
}

void NWFX_HistEq_3Channel_FLOAT(float* dst, const float* src, int width, int height, int regions, int bins, bool fair,
                                float clipLimit) {
    if (!validPlane(dst, src, width, height, bins)) return;
    const size_t n = size_t(width) * size_t(height);
    // Three input planes are followed by three output planes. Keeping them apart satisfies the
    // fair form, which refuses to work in place.
    auto planes = ov::OVAlignedAlloc<float>(6 * n);
    if (!planes) {
        ov::OVLog("NWFX_HistEq_3Channel_FLOAT: no memory for %d x %d planes; image left unchanged", width, height);
        passThrough(dst, src, width, height);
        return;
    }
    float* in = planes.get();
    float* out = in + 3 * n;
    const size_t w = size_t(width);
    forEachRow(size_t(height), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i)
            for (size_t c = 0; c < 3; ++c) in[c * n + i] = src[4 * i + 1 + c];
    });
    for (size_t c = 0; c < 3; ++c) {
        if (fair) histEqFairSingleChannel_FLOAT(out + c * n, in + c * n, width, height, regions, bins, clipLimit);
        else histEqInterpolateSingleChannel_FLOAT(out + c * n, in + c * n, width, height, regions, bins, clipLimit);
    }
    // dst is first written here, after src has been fully split into planes, so an in-place call
    // is sound. The source alpha is not carried over.
    forEachRow(size_t(height), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            dst[4 * i] = 1.0f;
            for (size_t c = 0; c < 3; ++c) dst[4 * i + 1 + c] = out[c * n + i];
        }
    });
}
