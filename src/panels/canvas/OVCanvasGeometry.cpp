// The canvas's geometry rules.
#include "panels/canvas/OVCanvasGeometry.h"

#include <algorithm>
#include <cmath>

namespace ov {

// Computes where the zoomed image layer sits on the canvas, how far it may be panned, and how
// points and rectangles convert between canvas, image and preview. The layer's frame is never
// stored: it follows from position, anchor point, unscaled bounds and scale, so a change to one of
// these must be balanced in another if the picture is to stay put. The remaining functions work on
// values passed in. Pan checks shift a copy of the frame first and then correct each axis
// separately.
OVRect OVZoomLayerState::frame() const {
    const double w = bounds.width * scale, h = bounds.height * scale;
    return OVRect(position.x - anchorPoint.x * w, position.y - anchorPoint.y * h, w, h);
}

// The position is solved from the anchor so that frame() gives back rect at scale 1. With the
// anchor at 0.5, a 200 x 100 rectangle at (10, 20) puts the position at (110, 70).
void OVZoomLayerState::setUnscaledFrame(const OVRect& rect) {
    bounds = rect.size;
    scale = 1.0;
    position =
        OVPoint{rect.origin.x + anchorPoint.x * rect.size.width, rect.origin.y + anchorPoint.y * rect.size.height};
}

double OVCanvasMinScale(OVSize imageSize) {
    if (!(imageSize.width > 0) || !(imageSize.height > 0)) return 1.0;
    // The longer side may shrink to 300 points, and images already within that stay at 1: 6000 x
    // 4000 gives 0.05.
    return std::min({1.0, 300.0 / imageSize.width, 300.0 / imageSize.height});
}

// Counts the full size as the first level and halves until the shorter side runs out: 8 x 8 gives
// 4 levels, 8 x 3 gives 2.
int OVCanvasLevelsOfDetail(uint64_t width, uint64_t height) {
    int levels = 1;
    while (width >= 2 && height >= 2) {
        ++levels;
        if (width < 4 || height < 4) break;
        width /= 2;
        height /= 2;
    }
    return levels;
}

double OVCanvasFitScale(const OVRect& bounds, OVSize imageSize) {
    if (!(imageSize.width > 0) || !(imageSize.height > 0)) return 1.0;
    // Leaves 30 points free on each side when centred. A canvas of 1060 x 760 and an image of 4000
    // x 2000 give the smaller of 0.25 and 0.35. Small images may be scaled above 1.
    const double s = std::min((bounds.width() - 60.0) / imageSize.width, (bounds.height() - 60.0) / imageSize.height);
    // A canvas of 60 points or less (a stacked compare halves the height) would give zero or a negative scale.
    return std::isfinite(s) ? std::max(s, kOVCanvasSmallestFitScale) : kOVCanvasSmallestFitScale;
}

bool OVRectContainsRect(const OVRect& outer, const OVRect& inner) {
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

OVRect OVCanvasVisibleRegion(const OVRect& B, const OVRect& Z, double s, OVSize imageSize) {
    if (OVRectContainsRect(B, Z)) return OVRect(0, 0, imageSize.width, imageSize.height);
    if (!(s > 0)) return OVRect();
    // What lies beyond the canvas's low edge is divided by the scale to get image units. With a
    // canvas from 0 to 800 and an image 1800 wide at scale 0.5 starting at -200, x is 400 and w is
    // 1600.
    const double x = std::max(0.0, (B.minX() - Z.minX()) / s);
    const double y = std::max(0.0, (B.minY() - Z.minY()) / s);
    double w = B.width() <= Z.width() ? B.width() / s : imageSize.width;
    double h = B.height() <= Z.height() ? B.height() / s : imageSize.height;
    // The image may end before the canvas does: in that example 400 + 1600 passes 1800, so w drops
    // to 1400.
    if (x + w > imageSize.width) w = imageSize.width - x;
    if (y + h > imageSize.height) h = imageSize.height - y;
    // An image panned wholly out of view would give a negative size, so it becomes an empty one.
    return OVRect(x, y, std::max(0.0, w), std::max(0.0, h));
}

OVRect OVCanvasFrameForOverlayer(const OVRect& L, const OVRect& Z) {
    OVRect R = L;
    // Each axis takes one case: a wider overlay takes the image's extent, one past the high edge
    // is trimmed, and one before the low edge slides in at full width, which fits because it is no
    // wider than the image.
    if (L.width() > Z.width()) {
        R.origin.x = Z.minX();
        R.size.width = Z.width();
    } else if (L.maxX() > Z.maxX()) {
        R.size.width -= L.maxX() - Z.maxX();
    } else if (Z.minX() > L.minX()) {
        R.origin.x += Z.minX() - L.minX();
    }
    if (L.height() > Z.height()) {
        R.origin.y = Z.minY();
        R.size.height = Z.height();
    } else if (L.maxY() > Z.maxY()) {
        R.size.height -= L.maxY() - Z.maxY();
    } else if (Z.minY() > L.minY()) {
        R.origin.y += Z.minY() - L.minY();
    }
    // Rounds outwards so that partly covered points are included: 10.4 to 20.2 becomes 10 to 21.
    const double x0 = std::floor(R.minX()), y0 = std::floor(R.minY());
    return OVRect(x0, y0, std::ceil(R.maxX()) - x0, std::ceil(R.maxY()) - y0);
}

OVPoint OVCanvasAnchorPointForVisibleCenter(const OVRect& B, const OVRect& Z) {
    // An empty frame has no place to divide by, so the middle is answered.
    if (!(Z.width() > 0) || !(Z.height() > 0)) return OVPoint{0.5, 0.5};
    return OVPoint{(B.width() / 2 + B.minX() + (B.minX() - Z.minX())) / Z.width(),
                   (B.height() / 2 + B.minY() + (B.minY() - Z.minY())) / Z.height()};
}

void SetAnchorPointAdjustingPosition(OVZoomLayerState& layer, OVPoint a) {
    const OVPoint a0 = layer.anchorPoint;
    layer.position.x += layer.scale * layer.bounds.width * (a.x - a0.x);
    layer.position.y += layer.scale * layer.bounds.height * (a.y - a0.y);
    layer.anchorPoint = a;
}

namespace {

// One axis of the margin rule: the corrected position for bounds [b0, b1] and frame [f0, f1].
double validatedAxis(double b0, double b1, double f0, double f1, double p) {
    const double bLength = b1 - b0, fLength = f1 - f0;
    // An image shorter than the canvas gets no pan freedom: with a canvas from 0 to 800 and a
    // frame from 50 to 650, p moves by 50 and the frame ends up at 100 to 700.
    if (bLength > fLength) return p + (bLength - fLength) / 2 - f0;
    // A gap at either end may grow to the margin and no further; the excess is taken back from the
    // position.
    if (f0 - kOVCanvasPanMargin > b0) return p - (f0 - kOVCanvasPanMargin - b0);
    if (b1 > f1 + kOVCanvasPanMargin) return p + (b1 - f1 - kOVCanvasPanMargin);
    return p;
}

}  // namespace

OVPoint OVCanvasValidatedPosition(const OVRect& B, const OVRect& F, OVPoint P) {
    return OVPoint{validatedAxis(B.minX(), B.maxX(), F.minX(), F.maxX(), P.x),
                   validatedAxis(B.minY(), B.maxY(), F.minY(), F.maxY(), P.y)};
}

OVPoint OVCanvasValidatedPositionForFrame(const OVRect& B, const OVRect& F, OVPoint O, OVPoint N) {
    // The frame still belongs to the old position O, so it is moved along before the margins are
    // tested against N.
    OVRect moved = F;
    moved.origin.x += N.x - O.x;
    moved.origin.y += N.y - O.y;
    return OVCanvasValidatedPosition(B, moved, N);
}

bool OVCanvasCanMoveInOffsetDirection(const OVRect& B, const OVRect& Z, OVSize d) {
    if (OVRectContainsRect(B, Z)) return false;
    bool vertical = false, horizontal = false;
    // A positive offset is possible while the gap at the low edge is below the margin, a negative
    // one while the gap at the high edge is. A zero component adds nothing, and one movable axis
    // is enough.
    if (d.height > 0) vertical = B.minY() + kOVCanvasPanMargin > Z.minY();
    if (d.height < 0) vertical = Z.maxY() > B.maxY() - kOVCanvasPanMargin;
    if (d.width > 0) horizontal = B.minX() + kOVCanvasPanMargin > Z.minX();
    if (d.width < 0) horizontal = Z.maxX() > B.maxX() - kOVCanvasPanMargin;
    return vertical || horizontal;
}

OVPoint OVCanvasRelativePoint(OVPoint p, const OVRect& R, OVSize S, OVPoint O, OVSize imageSize) {
    // Points inside the image lie between 0 and 1, so -1 marks a result that could not be
    // computed.
    if (!(S.width > 0) || !(S.height > 0) || !(imageSize.width > 0) || !(imageSize.height > 0)) return {-1, -1};
    const double kx = R.width() / S.width, ky = R.height() / S.height;
    // Near actual size and above, the reported point lies 4 points left of and above the pointer, where the
    // tip of the brush cursor's ring is drawn.
    const double xCorrection = ky < 1.2 ? 4.0 : 0.0;
    const double yCorrection = kx < 1.2 ? 4.0 : 0.0;
    return OVPoint{((p.x - O.x - xCorrection) * kx + R.minX()) / imageSize.width,
                   ((p.y - O.y + yCorrection) * ky + R.minY()) / imageSize.height};
}

OVPoint OVCanvasAdjustedDelta(OVPoint d, double rotationDegrees) {
    if (!std::isfinite(rotationDegrees)) return d;
    // Fractions of a degree are dropped and negative turns wrapped: 90.7 counts as 90 and -90 as
    // 270. Angles other than quarter turns leave the delta as it is.
    int r = int(rotationDegrees) % 360;
    if (r < 0) r += 360;
    switch (r) {
        case 90:
            return OVPoint{-d.y, d.x};
        case 180:
            return OVPoint{-d.x, -d.y};
        case 270:
            return OVPoint{d.y, -d.x};
        default:
            return d;
    }
}

OVRect OVCanvasDrawActionRect(const OVRect& O, double r, const OVRect& B, const OVRect& Z) {
    OVRect G(O.minX() - r, O.minY() - r, O.width() + 2 * r, O.height() + 2 * r);
    const auto restsAgainstMargin = [](double canvasEdge, double imageEdge) {
        // The edges come from floating-point sums, so equality is tested with a tiny tolerance.
        return std::fabs(canvasEdge - (imageEdge + kOVCanvasPanMargin)) < 1e-9;
    };
    if (G.maxX() > B.maxX()) G.size.width = B.maxX() - G.minX();
    // Runs after the clip and replaces its width: the radius on the low side, the whole margin on
    // the high side.
    if (restsAgainstMargin(B.maxX(), Z.maxX())) G.size.width = O.width() + r + kOVCanvasPanMargin;
    if (G.maxY() > B.maxY()) G.size.height = B.maxY() - G.minY();
    if (restsAgainstMargin(B.maxY(), Z.maxY())) G.size.height = O.height() + r + kOVCanvasPanMargin;
    return G;
}

OVRect OVCanvasChangedRectInPreview(const OVRect& changed, double imageHeight, const OVRect& R, OVSize P) {
    if (!(R.width() > 0) || !(R.height() > 0)) return OVRect();
    const double kx = P.width / R.width(), ky = P.height / R.height();
    // A rectangle whose top edge is y rows below the image's top has its top edge at imageHeight - y from the
    // bottom; its bottom edge lies its height below that.
    const double x = (changed.minX() - R.minX()) * kx;
    // Rows counted from the top are turned into a height above the bottom. For an image 1000 high
    // shown whole in a preview 500 high, a change at row 100 that is 50 high has its top at 450
    // and its origin at 425.
    const double top = (imageHeight - changed.minY() - R.minY()) * ky;
    const double w = changed.width() * kx, h = changed.height() * ky;
    return OVRect(x, top - h, w, h);
}

bool OVCanvasResizeAnimatesFit(double oldWidth, double newWidth) {
    const double change = std::fabs(oldWidth - newWidth);
    // Growing and shrinking count alike, and both limits are excluded.
    return change > 265 && change < 270;
}

OVRect OVRectTurnedQuarter(const OVRect& r) {
    // Swaps the sides around the same centre: 400 x 200 at (0, 0) becomes 200 x 400 at (100,
    // -100).
    return OVRect(r.minX() + (r.width() - r.height()) / 2, r.minY() + (r.height() - r.width()) / 2, r.height(),
                  r.width());
}

}  // namespace ov
