// The preview and compare controller.
// The engine's headers come before Qt's: Qt's "emit" keyword would break the thread library's headers.
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"

#include "panels/canvas/OVPreviewController.h"

#include <QLabel>
#include <QResizeEvent>
#include <QTimer>
#include <cmath>

#include "foundation/OVLocalization.h"
#include "foundation/OVUserDefaults.h"
#include "panels/canvas/OVImageConversion.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

// In seconds; setMode fades both canvases in over this time.
constexpr double kCompareTransitionSeconds = 0.3;

// The controller's view: it reports its own resizing, as the frame observation does.
class OVPreviewContainerView : public QWidget {
public:
    using QWidget::QWidget;
    // Takes the old size, then the new one. It stays empty until loadView has built all the
    // children, because the handler works on them without checking.
    std::function<void(OVSize, OVSize)> frameChanged;

protected:
    // For the first resize of a widget Qt can pass an old size of -1 by -1, so the receiver has to
    // test the old size before it computes with it.
    void resizeEvent(QResizeEvent* event) override {
        if (frameChanged)
            frameChanged(OVSize{double(event->oldSize().width()), double(event->oldSize().height())},
                         OVSize{double(event->size().width()), double(event->size().height())});
    }
};

// A plain filled view (the separator and the caption plates).
QWidget* makeFill(QWidget* parent, const QColor& colour) {
    // The parent owns the returned widget, so no caller deletes it. The colour goes into the
    // palette's Window role, which is what autoFillBackground paints.
    auto* w = new QWidget(parent);
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    return w;
}

QWidget* makePlate(QWidget* parent, const char* text) {
    QWidget* plate = makeFill(parent, OVInterfaceColor(OVColorRole::LabelPlate));
    plate->resize(int(kOVCaptionPlateWidth), int(kOVCaptionPlateHeight));
    auto* label = new QLabel(QString::fromStdString(OVSLocalization::localizedStringForKey(text, text)), plate);
    label->setFont(OVInterfaceFont(16));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    label->setAlignment(Qt::AlignCenter);
    // The label must take the size of its text in the font set above before the centring below
    // measures it.
    label->adjustSize();
    // Centred in the plate (y up): x = floor((80 - w) / 2), y = floor((20 - h) / 2).
    const int x = int(std::floor((kOVCaptionPlateWidth - label->width()) / 2));
    // This y counts up from the plate's bottom edge while move() wants the distance from the top,
    // hence the flip in the next statement. With a plate 20 high and a label 15 high, y is
    // floor(2.5) = 2 and the label's top lands at 20 - 2 - 15 = 3, so the odd pixel falls above
    // the text.
    const int y = int(std::floor((kOVCaptionPlateHeight - label->height()) / 2));
    label->move(x, int(kOVCaptionPlateHeight) - y - label->height());
    return plate;
}

}  // namespace

// Builds no widgets. They are made on the first call of view(), which is why methods that touch
// the canvases and may run early call view() first.
OVPreviewController::OVPreviewController(QObject* parent) : QObject(parent) {}

OVPreviewController::~OVPreviewController() {
    // No tile-drawing thread may call this controller once it is gone.
    if (mainImageView_) mainImageView_->setDelegate(nullptr);
    if (compareImageView_) compareImageView_->setDelegate(nullptr);
    if (zoomViewController_) zoomViewController_->setDelegate(nullptr);
    // A view that sits in a parent widget is deleted by that parent; only one without a parent is
    // deleted here. The pointer turns null when the widget has already been destroyed, which
    // prevents a second delete.
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* OVPreviewController::view() {
    if (!view_) loadView();
    return view_;
}

// Builds the whole widget tree once, in single mode. The order matters: canvases, separator and
// plates must all exist before validateViews and layoutViews run, since those use them unchecked.
void OVPreviewController::loadView() {
    if (view_) return;
    auto* container = new OVPreviewContainerView();
    container->resize(100, 100);
    // Set before the children are made, because layoutViews at the end of this method reads the
    // area's size from it.
    view_ = container;
    // Gives lastCompareMode_ a value before any compare mode has been used; setMode overwrites it
    // only when leaving a mode other than single.
    lastCompareMode_ = OVCompareModeSideBySide;
    mode_ = OVCompareModeSingle;
    // The main canvas is created first, so the compare canvas, a later sibling, starts above it in
    // Qt's stacking order.
    for (QPointer<OVImageView>* canvas : {&mainImageView_, &compareImageView_}) {
        auto* v = new OVImageView(container);
        v->setFrame(OVRect(0, 0, 100, 100));
        v->setDelegate(this);
        *canvas = v;
    }
    mainImageView_->setSyncView(compareImageView_);
    sepparatorView_ = makeFill(container, OVInterfaceColor(OVColorRole::CompareSeparator));
    OVSetWidgetFrame(sepparatorView_, OVRect(0, 0, 100, 100));
    sepparatorView_->hide();
    beforeLabel_ = makePlate(container, "Before");
    afterLabel_ = makePlate(container, "After");
    beforeLabel_->hide();
    afterLabel_->hide();
    validateViews();
    layoutViews();
    // Installed last: the handler lays out the canvases, the separator and the plates, so a resize
    // reported earlier would reach null pointers.
    container->frameChanged = [this](OVSize oldSize, OVSize newSize) { viewFrameDidChange(oldSize, newSize); };
}

// ---------------------------------------------------------------------------------------------------------------
// The engine

std::shared_ptr<OVPreviewEngine> OVPreviewController::previewEngine() const {
    // The lock covers only the copying of the pointer. The returned copy keeps the engine alive
    // for the caller even if setPreviewEngine swaps it meanwhile, which is what lets the tile
    // threads work without holding the lock.
    std::lock_guard<std::mutex> lock(engineMutex_);
    return engine_;
}

std::shared_ptr<OVLayerController> OVPreviewController::layerController() const {
    const auto e = previewEngine();
    return e ? e->layerController() : nullptr;
}

// Compares layer controllers rather than engines, so handing over the current one again keeps the
// observers and request numbers. Passing null when there is no engine does nothing either.
void OVPreviewController::setLayerController(const std::shared_ptr<OVLayerController>& controller) {
    if (controller && controller == layerController()) return;
    if (!controller && !previewEngine()) return;
    setPreviewEngine(OVPreviewEngineForLayerController(controller));
}

// Swaps the engine and then brings all that depended on the old one into line: request
// bookkeeping, observers, navigator and canvases. The view is loaded first because
// configureCanvases uses the canvases unchecked.
void OVPreviewController::setPreviewEngine(const std::shared_ptr<OVPreviewEngine>& engine) {
    if (engine == previewEngine()) return;
    view();
    {
        // The inner block releases the lock right after the assignment. configureCanvases calls
        // previewEngine(), which takes the same non-recursive mutex, so holding it any longer
        // would deadlock.
        std::lock_guard<std::mutex> lock(engineMutex_);
        engine_ = engine;
    }
    requests_.reset();
    observe(engine);
    if (zoomViewController_) zoomViewController_->clear();
    configureCanvases();
}

void OVPreviewController::observe(const std::shared_ptr<OVPreviewEngine>& engine) {
    // The old observers go first, so notifications of the former engine no longer arrive here; a
    // null engine leaves nothing observed.
    observations_.clear();
    if (!engine) return;
    // Each observer is tied to this sender, which keeps notifications posted by other layer
    // controllers out.
    const OVObject* sender = engine->notificationSender();
    observations_.observe(OVLayerControllerNewImageIsSetNotification, sender, this, &OVPreviewController::newImage);
    observations_.observe(OVLayerControllerDidChangeStateNotification, sender, this,
                          &OVPreviewController::stateChanged);
    observations_.observe(OVLayerControllerDidGenerateImagesNotification, sender, this,
                          &OVPreviewController::thumbChanged);
    observations_.observe(OVLayerControllerDidChangeOrientationNotification, sender, this,
                          &OVPreviewController::orientationChanged);
}

// Brings both canvases in line with the engine's current image, or empties them if there is no
// engine or no image. It runs on every engine change and on every new image.
void OVPreviewController::configureCanvases() {
    const auto engine = previewEngine();
    const OVImageRef image = engine ? engine->image() : nullptr;
    if (image) {
        compareImageView_->configureForImage(image, false);
        mainImageView_->setSyncView(compareImageView_);
        mainImageView_->configureForImage(image, true);
        // The navigator's limits and zoom follow the configured picture (also when the controller came with its
        // image already set).
        zoomViewController()->setMinScale(mainImageView_->minScale(), mainImageView_->maxScale(),
                                          mainImageView_->currentScale());
    } else {
        // Nothing to show: the canvases let go of the old picture and its tiles.
        mainImageView_->releaseImage();
        compareImageView_->releaseImage();
    }
    mainImageView_->setHidden(!image);
    // The compare canvas needs both an image and a place in the view. In single mode validateViews
    // has taken it out, and a new image must not bring it back.
    compareImageView_->setHidden(!image || !compareImageView_->hasSuperview());
}

void OVPreviewController::newImage() {
    const auto engine = previewEngine();
    const OVImageRef image = engine ? engine->image() : nullptr;
    configureCanvases();
    // orientationChanged below synchronizes at once; this does it again 100 ms later. With the
    // controller as context object, Qt drops the call if the controller is destroyed before then.
    QTimer::singleShot(100, this, [this] { compareImageView_->synchronizeWithImageView(mainImageView_); });
    // Without an image configureCanvases has already emptied the canvases, so there is no output
    // to ask for.
    if (!image) return;
    stateChanged();
    orientationChanged();
}

// Asks the engine for a fresh output image and shows it on the main canvas, provided requests_
// still wants that answer when it arrives.
void OVPreviewController::stateChanged() {
    const auto engine = previewEngine();
    if (!engine) return;
    // The number identifies this request when its answer comes back, since others may have been
    // issued in between.
    const uint64_t n = requests_.issueStateRequest();
    QPointer<OVPreviewController> self(this);
    engine->getOutputImages([self, n, engine](OVImageRef image, OVImageRef) {
        // The answer may come after the controller has gone or has moved on to another engine; in
        // both cases the image no longer belongs on this canvas.
        if (!self || self->previewEngine() != engine) return;
        // Reported before the image is tested, so an answer without an image still counts as
        // arrived.
        const bool show = self->requests_.answerArrived(n, false);
        if (image && show) self->mainImageView_->setPreviewImage(image);
    });
}

// Passes the new thumbnail to the navigator together with the full image's size.
void OVPreviewController::thumbChanged(const OVNotification& notification) {
    const auto engine = previewEngine();
    if (!engine) return;
    OVImageRef thumbnail;
    if (const auto* object =
            OVUserInfoGet<std::shared_ptr<OVObject>>(notification.userInfo, OVLayerControllerThumbnailKey))
        thumbnail = std::dynamic_pointer_cast<OVImage>(*object);
    const OVImageRef image = engine->image();
    // Thumbnail and image must be both present or both absent. If only one is there, the
    // notification does not match the current picture and the navigator keeps what it has. If both
    // are absent, the call below passes an empty image and size.
    if (bool(thumbnail) != bool(image)) return;
    OVSize size;
    if (image) size = OVSize{double(image->imageWidth()), double(image->imageHeight())};
    zoomViewController()->setPreviewImage(thumbnail ? OVQImageFromImage(*thumbnail) : QImage(), size);
}

// The order counts: layoutViews reads the main canvas's rotation, so the new orientation is set
// before it, and the compare canvas is synchronized only once both frames are final. Without an
// engine, orientation 1 is used.
void OVPreviewController::orientationChanged() {
    const auto engine = previewEngine();
    const int32_t o = engine ? engine->orientation() : 1;
    mainImageView_->setFrameOrientation(o);
    compareImageView_->setFrameOrientation(o);
    zoomViewController()->setOrientation(o);
    layoutViews();
    compareImageView_->synchronizeWithImageView(mainImageView_);
}

// ---------------------------------------------------------------------------------------------------------------
// Compare modes and layout

void OVPreviewController::setMode(OVCompareMode mode) {
    view();
    // Remembers the compare mode being left. Going from side by side to single stores side by
    // side; going from single to any mode leaves the stored value alone.
    if (mode_ != OVCompareModeSingle) lastCompareMode_ = mode_;
    mode_ = mode;
    validateViews();
    layoutViews();
    // In single mode the compare canvas is out of the view, so there is nothing to bring into
    // step.
    if (mode != OVCompareModeSingle) compareImageView_->synchronizeWithImageView(mainImageView_);
    mainImageView_->fadeIn(kCompareTransitionSeconds);
    compareImageView_->fadeIn(kCompareTransitionSeconds);
}

// Puts the compare canvas into the view or takes it out, as mode_ demands. Switching between two
// compare modes changes nothing here, because the canvas is already in place.
void OVPreviewController::validateViews() {
    if (mode_ == OVCompareModeSingle) {
        compareImageView_->setInSuperview(false);
    } else if (!compareImageView_->hasSuperview()) {
        compareImageView_->setInSuperview(true);
        // Having a place in the view is not enough to be shown: without an image the canvas stays
        // hidden, the same rule as in configureCanvases.
        compareImageView_->setHidden(!previewEngine() || !previewEngine()->image());
        if (zoomViewController_ && zoomViewController_->isViewLoaded() && zoomPreviewVisible_)
            zoomViewController_->view()->raise();
    }
}

// Places everything for the current mode and view size. It can be called repeatedly, since the
// frames are computed afresh from the view's size and the main canvas's rotation.
void OVPreviewController::layoutViews() {
    const QWidget* v = view_;
    const OVRect b(0, 0, v->width(), v->height());
    // The rotation is taken off both canvases before their frames are set and put back afterwards,
    // so the frames apply to unrotated widgets. The layout function still receives the angle. The
    // compare canvas ends up with the main canvas's angle, whatever it had before.
    const double r = mainImageView_->frameCenterRotation();
    mainImageView_->setFrameCenterRotation(0);
    compareImageView_->setFrameCenterRotation(0);
    const OVCompareLayout l = OVPreviewCompareLayout(mode_, b, r);
    if (l.separatorShown) {
        OVSetWidgetFrame(sepparatorView_, l.separator);
        sepparatorView_->show();
    } else {
        sepparatorView_->hide();
    }
    if (l.platesShown) {
        OVSetWidgetFrame(beforeLabel_, l.beforePlate);
        OVSetWidgetFrame(afterLabel_, l.afterPlate);
        beforeLabel_->show();
        afterLabel_->show();
    } else {
        beforeLabel_->hide();
        afterLabel_->hide();
    }
    mainImageView_->setFrame(l.mainFrame);
    compareImageView_->setFrame(l.compareFrame);
    mainImageView_->setFrameCenterRotation(r);
    compareImageView_->setFrameCenterRotation(r);
    // The plates lie over the canvases, the navigator over everything.
    beforeLabel_->raise();
    afterLabel_->raise();
    if (mode_ != OVCompareModeSingle && zoomViewController_ && zoomViewController_->isViewLoaded() &&
        zoomPreviewVisible_)
        zoomViewController_->view()->raise();
    // Comes last because the gradient overlay takes its size, rotation and mirroring from the main
    // canvas, which has only now reached its final frame.
    layoutGradientView();
}

// Centres the gradient overlay in the view, with the size of the main canvas's overlay frame. A
// hidden overlay is skipped, so it must be shown before this is called.
void OVPreviewController::layoutGradientView() {
    if (!gradientControlView_ || gradientControlView_->isHidden()) return;
    gradientControlView_->setFrameCenterRotation(0);
    const OVSize s = mainImageView_->frameForOverlayer().size;
    // Rounded to whole pixels: a view 801 wide and an overlay 400 wide give 200.5, which becomes
    // 201.
    gradientControlView_->setFrame(OVRect(std::round((view_->width() - s.width) / 2),
                                          std::round((view_->height() - s.height) / 2), s.width, s.height));
    gradientControlView_->setFrameCenterRotation(mainImageView_->frameCenterRotation());
    gradientControlView_->setFrameMirrored(mainImageView_->frameMirrored());
    gradientControlView_->raise();
}

// Runs on every resize of the container. The canvases are laid out first, then the navigator is
// moved to suit the new area.
void OVPreviewController::viewFrameDidChange(OVSize oldSize, OVSize newSize) {
    compareImageView_->synchronizeWithImageView(mainImageView_);
    if (gradientControlView_ && !gradientControlView_->isHidden())
        gradientControlView_->setFrame(mainImageView_->frameForOverlayer());
    layoutViews();
    if (zoomViewController_ && zoomViewController_->isViewLoaded() && zoomPreviewVisible_ && oldSize.width > 0 &&
        oldSize.height > 0 && newSize.width > 0 && newSize.height > 0) {
        // The navigator's place is still the one it had in the old area: read it against the old height (its
        // frame is y-up, counted from the area's bottom edge, which has just moved).
        const OVRect f = OVWidgetFrame(zoomViewController_->view(), oldSize.height);
        // Suppose the navigator is 100 high and 10 below the top of an area that was 400 high: its
        // y-up origin is 400 - 10 - 100 = 290. Read against a new height of 500 it would come out
        // as 390, and the move would start from a place it never had.
        const OVPoint o = OVNavigatorOriginAfterResize(f, oldSize, newSize);
        placeNavigator(OVRect(o.x, o.y, f.width(), f.height()));
    } else if (zoomViewController_ && zoomViewController_->isViewLoaded() && zoomPreviewVisible_) {
        // With an empty or invalid old or new area there is no earlier place to carry over, so the
        // navigator is set to the frame it has now.
        placeNavigator(navigatorFrame());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Commands

void OVPreviewController::setActionState(OVActionState s) {
    // Switches the main canvas between navigating, drawing and the gradient overlay. Draw and
    // erase set the canvas up identically; only the recorded state tells them apart.
    view();
    switch (s) {
        case OVActionStateMove:
            mainImageView_->setMode(OVImageViewModeNavigate);
            if (gradientControlView_) gradientControlView_->hide();
            // Undoes the gradient state, which turns navigation off.
            mainImageView_->setNavigationEnabled(true);
            break;
        case OVActionStateDraw:
        case OVActionStateErase:
            if (gradientControlView_) gradientControlView_->hide();
            mainImageView_->setMode(OVImageViewModeDraw);
            mainImageView_->setNavigationEnabled(true);
            break;
        case OVActionStateGradient: {
            // The overlay works on the main canvas alone. Leaving compare mode changes that
            // canvas's frame, so it has to happen before the picture is fitted to it.
            if (mode_ != OVCompareModeSingle) setMode(OVCompareModeSingle);
            mainImageView_->fitToScreenAnimated(false);
            mainImageView_->setMode(OVImageViewModeNavigate);
            mainImageView_->setNavigationEnabled(false);
            OVGradientControlView* g = gradientControlView();
            // Shown before the layout call, because layoutGradientView returns at once for a
            // hidden overlay.
            g->show();
            g->raise();
            layoutGradientView();
            // Reports the overlay's current values straight away, without waiting for the user to
            // move it.
            g->sendCallback();
            break;
        }
        default:
            break;
    }
    // Recorded last, so a callback triggered by the calls above still finds the former state.
    // States without a case of their own are recorded too, with the canvas left as it was.
    actionState_ = s;
}

void OVPreviewController::setZoom(int64_t percent) {
    view();
    // Percent to factor: 150 becomes 1.5. imageViewDidUpdateRegion converts the other way for
    // zoomCallback_.
    mainImageView_->setScale(double(percent) / 100.0, false);
}

// This and the next three commands do nothing in the gradient state: the picture was fitted when
// that state began and the overlay was laid out over it, so a new scale would part the two.
void OVPreviewController::zoomIn() {
    if (actionState_ != OVActionStateGradient) mainImageView_->zoomIn();
}

void OVPreviewController::zoomOut() {
    if (actionState_ != OVActionStateGradient) mainImageView_->zoomOut();
}

void OVPreviewController::actualSize() {
    if (actionState_ != OVActionStateGradient) mainImageView_->actualSize();
}

void OVPreviewController::fitToScreen() {
    if (actionState_ != OVActionStateGradient) mainImageView_->fitToScreenAnimated(true);
}

void OVPreviewController::pickCenter(const OVContextInfo& context) {
    view();
    mainImageView_->prepareForActionClickWithCursor(QCursor(Qt::CrossCursor), context);
}

void OVPreviewController::setQuickPreviewEnabled(bool enabled) {
    view();
    mainImageView_->setCompareVisible(enabled);
}

// True for the hand mode only. OVActionStateMove puts the canvas into navigate mode, so it does
// not make this true.
bool OVPreviewController::isMoveModeEnabled() const {
    return mainImageView_ && mainImageView_->mode() == OVImageViewModeHand;
}

bool OVPreviewController::dragging() const { return mainImageView_ && mainImageView_->dragging(); }

void OVPreviewController::setMoveModeEnabled(bool enabled) {
    view();
    // Switching off always leads to navigate mode; the mode in use before is not restored.
    mainImageView_->setMode(enabled ? OVImageViewModeHand : OVImageViewModeNavigate);
}

// Creates the navigator's controller on first use, as a child of this object. Code that must not
// create it tests zoomViewController_ directly.
OVZoomViewController* OVPreviewController::zoomViewController() {
    if (!zoomViewController_) {
        zoomViewController_ = new OVZoomViewController(this);
        zoomViewController_->setDelegate(this);
    }
    return zoomViewController_;
}

OVRect OVPreviewController::navigatorFrame() const {
    return zoomViewController_ && zoomViewController_->isViewLoaded() ? OVWidgetFrame(zoomViewController_->view())
                                                                      : OVRect();
}

// The navigator must exist by now; viewFrameDidChange checks that before both of its calls.
void OVPreviewController::placeNavigator(const OVRect& frame) { OVSetWidgetFrame(zoomViewController_->view(), frame); }

// Shows or hides the navigator and keeps its place in the user defaults between the two.
void OVPreviewController::toggleZoomPreviewEnabled(bool visible) {
    view();
    zoomPreviewVisible_ = visible;
    QWidget* navigator = zoomViewController()->view();
    const OVRect b(0, 0, view_->width(), view_->height());
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    if (!visible) {
        const OVRect f = navigator->parentWidget() == view_ ? OVWidgetFrame(navigator) : OVRect();
        // An empty area has no relative position to remember; the stored one stays.
        if (navigator->parentWidget() == view_ && !navigator->isHidden())
            if (const auto p = OVNavigatorStoredOrigin(b, f.origin)) {
                defaults.setString(OVStringFromPoint(*p), OVZoomPreviewPositionKey);
                defaults.synchronize();
            }
        navigator->hide();
        return;
    }
    // Qt hides a widget when its parent changes, so the show() below is needed even for a
    // navigator that was visible elsewhere.
    if (navigator->parentWidget() != view_) navigator->setParent(view_);
    const OVSize size{double(navigator->width()), double(navigator->height())};
    std::optional<OVPoint> stored;
    // Without a stored entry the optional stays empty, and OVNavigatorOriginWhenShown has to
    // choose a place without one.
    if (const auto text = defaults.objectForKey(OVZoomPreviewPositionKey))
        stored = OVPointFromString(defaults.stringForKey(OVZoomPreviewPositionKey));
    const OVPoint o = OVNavigatorOriginWhenShown(b, size, stored);
    OVSetWidgetFrame(navigator, OVRect(o.x, o.y, size.width, size.height));
    navigator->show();
    navigator->raise();
}

// Creates the overlay on first use. It starts hidden, so layoutGradientView ignores it until the
// gradient state shows it.
OVGradientControlView* OVPreviewController::gradientControlView() {
    view();
    if (!gradientControlView_) {
        gradientControlView_ = new OVGradientControlView(view_);
        gradientControlView_->setFrame(OVRect(0, 0, 100, 100));
        gradientControlView_->hide();
    }
    return gradientControlView_;
}

void OVPreviewController::setGradientCallback(OVGradientControlView::Callback callback) {
    gradientControlView()->setCallback(std::move(callback));
}

// Being const, this getter does not create the overlay; before it exists the result is an empty
// callback, just as the tilt getter returns 0.
OVGradientControlView::Callback OVPreviewController::gradientCallback() const {
    return gradientControlView_ ? gradientControlView_->callback() : OVGradientControlView::Callback();
}

void OVPreviewController::resetGradientView() { gradientControlView()->reset(); }

void OVPreviewController::sendGradientCallback() { gradientControlView()->sendCallback(); }

void OVPreviewController::setGradientTiltInRadians(double tilt) { gradientControlView()->setTilt(tilt); }

double OVPreviewController::gradientTiltInRadians() const {
    return gradientControlView_ ? gradientControlView_->tilt() : 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Canvas delegate

OVImageRef OVPreviewController::imageViewTileForRect(OVImageView*, OVRect rect, OVSize size) {
    // Tile-drawing threads: only the engine is read here, under its lock.
    const auto engine = previewEngine();
    // A null tile means there is no engine or no image. The local pointer keeps the engine alive
    // while the tile is made, even if the main thread replaces it.
    return engine && engine->image() ? engine->previewTileForRect(rect, size) : nullptr;
}

void OVPreviewController::imageViewGenerateNewPreview(OVImageView* view, OVPreviewCompletion completion) {
    // The compare canvas shows tiles only: its requests stay unanswered.
    if (view != mainImageView_) return;
    const auto engine = previewEngine();
    if (!engine) return;
    // The engine is asked for device pixels: a visible area of 800 by 600 at a ratio of 2 gives a
    // target of 1600 by 1200.
    const qreal b = view->devicePixelRatioF();
    const OVSize visible = view->visibleSize();
    const OVSize target{visible.width * b, visible.height * b};
    const uint64_t n = requests_.issueRegionRequest();
    // Must come before getOutputImages, so that the request is made with the visible region and
    // its target size already set.
    engine->setProcessRect(view->visibleRegion(), target);
    QPointer<OVPreviewController> self(this);
    engine->getOutputImages([self, n, engine, completion = std::move(completion)](OVImageRef image, OVImageRef) {
        // The canvas's completion runs even if this controller has gone; only the bookkeeping
        // after it needs the controller.
        if (completion) completion(image);
        if (self) self->requests_.answerArrived(n, true);
    });
}

void OVPreviewController::imageViewDidUpdateRegion(OVImageView* view, OVRect region, double scale) {
    if (view != mainImageView_) return;
    // The region has changed, so the one set for the last preview no longer applies. Empty values
    // clear it until imageViewGenerateNewPreview sets the next.
    if (const auto engine = previewEngine()) engine->setProcessRect(OVRect(), OVSize());
    if (zoomViewController_) {
        zoomViewController_->setScale(scale);
        zoomViewController_->setVisibleRegion(region);
    }
    // Reported as a whole percentage, rounded to the nearest: a scale of 0.6667 gives 67.
    if (zoomCallback_) zoomCallback_(int64_t(std::llround(scale * 100)));
}

OVImageRef OVPreviewController::originalPreviewImageForImageView(OVImageView*) {
    const auto engine = previewEngine();
    return engine ? engine->originalCutImage() : nullptr;
}

void OVPreviewController::imageViewDidReceiveRightClick(OVImageView*, const OVCanvasEvent& event, bool insidePreview) {
    if (backgroundClickCallback_) backgroundClickCallback_(event, insidePreview);
}

void OVPreviewController::imageViewDidBeginDrawing(OVImageView* view) {
    // Marks the canvas with an open stroke, so that imageViewDidEndDrawing can tell a real end
    // from a stray mouse-up. The zeros and the 1.0 passed for begin and end are fillers; the point
    // phase carries the real position, scale and pressure.
    strokeCanvas_ = view;
    if (drawCallback_) drawCallback_(OVDrawCallbackPhaseBegin, 0, 0, 1.0, 0);
}

void OVPreviewController::imageViewDidDrawAtRelatedPoint(OVImageView* view, OVPoint p, double pressure) {
    if (drawCallback_) drawCallback_(OVDrawCallbackPhasePoint, p.x, p.y, view->currentScale(), pressure);
}

void OVPreviewController::imageViewDidEndDrawing(OVImageView* view) {
    // A mouse-up in draw mode whose press began no stroke (it lay outside the action rectangle) ends nothing.
    if (strokeCanvas_ != view) return;
    // Cleared before the callback, so each begun stroke is ended once and a further mouse-up is
    // ignored.
    strokeCanvas_ = nullptr;
    if (drawCallback_) drawCallback_(OVDrawCallbackPhaseEnd, 0, 0, 1.0, 0);
}

void OVPreviewController::imageViewDidActionClickAtPoint(OVImageView*, OVPoint p, const OVContextInfo& context) {
    if (actionClickCallback_) actionClickCallback_(context, p.x, p.y);
}

QCursor OVPreviewController::cursorForDrawingInImageView(OVImageView*) {
    // Without a callback the plain arrow is used; the brush radius below likewise falls back to 0.
    return cursorCallback_ ? cursorCallback_() : QCursor(Qt::ArrowCursor);
}

double OVPreviewController::brushRadiusForDrawingInImageView(OVImageView*) {
    return radiusRequestCallback_ ? radiusRequestCallback_() : 0.0;
}

// ---------------------------------------------------------------------------------------------------------------
// Navigator delegate

void OVPreviewController::zoomViewControllerDidChangeScale(OVZoomViewController*, double scale) {
    // Infinite, NaN, zero and negative scales are dropped here, before they can reach the canvas.
    if (std::isfinite(scale) && scale > 0) mainImageView_->setScale(scale);
}

void OVPreviewController::zoomViewControllerDidMoveRegionBy(OVZoomViewController*, OVPoint d) {
    mainImageView_->moveRegionBy(d);
}

}  // namespace ov
