// crestel-canvas-host: the image area on its own, for checking it in a real window until the application shows
// it. It opens a photograph into a layer controller with the default layer, sets sliders given on the command line
// and shows the preview and compare controller in a window of its own.
//
//   crestel-canvas-host PHOTO [--set Identifier=value ...] [--size WxH]
//   crestel-canvas-host PHOTO [--set ...] --reference X Y W H OUTW OUTH OUT.png [--original]
//
// The second form renders, without any window, what the engine makes of the region (X, Y, W, H) of the photograph
// (image pixels, origin at the bottom left) at OUTW x OUTH pixels, processed or (--original) as the unprocessed
// source, and writes it as a PNG: the yardstick the end-to-end test holds the screen against.
//
// Keys in the window: 0, 1, 2 compare modes; + and - zoom steps; f fit; a actual size; n navigator; backslash
// held shows the before-image. With CRESTEL_TRACE set, "image-shown", and after each region preview that reaches
// the screen "preview-shown-N main=... compare=..." with each canvas's overlay frame on the screen (x, y, width,
// height in screen pixels), its visible region (image pixels) and the size of the preview image.
// The engine's headers come before Qt's (Qt's "emit" keyword breaks the thread library's headers).
#include "effects/OVEngineStart.h"
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "foundation/OVQueue.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "panels/canvas/OVImageConversion.h"
#include "panels/canvas/OVPreviewController.h"
#include "services/OVInterfaceStart.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVTrace.h"

using namespace ov;

namespace {

struct Options {
    std::string photo;
    std::vector<std::pair<std::string, double>> sets;
    int width = 1600, height = 1000;
    bool reference = false, original = false;
    OVRect region;
    OVSize outSize;
    std::string out;
};

int usage() {
    std::fprintf(stderr,
                 "usage: crestel-canvas-host PHOTO [--set Identifier=value ...] [--size WxH]\n"
                 "       crestel-canvas-host PHOTO [--set ...] --reference X Y W H OUTW OUTH OUT.png [--original]\n");
    return 2;
}

bool parseNumber(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end && *end == 0 && std::isfinite(*out);
}

bool parse(int argc, char** argv, Options* o) {
    if (argc < 2) return false;
    o->photo = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--set" && i + 1 < argc) {
            const std::string kv = argv[++i];
            const size_t eq = kv.find('=');
            double v = 0;
            if (eq == std::string::npos || !parseNumber(kv.c_str() + eq + 1, &v)) return false;
            o->sets.emplace_back(kv.substr(0, eq), v);
        } else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &o->width, &o->height) != 2 || o->width < 100 || o->height < 100 ||
                o->width > 10000 || o->height > 10000)
                return false;
        } else if (a == "--reference" && i + 7 < argc) {
            double v[6];
            for (double& x : v)
                if (!parseNumber(argv[++i], &x)) return false;
            o->region = OVRect(v[0], v[1], v[2], v[3]);
            o->outSize = OVSize{v[4], v[5]};
            if (o->region.isEmpty() || !(o->outSize.width >= 1) || !(o->outSize.height >= 1) ||
                o->outSize.width > 20000 || o->outSize.height > 20000)
                return false;
            o->out = argv[++i];
            o->reference = true;
        } else if (a == "--original") {
            o->original = true;
        } else {
            return false;
        }
    }
    return true;
}

OVParameterPtr findParameter(const OVLayerPtr& layer, const std::string& identifier) {
    for (const OVGroupPtr& group : layer->groups())
        for (const OVEffectPtr& effect : group->effects())
            for (const OVParameterPtr& p : effect->parameters())
                if (p->identifier() == identifier) return p;
    return nullptr;
}

// The controller with the photograph and the sliders set; none (with a message) on failure.
OVLayerControllerPtr openPhoto(const Options& o) {
    OVImageRef source = OVImage::imageWithURL(o.photo);
    if (!source || !source->data()) {
        std::fprintf(stderr, "crestel-canvas-host: cannot open %s\n", o.photo.c_str());
        return nullptr;
    }
    OVLayerControllerPtr controller = OVLayerController::create(nullptr);
    controller->setImage(source);
    const OVLayerPtr layer = controller->layers().front();
    for (const auto& [identifier, value] : o.sets) {
        OVParameterPtr p = findParameter(layer, identifier);
        if (!p) {
            std::fprintf(stderr, "crestel-canvas-host: no parameter with identifier %s\n", identifier.c_str());
            return nullptr;
        }
        p->setValue(float(value));
    }
    runSynchronouslyOnImageProcessingQueue([] {});
    OVMainQueue::runUntilIdle();
    return controller;
}

int writeReference(const Options& o) {
    OVMainQueue::setMainThreadToCurrent();
    OVLayerControllerPtr controller = openPhoto(o);
    if (!controller) return 1;
    OVImageRef result;
    if (o.original) {
        result = controller->image()->OVImageFromRect(o.region, o.outSize, true);
    } else {
        controller->setProcessRect(o.region, o.outSize);
        runSynchronouslyOnImageProcessingQueue([&] { controller->getOutputImage(&result, nullptr); });
    }
    if (!result) {
        std::fprintf(stderr, "crestel-canvas-host: the engine rendered nothing for the region\n");
        return 1;
    }
    const QImage image = OVQImageFromImage(*result);
    if (image.isNull() || !image.save(QString::fromStdString(o.out), "PNG")) {
        std::fprintf(stderr, "crestel-canvas-host: cannot write %s\n", o.out.c_str());
        return 1;
    }
    return 0;
}

// The window: a dark body behind the image area, and the host's keys.
class HostWindow : public QWidget {
public:
    explicit HostWindow(OVPreviewController* preview) : preview_(preview) {
        setWindowTitle("Crestel canvas host");
        preview_->view()->setParent(this);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ovColorWithRed(24, 24, 25)); }
    void resizeEvent(QResizeEvent*) override { preview_->view()->setGeometry(rect()); }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->isAutoRepeat()) return;
        const QString t = e->text();
        if (t == "0" || t == "1" || t == "2") preview_->setMode(OVCompareMode(t.toInt()));
        else if (t == "+" || t == "=") preview_->zoomIn();
        else if (t == "-") preview_->zoomOut();
        else if (t == "f") preview_->fitToScreen();
        else if (t == "a") preview_->actualSize();
        else if (t == "n") preview_->toggleZoomPreviewEnabled(!preview_->zoomPreviewVisible());
        else if (t == "\\") preview_->setQuickPreviewEnabled(true);
        else QWidget::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (!e->isAutoRepeat() && e->text() == "\\") preview_->setQuickPreviewEnabled(false);
    }

private:
    OVPreviewController* preview_;
};

// "x,y,w,h:rx,ry,rw,rh:pw,ph" of a canvas: the overlay frame on the screen, the visible region and the preview's
// pixel size.
std::string describe(OVImageView* v) {
    const OVRect o = v->frameForOverlayer();
    const QRectF local = v->paintTransform().mapRect(v->paintRect(o));
    const QPoint g = v->mapToGlobal(QPoint(0, 0));
    const qreal dpr = v->devicePixelRatioF();
    const OVRect r = v->visibleRegion();
    const OVImageRef p = v->previewImage();
    char text[256];
    std::snprintf(text, sizeof text, "%.0f,%.0f,%.0f,%.0f:%.4f,%.4f,%.4f,%.4f:%llu,%llu", (g.x() + local.x()) * dpr,
                  (g.y() + local.y()) * dpr, local.width() * dpr, local.height() * dpr, r.minX(), r.minY(), r.width(),
                  r.height(), p ? (unsigned long long)p->imageWidth() : 0ull,
                  p ? (unsigned long long)p->imageHeight() : 0ull);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    OVStartEngine();
    Options o;
    if (!parse(argc, argv, &o)) return usage();
    if (o.reference) return writeReference(o);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Crestel DW");
    QApplication::setOrganizationName("Orvane Software");
    OVStartInterface(app);
    OVLayerControllerPtr controller = openPhoto(o);
    if (!controller) return 1;

    OVPreviewController preview;
    HostWindow window(&preview);
    window.resize(o.width, o.height);
    int shown = 0;
    bool announce = false;
    QObject::connect(preview.mainImageView(), &OVImageView::previewAccepted, [&] { announce = true; });
    QObject::connect(preview.mainImageView(), &OVImageView::didPaint, [&] {
        if (!announce) return;
        announce = false;
        // The picture is on the screen once the window system has it: trace in the next turn of the loop.
        QTimer::singleShot(0, [&, n = ++shown] {
            const std::string line = "preview-shown-" + std::to_string(n) +
                                     " main=" + describe(preview.mainImageView()) +
                                     " compare=" + describe(preview.compareImageView());
            OVTrace(line.c_str());
        });
    });
    window.show();
    preview.setLayerController(controller);
    controller->setNeedsDisplay();
    QTimer::singleShot(0, [] { OVTrace("image-shown"); });
    return app.exec();
}
