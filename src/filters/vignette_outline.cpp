// Vignette masks from a Bezier quarter outline: sampled, mirrored into a row table, filled, feathered.
#include "filters/vignette_outline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/boxblur.h"
#include "vimage/vimage.h"

void copyBezierXY(double* points, int n, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                  double y3) {
    // t stops short of 1, so the end point itself is not written: n = 4 gives t = 0, 0.25, 0.5 and
    // 0.75. With n = 0 nothing is written or divided.
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        const double u = 1.0 - t;
        const double b0 = u * u * u, b1 = 3.0 * u * u * t, b2 = 3.0 * u * t * t, b3 = t * t * t;
        points[2 * i] = b0 * x0 + b1 * x1 + b2 * x2 + b3 * x3;
        points[2 * i + 1] = b0 * y0 + b1 * y1 + b2 * y2 + b3 * y3;
    }
}

namespace {

// The quarter outline from P0 = (x0, y0) on the centre row to P3 = (x3, y2) on the centre column, with the
// control points (x0, y1) and (x2, y2).
struct Outline {
    // P0 and its control point share x0, and P3 and its control point share y2, so the curve is
    // vertical at the centre row and horizontal at the centre column, and the mirrored quarters
    // join without a kink.
    double x0, y0, y1, x2, y2, x3;
};

// Geometry shared by both vignettes.
struct Frame {
    int cx, cy;
    float q;  // a tenth of the shorter side
    float S;  // scale about the centre
    // c0 stays fixed. With S = 1.5 and c0 = 50, v = 0 moves to -25, outside the image, which the
    // mask margin absorbs.
    float sc(float v, float c0) const { return (v - c0) * S + c0; }
};

Frame frameOf(int width, int height, float midpoint) {
    Frame f;
    f.cx = width / 2;
    f.cy = height / 2;
    f.q = static_cast<float>(std::min(width, height)) / 10.0f;
    // Midpoint 0 gives 0.5, 0.5 gives 1 and 1 gives 1.5.
    f.S = midpoint - 0.5f + 1.0f;
    return f;
}

// The padded mask: W' x H' bytes with a margin M on every side.
struct PaddedMask {
    std::vector<uint8_t> bytes;
    int margin = 0;
    int width = 0;
    int height = 0;
    // x and y are image coordinates; the margin shifts them into the padded plane, so down to
    // -margin is valid.
    uint8_t at(int x, int y) const { return bytes[static_cast<size_t>(y + margin) * width + (x + margin)]; }
};

void buildMask(PaddedMask* out, int width, int height, const Outline& o, float feather) {
    const double span = o.y0 - o.y2;
    // A degenerate or non-finite outline has no samples: every row is then outside it.
    const int n = (span > 0.0 && span < 1e7) ? static_cast<int>(span) : 0;
    std::vector<double> points(static_cast<size_t>(n) * 2);
    copyBezierXY(points.data(), n, o.x0, o.y0, o.x0, o.y1, o.x2, o.y2, o.x3, o.y2);

    // A feather below 0 (or NaN) is taken as 0, so the margin never shrinks the image.
    const float feathered = static_cast<float>(width / 10) * feather;
    // Capping before the cast keeps the conversion in range. A width of 800 and feather 0.5 give
    // radius 40.
    const int fr = feathered > 0.0f ? static_cast<int>(std::min(feathered, 1e6f)) : 0;
    int negative = 0;
    // The furthest sample left of or above the image, in x or y, sets the extra margin.
    for (double v : points)
        if (v < 0.0) negative = std::max(negative, static_cast<int>(std::min(-v, 1e7)));
    const int M = negative + fr;
    const int W = width + 2 * M, H = height + 2 * M;

    // -1 marks a row no sample has reached; the two loops below rely on it.
    std::vector<int> table(static_cast<size_t>(H), -1);
    for (int i = 0; i < n; ++i) {
        const double x = points[2 * i] + M, y = points[2 * i + 1] + M;
        if (!(y > -1.0 && y < H)) continue;  // (int) truncates toward zero, so (-1, 0) is row 0
        const int row = static_cast<int>(y);
        // The negated test sends NaN to column 0 as well.
        const int col = !(x > 0.0) ? 0 : (x >= W - 1 ? W - 1 : static_cast<int>(x));
        // When several samples fall in one row the last replaces the others; the mirrored row gets
        // the same column.
        table[row] = col;
        table[H - 1 - row] = col;
    }
    // Rows the sampling skipped take the row above, between the outline's top and its mirror.
    const double top = o.y2 + M;
    // Limits top before the cast; NaN takes the low limit.
    const int s = !(top > -1e7) ? -10000000 : (top >= 1e7 ? 10000000 : static_cast<int>(top));
    if (H - 1 - s >= 0) {
        const int e = s < 1 ? H - 1 : H - 1 - s;
        // Starting one row down keeps j - 1 in the table, and going downwards carries a column
        // across several skipped rows. With H = 100 and top = 10.4, rows 11 to 89 are visited.
        for (int j = std::clamp(s, 0, H - 1) + 1; j <= e; ++j)
            if (table[j] == -1 && table[j - 1] != -1) table[j] = table[j - 1];
    }
    // Rows still unset lie outside the outline: two runs of W / 2 + 1 overlap in the middle and
    // fill the whole row with 255.
    for (int& t : table)
        if (t == -1) t = W / 2 + 1;

    std::vector<uint8_t> a(static_cast<size_t>(W) * H, 0), b(a.size());
    for (int y = 0; y < H; ++y) {
        const int run = std::min(table[y], W);
        uint8_t* row = &a[static_cast<size_t>(y) * W];
        std::memset(row, 255, static_cast<size_t>(run));
        std::memset(row + (W - run), 255, static_cast<size_t>(run));
    }
    std::vector<int> scratch(static_cast<size_t>(W));
    // The passes widen, 10, 20 then 40 for fr = 40, giving a smoother ramp than one box. After
    // each swap a holds the newest result, so it is a that is kept.
    const int radii[3] = {fr / 4, fr / 2, fr};
    for (int r : radii) {
        fast_blur(a.data(), b.data(), W, H, W, W, 1, 1, r, r, scratch.data());
        a.swap(b);
    }
    out->bytes = std::move(a);
    out->margin = M;
    out->width = W;
    out->height = H;
}

}  // namespace

void NWFX_CreateVignette8(uint8_t** mask, int* maskWidth, int* maskHeight, int width, int height, float, float midpoint,
                          float roundness, float feather) {
    *mask = nullptr;
    *maskWidth = 0;
    *maskHeight = 0;
    if (width < 1 || height < 1) return;
    const Frame f = frameOf(width, height, midpoint);
    const float r = roundness;
    // Inset that vanishes at midpoint 0.5: with q = 60 it is 30 at midpoint 0 and -30 at 1.
    const float e = (f.q / 2.0f) * (1.0f - 2.0f * midpoint);
    Outline o;
    if (r > 0.0f) {
        // c is the mean of the half sizes. For 800 by 600 with r = 1 and midpoint 0.5, c = 350, x0
        // = 50 and y2 = -50: both half axes are 350, a circle reaching above the image.
        const float c = static_cast<float>(f.cx + f.cy) / 2.0f;
        o.x0 = f.sc(r * (f.cx - c) + e * (1.0f - r), static_cast<float>(f.cx));
        o.y0 = f.cy;
        o.x3 = f.cx;
        o.y2 = f.sc(r * (f.cy - c) + e * (1.0f - r), static_cast<float>(f.cy));
    } else {
        // At r = 0 the curve spans the full quarter; at r = -1 it shrinks to a corner piece ending
        // at q, and the rows down to the centre take their column from buildMask's fill.
        const float a = r + 1.0f, b = 1.0f - a;
        o.x0 = a * f.sc(e, static_cast<float>(f.cx)) + b * e;
        o.y0 = a * f.cy + b * f.q;
        o.x3 = a * f.cx + b * f.q;
        o.y2 = a * f.sc(e, static_cast<float>(f.cy)) + b * e;
    }
    const double k = 0.55f;  // the single-precision constant, widened
    // Control points 55% of the way to the corner bring the curve close to a quarter ellipse.
    o.y1 = o.y0 - k * (o.y0 - o.y2);
    o.x2 = o.x3 - k * (o.x3 - o.x0);

    PaddedMask pm;
    buildMask(&pm, width, height, o, feather);
    uint8_t* result = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height));
    if (!result) return;
    // Copies only the image area, dropping the margin on all sides.
    for (int y = 0; y < height; ++y)
        std::memcpy(result + static_cast<size_t>(y) * width,
                    &pm.bytes[static_cast<size_t>(y + pm.margin) * pm.width + pm.margin], static_cast<size_t>(width));
    *mask = result;
    *maskWidth = width;
    *maskHeight = height;
}

void NWFX_VignetteF(float* dst, const float* src, int width, int height, float amount, float midpoint, float roundness,
                    float feather) {
    if (width < 1 || height < 1) return;
    const Frame f = frameOf(width, height, midpoint);
    const float r = roundness;
    const float cx = static_cast<float>(f.cx), cy = static_cast<float>(f.cy);
    Outline o;
    if (r > 0.0f) {
        const float c = (cx + cy) / 2.0f;
        o.x0 = f.sc(r * (cx - c), cx);
        o.y0 = cy;
        o.x3 = cx;
        o.y2 = f.sc(r * (cy - c), cy);
        // Here the control points are the unscaled end coordinates divided by 2.5: for 800 by 600
        // at r = 1 and midpoint 0.5, y1 = 250 / 2.5 = 100 and x2 = 450 / 2.5 = 180.
        o.y1 = f.sc((r * (cy - c) + cy) / 2.5f, cy);
        o.x2 = f.sc((r * (cx - c) + cx) / 2.5f, cx);
    } else {
        const float a = r + 1.0f, b = 1.0f - a;
        o.x0 = f.sc(0.0f, cx);
        o.y0 = f.sc(a * cy + b * f.q, cy);
        o.y2 = f.sc(0.0f, cy);
        o.x3 = f.sc(a * cx + b * f.q, cx);
        o.y1 = f.sc((a * cy + b * f.q) / 2.5f, cy);
        o.x2 = f.sc((a * cx + b * f.q) / 2.5f, cx);
    }
    PaddedMask pm;
    buildMask(&pm, width, height, o, feather);

    // The factor is about 1 / 255, so a mask byte of 255 blends by the full |amount|. Amount 0
    // gives weight 0, making the target irrelevant.
    const float weight = 0.003921569f * std::abs(amount);
    const float target = amount > 0.0f ? 1.0f : 0.0f;
    const size_t w = static_cast<size_t>(width);
    ov::vimage::forEachRowBand(static_cast<size_t>(height), ov::vimage::kNoFlags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            for (size_t x = 0; x < w; ++x) {
                const size_t i = (y * w + x) * 4;
                const float wt = pm.at(static_cast<int>(x), static_cast<int>(y)) * weight;
                // With amount -0.5 under a full mask, 0.8 becomes 0.4. Each channel reads only its
                // own source value before writing, which lets dst be src.
                for (int c = 1; c < 4; ++c) dst[i + c] = (target - src[i + c]) * wt + src[i + c];
                dst[i] = 1.0f;
            }
        }
    });
}
