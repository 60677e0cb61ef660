// Platform images of the engine as Qt images for drawing, printing and the thumbnail writer.
#pragma once
#include <QImage>

#include "engine/OVImage.h"
#include "imageio/OVCGImage.h"

namespace ov {

// An 8-bit RGB QImage of the picture. An 8-bit RGB image shares its pixels (the QImage keeps them alive);
// 16-bit and float images and those with an alpha or padding component are converted (alpha dropped, values
// clamped to 0..1). Null for images without pixels in memory or of another layout.
QImage OVQImageFromCGImage(const OVCGImageRef& image);
// The 8-bit picture of an engine image through its cached CGImage (the canvas's OVQImageFromImage converts the
// float pixels themselves).
QImage OVQImageFromCachedCGImage(const OVImageRef& image);

}  // namespace ov
