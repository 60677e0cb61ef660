// Event-loop waits, widget grabs and screenshot paths for the interface tests.
#include "support/OVQtTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>
#include <QWidget>

namespace ovtest {

// Both waits poll: they let Qt handle events for a few milliseconds, sleep for one and look at the
// clock again, so timers and queued calls run on the calling thread meanwhile. Widgets are drawn
// straight into an image without a screen, and file paths are joined to folders fixed when the
// tests are built.
bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // Asks once more at the deadline, so a condition met at that moment still counts.
        if (timer.elapsed() >= timeout.count()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

QImage grabWidget(QWidget& widget, qreal devicePixelRatio) {
    // The image has real pixels: 100 x 50 at ratio 2 gives 200 x 100.
    QImage image(widget.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget.render(&painter);
    painter.end();
    return image;
}

QString saveShot(const QImage& image, const QString& fileName) {
    QDir dir(QString::fromUtf8(CRESTEL_SHOTS_DIR));
    dir.mkpath(".");
    const QString path = dir.filePath(fileName);
    image.save(path);
    return path;
}

QString testDataPath(const QString& name) { return QString::fromUtf8(CRESTEL_TESTDATA_DIR) + "/" + name; }
QString samplePath(const QString& name) { return QString::fromUtf8(CRESTEL_SAMPLES_DIR) + "/" + name; }

}  // namespace ovtest
