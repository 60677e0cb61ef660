// Contrast-limited histogram equalisation of an image's value channel V = max(R, G, B): the float tiled and
// fair forms with their tile lattices and clipping, and the 8-bit forms that equalise a crop as part of the
// whole picture.
//
// Shared rules of these functions:
// - Values are expected in [0, 1]. A value outside it (or NaN) is limited to the range wherever it selects a
//   histogram bin or a map entry (NaN counts as 0), and is clamped before it becomes a byte.
// - Histograms bin [0, 1] by the rule of ov::vimage::HistogramCalculation_PlanarF: bin = floor(v * bins),
//   limited to 0..bins - 1. Maps are looked up at (unsigned long)(v * (bins - 1)), truncated.
// - Float forms: regions above the width or the height is lowered to the smaller of the two, so that no tile
//   is empty; regions below 1 counts as 1. bins must be at least 2 (a parameter assertion).
// - Every buffer is per call; nothing is kept between calls, so these run on any thread. Rows, tile rows and
//   element rows are split over TBB; the split never changes a result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/OVGeometry.h"

// One tile of the histogram lattice, in pixels.
struct HistTileRect {
    uint32_t x, y, w, h;
};

// One interpolation element: its rectangle, then the (column, row) of its four neighbouring tiles.
struct HistInterpolationElement {
    uint32_t x, y, w, h;
    uint32_t upperLeft[2], upperRight[2], lowerLeft[2], lowerRight[2];
};

// Equalises V of an ARGBFFFF image (A kept) per tile with clipped histograms (fair: one window a pixel), mixes
// it back into V where it changed (weights |V - E| box-averaged over 5 by 5), lifts it by 1.15 and rebuilds
// the colour from the source's hue and saturation, the saturation raised to
// k = 1 / ((clipLimit - 2.3) * 0.0129870167 + 1) when clipLimit is at least 2.3. dst may be src.
void NWFX_HistEq_FLOAT(float* dst, const float* src, int width, int height, int regions, int bins, bool fair,
                       float clipLimit);

// R, G and B equalised each on its own (fair or tiled); dst = (1, R, G, B). dst may be src.
void NWFX_HistEq_3Channel_FLOAT(float* dst, const float* src, int width, int height, int regions, int bins, bool fair,
                                float clipLimit);

// Tiled equalisation of a PlanarF plane: regions by regions tiles, each mapped through its clipped cumulative
// histogram, maps blended bilinearly between tile centres. Results lie in [0, (bins - 1) / bins]. dst may be src.
void histEqInterpolateSingleChannel_FLOAT(float* dst, const float* src, int width, int height, int regions, int bins,
                                          float clipLimit);

// Equalisation with one T by T histogram window a pixel (T = width / regions), counts scaled up where the window
// is cut by the border. dst must differ from src.
void histEqFairSingleChannel_FLOAT(float* dst, const float* src, int width, int height, int regions, int bins,
                                   float clipLimit);

// histogram[0..bins) = histogram over [0, 1] of the width by height rectangle at data (row stride in floats).
void makeHistogram_FLOAT(const float* data, unsigned rowStride, unsigned width, unsigned height, unsigned bins,
                         unsigned long* histogram);

// Clips every bin at clipLimit and hands the excess back evenly, then one count at a time from the low bins up
// to bins still below the limit.
void clipHistogram_FLOAT(unsigned long* histogram, unsigned bins, unsigned long clipLimit);

// regionsX by regionsY tiles covering width by height exactly, row by row; sizes differ by at most one pixel.
std::unique_ptr<HistTileRect[]> createRectLatticeForHistogramCreation(int width, int height, int regionsX,
                                                                      int regionsY);

// (regionsX + 1) by (regionsY + 1) elements, row by row, laid edge to edge from (0, 0) between the centres of
// the tiles; corner elements use one tile four times, edge elements two tiles.
std::unique_ptr<HistInterpolationElement[]> createRectLatticeOfHistInterpolationElements(const HistTileRect* tiles,
                                                                                         unsigned regionsX,
                                                                                         unsigned regionsY);

// In place over a w by h rectangle (row stride in floats): bilinear blend of four tile maps, pixel (x, y) taking
// ((RU x + LU (w - x)) (h - y) + (RB x + LB (w - x)) y) / (w h bins) at its value's map entry.
void interpolate_FLOAT(float* data, unsigned bins, unsigned rowStride, const unsigned long* mapLU,
                       const unsigned long* mapRU, const unsigned long* mapLB, const unsigned long* mapRB, unsigned w,
                       unsigned h);

// ----- 8-bit forms: V quantised to (int)(255 V), uniform tiles over a size padded to a multiple of regions.

struct HistEqSize {
    int32_t width, height;
};
struct HistEqPoint {
    int32_t x, y;
};

// dst (srcSize, ARGBFFFF) = src with V equalised as part of the whole picture: tile maps come from thumbnail
// (the whole picture at thumbnailSize), and src, the crop cropOrigin/cropSize of the picture (pictureSize
// pixels, origin counted from the top) at srcSize, is interpolated at its place in a canvas of the whole
// picture at src's scale. The canvas always holds the crop, and its last element column and row take the odd
// pixel of an odd tile side. Sizes that are not positive or a scale that is not finite leave dst = src.
void NWFX_HistEq_ROI_UCHAR(float* dst, const float* thumbnail, const float* src, HistEqSize thumbnailSize,
                           HistEqSize pictureSize, HistEqSize srcSize, HistEqPoint cropOrigin, HistEqSize cropSize,
                           int regions, float clipLimit);

// The same on a whole image. regions is lowered to half the smaller side when above it; below 2 the image is
// refused (logged) and dst is not written.
void NWFX_HistEq_UCHAR(float* dst, const float* src, int width, int height, int regions, float clipLimit);

// histogram[0..256) = histogram of the width by height bytes at data.
void makeHistogram_UCHAR(const uint8_t* data, unsigned rowBytes, unsigned width, unsigned height,
                         unsigned long* histogram);

// In place over a w by h rectangle: pixel (x, y) with byte g becomes
// (int)(((RB[g] x + LB[g] (w - x)) y + (RU[g] x + LU[g] (w - x)) (h - y)) * (1 / (w h))).
void interpolate_UCHAR(uint8_t* data, unsigned rowBytes, const unsigned long* mapLU, const unsigned long* mapRU,
                       const unsigned long* mapLB, const unsigned long* mapRB, unsigned w, unsigned h);

// interpolate_UCHAR over the rectangle rect (whole pixels from (int)x, (int)y; size truncated), the reciprocal
// 1 / (w h) taken from the rectangle's own size in double precision.
void interpolateReg_UCHAR(uint8_t* data, unsigned rowBytes, const unsigned long* mapLU, const unsigned long* mapRU,
                          const unsigned long* mapLB, const unsigned long* mapRB, ov::OVRect rect);

// histogram[i] = min(max, (unsigned long)(c * (max - min) / pixels + min)) over the running sum c of bins bins.
void mapHistogram_UCHAR(unsigned long* histogram, uint8_t min, uint8_t max, unsigned bins, unsigned long pixels);

// lut[i] = (i - min) / binSize for i from min to max, binSize = 1 + (max - min) / bins. Nothing when max < min
// or bins is 0.
void makeLut_UCHAR(uint8_t* lut, uint8_t min, uint8_t max, unsigned bins);

// Tent blur of an 8-bit image of 1 or 4 channels (rows packed), kernel sides made odd, edges extended. src may
// be dst. Another channel count is a programming error.
void blurImage(const void* src, void* dst, size_t width, size_t height, uint32_t kernelWidth, uint32_t kernelHeight,
               size_t channels);

// Debug drawing on interleaved 8-bit images of width by height pixels and channels bytes a pixel: every touched
// byte becomes (int)(old * (1 - alpha) + value * alpha), bytes taken unsigned. Parts outside the image are
// skipped.
void drawPoint(uint8_t* image, size_t width, size_t height, size_t channels, int x, int y, uint8_t value, float alpha);
void drawHorizontalLine(uint8_t* image, size_t width, size_t height, size_t channels, int y, uint8_t value,
                        float alpha);
void drawVerticallLine(uint8_t* image, size_t width, size_t height, size_t channels, int x, uint8_t value, float alpha);
// 2 regions horizontal lines every height / (2 regions) rows and 2 regions vertical lines every
// width / (2 regions) columns, from row and column 0.
void drawLattice(uint8_t* image, size_t width, size_t height, size_t channels, int regions, uint8_t value, float alpha);
// The border of rect (whole pixels): top and bottom rows, left and right columns, each pixel blended once.
void drawRect(uint8_t* image, size_t width, size_t height, size_t channels, ov::OVRect rect, uint8_t value,
              float alpha);
// On a PlanarF image: each value v on the border of rect becomes (int)(1 - v), once.
void drawRectIverseF(float* image, size_t width, size_t height, ov::OVRect rect);
