// The plain picture view of the editing window.
#include "shell/OVPicturePreview.h"

#include <QPainter>
#include <QResizeEvent>

#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "imageio/OVExifOrientation.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVTrace.h"
#include "shell/OVCGImageConversion.h"

namespace ov {

namespace {
// Shows the layer controller's picture, rendered to the view's size and turned to its orientation.
// A new controller, or a notification from it, asks for a render at once, while a resize waits for
// the timer. requestRender sets the output size and receives the result in a callback, which
// stores it in picture_ and repaints. picture_ stays in the image's own axes; paintEvent does the
// turning.
constexpr int kResizeDelayMs = 200;  // a new picture 0.2 s after the last size change
constexpr int kMargin = 12;  // points of background around the picture
}  // namespace

OVPicturePreview::OVPicturePreview(QWidget* parent) : QWidget(parent) {
    setObjectName("OVPicturePreview");
    // Qt no longer clears the background, so paintEvent has to cover the whole view before
    // anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
    pattern_ = OVImageNamed("back_dark_grey");
    resizeTimer_.setSingleShot(true);
    resizeTimer_.setInterval(kResizeDelayMs);
    connect(&resizeTimer_, &QTimer::timeout, this, &OVPicturePreview::requestRender);
}

OVPicturePreview::~OVPicturePreview() = default;

void OVPicturePreview::setLayerController(std::shared_ptr<OVLayerController> controller) {
    if (controller == controller_) return;
    // The old controller's notifications are dropped first, so that it can no longer trigger a
    // render of the new one.
    observations_.clear();
    controller_ = std::move(controller);
    picture_ = QImage();
    update();
    observe();
    if (controller_ && controller_->image()) requestRender();
}

void OVPicturePreview::observe() {
    if (!controller_) return;
    for (const char* name : {OVLayerControllerNewImageIsSetNotification, OVLayerControllerDidChangeStateNotification,
                             OVLayerControllerDidChangeOrientationNotification})
        observations_.observe(name, controller_.get(), this, &OVPicturePreview::requestRender);
}

// The output size is in the image's own axes, so a quarter turn swaps the view's sides: 800 by 600
// at 90 or 270 degrees gives 600 by 800, while 0 and 180 keep it.
QSize OVPicturePreview::fitSizeForView(QSize viewPixels, int32_t orientation) {
    return OVOrientationTransformForEXIF(orientation).clockwiseDegrees % 180 ? viewPixels.transposed() : viewPixels;
}

void OVPicturePreview::requestRender() {
    if (!controller_) return;
    OVImageRef source = controller_->image();
    if (!source) return;
    const qreal ratio = devicePixelRatioF();
    // Device pixels inside the margins: a view 824 wide at ratio 2 gives (824 - 24) * 2 = 1600.
    const QSize view((width() - 2 * kMargin) * ratio, (height() - 2 * kMargin) * ratio);
    if (view.width() < 8 || view.height() < 8) return;
    const QSize fit = fitSizeForView(view, controller_->orientation());
    const OVRect whole(0, 0, double(source->imageWidth()), double(source->imageHeight()));
    controller_->setProcessRect(whole, OVSize{double(fit.width()), double(fit.height())});
    // Raised before the request, so an answer that arrives during the call already matches.
    const uint64_t serial = ++requestSerial_;
    QPointer<OVPicturePreview> self(this);
    controller_->getOutputImages([self, serial](OVImageRef image, OVImageRef) {
        // Only the answer to the newest request is shown.
        if (!self || serial != self->requestSerial_ || !image) return;
        self->picture_ = OVQImageFromCachedCGImage(image);
        ++self->rendered_;
        self->update();
        emit self->pictureChanged();
    });
}

void OVPicturePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Starting a running timer begins its wait again, so a drag of the window's edge leads to one
    // render after it stops.
    if (controller_ && controller_->image()) resizeTimer_.start();
}

void OVPicturePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!pattern_.isNull()) p.drawTiledPixmap(rect(), pattern_);
    else p.fillRect(rect(), OVInterfaceColor(OVColorRole::WindowBackground));
    if (picture_.isNull()) return;
    const OVOrientationTransform shownAs = OVOrientationTransformForEXIF(controller_ ? controller_->orientation() : 1);
    const int turns = shownAs.clockwiseDegrees / 90;
    const qreal ratio = devicePixelRatioF();
    QSizeF shown = QSizeF(picture_.size()) / ratio;
    if (turns % 2) shown.transpose();
    const QRectF area = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // Only shrinks. Until the new render arrives, an old picture too large for the view is fitted
    // in, and a smaller one keeps its size.
    if (shown.width() > area.width() || shown.height() > area.height()) shown.scale(area.size(), Qt::KeepAspectRatio);
    const QPointF centre = area.center();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The painter applies the last call first: the picture, centred on the origin, is mirrored,
    // turned and then moved to the middle.
    p.translate(centre);
    p.rotate(shownAs.clockwiseDegrees);
    if (shownAs.mirrored) p.scale(-1, 1);  // mirrored first, then turned
    // The painter is already turned, so the rectangle goes back to the picture's own axes: one
    // shown as 600 by 800 is drawn as 800 by 600.
    const QSizeF drawn = turns % 2 ? shown.transposed() : shown;
    p.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), picture_);
    if (!tracedFirstPicture_) {
        tracedFirstPicture_ = true;
        OVTrace("first-picture");
    }
}

}  // namespace ov
