// Point, size and rectangle of 64-bit floats, as the engine and the controls pass them around.
#pragma once
#include <algorithm>
#include <cmath>

namespace ov {

// Plain value types for layout arithmetic, with free functions that combine rectangles by
// comparing their edges. A rectangle stores origin and size; its far edges are computed on each
// call, so the functions work on edges and convert back.
struct OVPoint {
    double x = 0, y = 0;
    bool operator==(const OVPoint&) const = default;
};

struct OVSize {
    double width = 0, height = 0;
    bool operator==(const OVSize&) const = default;
};

struct OVRect {
    OVPoint origin;
    OVSize size;
    OVRect() = default;
    OVRect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // Written as negated comparisons so that a NaN extent counts as empty, as zero and negative
    // ones do.
    bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }
    bool operator==(const OVRect&) const = default;
};

inline OVRect OVRectIntersection(const OVRect& a, const OVRect& b) {
    double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    // Rectangles that merely touch give the zero rectangle.
    if (x1 <= x0 || y1 <= y0) return OVRect();
    return OVRect(x0, y0, x1 - x0, y1 - y0);
}

inline OVRect OVRectUnion(const OVRect& a, const OVRect& b) {
    // An empty rectangle adds nothing, not even its origin.
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return OVRect(x0, y0, x1 - x0, y1 - y0);
}

// Smallest rectangle with integral edges that contains r.
inline OVRect OVRectIntegral(const OVRect& r) {
    // Edges are rounded, not the size: x 0.6 with width 1 spans 0.6 to 1.6 and becomes 0 to 2,
    // width 2.
    if (r.isEmpty()) return OVRect();
    double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
    return OVRect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace ov
