// Loading and caching interface images by name.
#include "services/OVImages.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QSet>

#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"

namespace ov {

// Loads interface PNGs from the resources folder and keeps each loaded pixmap in a cache that is
// never emptied.
QString OVImagesDirectory() { return QString::fromStdString((OVPaths::resourcesDirectory() / "Images").string()); }

bool OVHasImageNamed(const QString& name) { return QFile::exists(OVImagesDirectory() + "/" + name + ".png"); }

QPixmap OVImageNamed(const QString& name, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> cache;
    static QSet<QString> reportedMissing;
    if (devicePixelRatio <= 0) devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    const bool wantDouble = devicePixelRatio > 1.0;
    // Ratios above 1 share one entry: 1.5 and 2 both use "name@2x". When only the 1x file exists,
    // it is cached under that key too.
    const QString key = name + (wantDouble ? "@2x" : "");
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;

    const QString base = OVImagesDirectory() + "/" + name;
    QPixmap pixmap;
    if (wantDouble && pixmap.load(base + "@2x.png")) {
        // A 40-pixel-wide 2x file then lays out 20 units wide.
        pixmap.setDevicePixelRatio(2.0);
    } else if (pixmap.load(base + ".png")) {
        pixmap.setDevicePixelRatio(1.0);
    } else {
        if (!reportedMissing.contains(name)) {
            reportedMissing.insert(name);
            OVLog("Interface image \"%s\" is missing", name.toUtf8().constData());
        }
        // The failure is not cached, so a later call tries the disk again.
        return QPixmap();
    }
    cache.insert(key, pixmap);
    return pixmap;
}

}  // namespace ov
