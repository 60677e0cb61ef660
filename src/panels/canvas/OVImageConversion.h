// Engine images as Qt images: the 8-bit values the engine's own platform image holds (each colour lane clamped
// to 0..1, times 255, truncated), laid out as opaque 32-bit pixels for drawing.
#pragma once
#include <QImage>

namespace ov {

class OVImage;

// A null image when the engine image has no pixels.
QImage OVQImageFromImage(const OVImage& image);

}  // namespace ov
