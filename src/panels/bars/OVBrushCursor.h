// The circular cursor of the mask brush: outer and inner rings for the brush's size, a yellow ring for how much
// of it is soft, and a plus (paint), a minus (erase) or adjust arrows in the middle. The canvas draws it over the
// image itself where it is larger than the windowing system's cursor limit.
#pragma once
#include <QCursor>
#include <QRectF>

namespace ov {

struct OVBrushCursorRings {
    QRectF outer, inner;  // stroked ovals, in the cursor image's points (origin bottom left)
    bool softnessRing = false;
    QRectF softness;  // the yellow ring's square when softnessRing
    bool centreMark = false;  // a mark or the arrows in the middle (D > 20)
};
// The rings of a brush of diameter D points and softness s percent.
OVBrushCursorRings OVBrushCursorRingsFor(double diameter, double softness);

// The brush cursor image of D x D points at the given pixel ratio (transparent where nothing is drawn).
QPixmap OVBrushCursorImage(double diameter, double softness, bool erase, bool showsAdjustArrows,
                           qreal devicePixelRatio);
// brushCursorWithDiameter:softness:erase:showsAdjustArrows: a new cursor with its hot spot at the centre.
QCursor brushCursorWithDiameter(double diameter, double softness, bool erase, bool showsAdjustArrows);

}  // namespace ov
