// The canvas's geometry as plain functions: zoom limits and steps, levels of detail, fit, the visible region and
// the overlay frame, anchor points, the pan margin rule, relative points, the rotation of movements, the action
// rectangle and the mapping of a changed rectangle into the preview. Coordinates are the canvas's own (points,
// origin at the bottom left, y up); image coordinates are pixels with the origin at the image's bottom-left corner.
#pragma once
#include <cstdint>

#include "foundation/OVGeometry.h"

namespace ov {

// The zoom layer: a layer as large as the image in pixels, scaled uniformly about its anchor point (fractions of
// its bounds) and placed so that the anchor lies at `position` in the canvas.
struct OVZoomLayerState {
    OVSize bounds;  // the image size in pixels
    OVPoint anchorPoint{0.5, 0.5};
    OVPoint position;
    double scale = 1.0;  // points per image pixel

    // Where the scaled layer lies in the canvas.
    OVRect frame() const;
    // Places the layer, unscaled, on the rectangle (its size becomes the bounds).
    void setUnscaledFrame(const OVRect& rect);
    bool operator==(const OVZoomLayerState&) const = default;
};

inline constexpr double kOVCanvasMaxScale = 3.0;
// Zoom steps and the animation length are the single-precision constants the canvas has always used.
inline constexpr float kOVCanvasZoomInFactor = 1.0f / 0.7f;
inline constexpr float kOVCanvasZoomOutFactor = 0.7f;
inline constexpr float kOVCanvasAnimationDuration = 0.2f;
inline constexpr double kOVCanvasPanMargin = 30.0;
inline constexpr int kOVCanvasLevelOfDetailBias = 5;
inline constexpr int kOVCanvasTileSize = 256;
// The fit factor never goes below this, so a canvas too small for the 30-point margins still has a positive scale.
inline constexpr double kOVCanvasSmallestFitScale = 0.01;

// min(1, 300 / width, 300 / height); 1 for an empty size.
double OVCanvasMinScale(OVSize imageSize);
// 1 + floor(log2(min(width, height))), or 1 when a side is below 2.
int OVCanvasLevelsOfDetail(uint64_t width, uint64_t height);
// min((B.width - 60) / width, (B.height - 60) / height), held at kOVCanvasSmallestFitScale and above.
double OVCanvasFitScale(const OVRect& bounds, OVSize imageSize);

bool OVRectContainsRect(const OVRect& outer, const OVRect& inner);

// The part of the image the canvas shows, in image pixels (bounds B, zoom-layer frame Z, zoom factor s).
OVRect OVCanvasVisibleRegion(const OVRect& B, const OVRect& Z, double s, OVSize imageSize);
// The visible part of the zoom layer in canvas points, widened to whole points.
OVRect OVCanvasFrameForOverlayer(const OVRect& L, const OVRect& Z);
// The relative position of the canvas's centre within the zoom layer's frame.
OVPoint OVCanvasAnchorPointForVisibleCenter(const OVRect& B, const OVRect& Z);
// Changes the anchor point without moving the layer on screen.
void SetAnchorPointAdjustingPosition(OVZoomLayerState& layer, OVPoint anchorPoint);

// The pan margin rule: the position that centres a smaller image along an axis and keeps a larger one at most
// 30 points away from the canvas edge.
OVPoint OVCanvasValidatedPosition(const OVRect& B, const OVRect& F, OVPoint P);
// The rule applied to a proposed position N, the layer standing at frame F with position O.
OVPoint OVCanvasValidatedPositionForFrame(const OVRect& B, const OVRect& F, OVPoint O, OVPoint N);
// Whether a pan by (dx, dy) can still move the image.
bool OVCanvasCanMoveInOffsetDirection(const OVRect& B, const OVRect& Z, OVSize offset);

// The relative point (image fractions, origin bottom left) of a canvas location p, given the visible region R,
// the visible size S and the overlay frame's origin O. A point outside the image lies outside 0..1; an empty
// canvas gives (-1, -1).
OVPoint OVCanvasRelativePoint(OVPoint p, const OVRect& R, OVSize S, OVPoint O, OVSize imageSize);
// A movement (dx, dy) turned for a canvas rotated by a multiple of 90 degrees.
OVPoint OVCanvasAdjustedDelta(OVPoint delta, double rotationDegrees);
// The draw-mode action rectangle: the overlay frame O grown by the brush radius r, cut at the canvas's right and
// top edges and reaching them when the image rests against the pan margin there.
OVRect OVCanvasDrawActionRect(const OVRect& O, double r, const OVRect& B, const OVRect& Z);
// A rectangle of image pixels counted from the top, mapped into the preview layer's own coordinates (origin at
// the bottom left) for the visible region R and the preview layer's bounds size P.
OVRect OVCanvasChangedRectInPreview(const OVRect& changed, double imageHeight, const OVRect& R, OVSize P);
// A fitted canvas whose width changes by this much re-fits with an animation.
bool OVCanvasResizeAnimatesFit(double oldWidth, double newWidth);

// A rectangle turned a quarter about its centre (width and height swap).
OVRect OVRectTurnedQuarter(const OVRect& r);

}  // namespace ov
