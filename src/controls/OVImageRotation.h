// Images turned about their centre by any angle; quarter turns move pixels exactly.
#pragma once
#include <QImage>
#include <QPixmap>

namespace ov {

// The image turned counter-clockwise by `degrees` about its centre. The angle is taken modulo 360 with its
// sign; 0 gives the image itself (the same shared pixels). For ±90 and ±270 the canvas is the original with
// width and height swapped, for ±180 the original size, and for any other angle a square of side
// max(width, height) + 20 points; the image is drawn centred, replacing what is under it.
QImage imageRotated(const QImage& image, float degrees);
QPixmap imageRotated(const QPixmap& image, float degrees);

}  // namespace ov
