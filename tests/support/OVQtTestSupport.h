// Helpers for interface tests on Qt's offscreen platform: waiting on the event loop, rendering widgets to
// images, and where test screenshots go.
#pragma once
#include <QImage>
#include <QString>
#include <chrono>
#include <functional>

class QWidget;

namespace ovtest {

// Runs the Qt event loop (and with it the main queue) until pred() is true or the timeout passes; returns pred().
bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Runs the event loop for about the given time.
void spin(std::chrono::milliseconds duration);
// The widget drawn into an image at the given device pixel ratio.
QImage grabWidget(QWidget& widget, qreal devicePixelRatio = 1.0);
// Writes the image under the build's screenshot folder (made when missing) and returns the path.
QString saveShot(const QImage& image, const QString& fileName);
// The photographs shipped for tests and samples.
QString testDataPath(const QString& name);
QString samplePath(const QString& name);

}  // namespace ovtest
