// Interface images by name: resources/Images/<name>.png at 1x and <name>@2x.png at 2x, drawn by our own
// generator (tools/images). Main thread only (pixmaps).
#pragma once
#include <QPixmap>
#include <QString>

namespace ov {

// The image for the given device pixel ratio (0: the application's); the 2x file where the ratio is above 1 and
// one exists. A null pixmap (logged once per name) when there is no such image.
QPixmap OVImageNamed(const QString& name, qreal devicePixelRatio = 0);
bool OVHasImageNamed(const QString& name);
// The folder the images are read from.
QString OVImagesDirectory();

}  // namespace ov
