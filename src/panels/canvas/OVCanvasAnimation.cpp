// Timing curves of the canvas's animations.
#include "panels/canvas/OVCanvasAnimation.h"

#include <algorithm>
#include <cmath>

namespace ov {

namespace {

// The cubic Bezier timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1): y at a given x, found by Newton steps
// with a bisection fallback.
double bezierTiming(double x, double x1, double y1, double x2, double y2) {
    const auto bez = [](double t, double p1, double p2) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    const auto slope = [](double t, double p1, double p2) {
        const double u = 1 - t;
        return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
    };
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double err = bez(t, x1, x2) - x;
        if (std::fabs(err) < 1e-7) return bez(t, y1, y2);
        const double d = slope(t, x1, x2);
        if (std::fabs(d) < 1e-6) break;
        t -= err / d;
    }
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 40; ++i) {
        const double v = bez(t, x1, x2);
        if (std::fabs(v - x) < 1e-7) break;
        (v < x ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return bez(t, y1, y2);
}

}  // namespace

double OVAnimationProgress(int8_t kind, double elapsed, double duration) {
    if (kind == OVAnimationNone || !(duration > 0)) return 1.0;
    const double x = std::clamp(elapsed / duration, 0.0, 1.0);
    if (kind == OVAnimationLinear) return x;
    // The default timing: a gentle ease in and a longer ease out.
    return bezierTiming(x, 0.25, 0.1, 0.25, 1.0);
}

}  // namespace ov
