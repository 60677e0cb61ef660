// The preview and compare controller's rules.
#include "panels/canvas/OVPreviewRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "panels/canvas/OVCanvasGeometry.h"

namespace ov {

// Computes canvas and navigator placement as plain values and decides which render answers may be
// shown. The compare layout is worked out unturned and its canvas frames are then swapped for
// quarter turns. A navigator origin is stored as a fraction of the area, passes through a point
// string, and is scaled back and pulled inside when shown. The request tracker numbers region and
// state requests from one counter, so its numbers must follow the order in which requests are
// issued.
OVCompareLayout OVPreviewCompareLayout(int8_t mode, const OVRect& b, double rotationDegrees) {
    OVCompareLayout l;
    const double pw = kOVCaptionPlateWidth, ph = kOVCaptionPlateHeight;
    if (mode == OVCompareModeStacked) {
        // Leaves 2 points for the separator: a height of 400 gives 199 + 2 + 199. With y up, the
        // main canvas is the lower one.
        const double half = std::floor((b.height() - 1) / 2);
        l.mainFrame = OVRect(b.minX(), b.minY(), b.width(), half);
        l.compareFrame = OVRect(b.minX(), b.minY() + half + 2, b.width(), half);
        l.separator = OVRect(b.minX(), b.minY() + half, b.width(), 2);
        l.beforePlate = OVRect(l.compareFrame.maxX() - pw, l.compareFrame.minY() + 2, pw, ph);
        l.afterPlate = OVRect(l.beforePlate.minX(), l.mainFrame.maxY() - ph - 2, pw, ph);
        l.separatorShown = l.platesShown = true;
    } else if (mode == OVCompareModeSideBySide) {
        // The same split along the width, with the compare canvas on the left and the main canvas
        // on the right.
        const double half = std::floor((b.width() - 1) / 2);
        l.compareFrame = OVRect(b.minX(), b.minY(), half, b.height());
        l.mainFrame = OVRect(b.minX() + half + 2, b.minY(), half, b.height());
        l.separator = OVRect(b.minX() + half, b.minY(), 2, b.height());
        l.beforePlate = OVRect(l.compareFrame.maxX() - pw - 2, l.compareFrame.maxY() - ph - 2, pw, ph);
        l.afterPlate = OVRect(l.mainFrame.maxX() - pw - 2, l.beforePlate.minY(), pw, ph);
        l.separatorShown = l.platesShown = true;
    } else {
        // Both canvases share the whole area, and the separator and plates stay switched off.
        l.mainFrame = l.compareFrame = b;
    }
    // Converting NaN or infinity to int is undefined, so these count as no turn. The remainder
    // keeps its sign (-450 gives -90), hence the negative cases below.
    const int r = std::isfinite(rotationDegrees) ? int(rotationDegrees) % 360 : 0;
    if (r == 90 || r == 270 || r == -90 || r == -270) {
        // Must come after the separator and plates are placed, since those are derived from the
        // unturned frames.
        l.mainFrame = OVRectTurnedQuarter(l.mainFrame);
        l.compareFrame = OVRectTurnedQuarter(l.compareFrame);
    }
    return l;
}

OVPoint OVNavigatorOriginWhenShown(const OVRect& b, OVSize f, std::optional<OVPoint> stored) {
    // In a 1000 x 800 area a 220 x 206 navigator without a stored place starts at (100, 514), its
    // top at 720. A stored x of 0.9 gives 900, which the next step pulls back by 120 to 780.
    OVPoint o = stored ? OVPoint{stored->x * b.width(), stored->y * b.height()}
                       : OVPoint{b.width() * 0.1, b.height() * 0.9 - f.height};
    if (o.x + f.width > b.minX() + b.width()) o.x -= o.x + f.width - (b.minX() + b.width());
    if (o.y + f.height > b.minY() + b.height()) o.y -= o.y + f.height - (b.minY() + b.height());
    return o;
}

std::optional<OVPoint> OVNavigatorStoredOrigin(const OVRect& b, OVPoint origin) {
    // Hiding the navigator of an empty area would store NaN or infinities.
    if (!(b.width() > 0) || !(b.height() > 0)) return std::nullopt;
    const OVPoint p{origin.x / b.width(), origin.y / b.height()};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return p;
}

std::optional<OVPoint> OVPointFromString(const std::string& text) {
    double x = 0, y = 0;
    char close = 0;
    // The closing brace is read as a character because sscanf would not report a failed literal at
    // the end. A count of 3 therefore proves that the whole form was there; text after the brace
    // is ignored.
    if (std::sscanf(text.c_str(), " {%lf ,%lf %c", &x, &y, &close) != 3 || close != '}') return std::nullopt;
    // sscanf also accepts "nan" and "inf" as numbers.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return OVPoint{x, y};
}

std::string OVStringFromPoint(OVPoint p) {
    char buffer[96];
    // 17 significant digits bring a double back exactly when it is read again.
    std::snprintf(buffer, sizeof buffer, "{%.17g, %.17g}", p.x, p.y);
    return buffer;
}

OVPoint OVNavigatorOriginAfterResize(const OVRect& f, OVSize oldSize, OVSize newSize) {
    const double rx = newSize.width / oldSize.width, ry = newSize.height / oldSize.height;
    // Scales the centre, not the corner: a 220 wide frame at x 780 has its centre at 890, and
    // halving a width of 1000 moves that to 445, so x becomes 335 and is then limited to 280.
    double x = std::round(rx * (f.minX() + f.width() / 2) - f.width() / 2);
    double y = std::round(ry * (f.minY() + f.height() / 2) - f.height() / 2);
    if (x + f.width() > newSize.width) x = newSize.width - f.width();
    if (y + f.height() > newSize.height) y = newSize.height - f.height();
    // The lower limit comes last, so an area smaller than the navigator pins it to the left or
    // bottom edge.
    return OVPoint{std::max(0.0, x), std::max(0.0, y)};
}

uint64_t OVPreviewRequestTracker::issueRegionRequest() {
    // Counting starts at 1, which leaves 0 free to mean that nothing is outstanding. A newer
    // region request replaces the older one, whose answer then no longer lifts the discard flag.
    outstandingRegion_ = ++next_;
    return outstandingRegion_;
}

uint64_t OVPreviewRequestTracker::issueStateRequest() { return ++next_; }

bool OVPreviewRequestTracker::answerArrived(uint64_t n, bool regionRequest) {
    // Answers come in the order of the requests: a region request older than this answer, still without its own,
    // was dropped and will never be answered.
    if (outstandingRegion_ != 0 && outstandingRegion_ <= n) outstandingRegion_ = 0;
    if (regionRequest) return true;
    // With region request 3 outstanding, the answer to state request 2 is refused. The answer to
    // state request 4 clears the flag first and is accepted.
    return outstandingRegion_ == 0;
}

}  // namespace ov
