// Dimming windows and modal overlays.
#include "controls/OVOverlayWindow.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "controls/OVBackgroundView.h"
#include "controls/OVControlSupport.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"

namespace ov {

// --- OVDimming ------------------------------------------------------------------------------------------------

OVDimming::~OVDimming() = default;

OVBackgroundView* OVDimming::view() const { return view_; }

QColor OVDimming::color() const { return color_.isValid() ? color_ : OVInterfaceColor(OVColorRole::OverlayDimming); }

// Counts by object name because view_ knows only the newest view. Dimming again during an animated
// undim gives 2: the old view still fading out and the new one.
int OVDimming::viewCount() const {
    int n = 0;
    for (QObject* child : host_->children())
        if (child->objectName() == QLatin1String("OVDimmView")) ++n;
    return n;
}

// Views that are fading out are resized too, so none of them uncovers a strip while it goes.
void OVDimming::hostResized() {
    for (QObject* child : host_->children())
        if (child->objectName() == QLatin1String("OVDimmView"))
            static_cast<QWidget*>(child)->setGeometry(host_->rect());
}

void OVDimming::fade(OVBackgroundView* view, qreal to, std::function<void()> done) {
    // One fade a view at a time: a new one starts from where the running one got to.
    for (auto* running : view->findChildren<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Disconnected before it stops, so the old fade can neither write another opacity nor run
        // its end callback on a view that now belongs to the new fade.
        running->disconnect();
        running->stop();
        running->deleteLater();
    }
    auto* animation = new QVariantAnimation(view);
    // Undimming a view that has reached 0.4 runs from 0.4 to 0, still over the full
    // kFadeMilliseconds.
    animation->setStartValue(view->opacity());
    animation->setEndValue(to);
    animation->setDuration(kFadeMilliseconds);
    QPointer<OVBackgroundView> guard(view);
    QObject::connect(animation, &QVariantAnimation::valueChanged, view, [guard](const QVariant& v) {
        if (guard) guard->setOpacity(v.toReal());
    });
    if (done) QObject::connect(animation, &QVariantAnimation::finished, host_, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool OVDimming::setDimmed(bool dimmed, bool animated) {
    if (dimmed == dimmed_) return false;
    // The state flips before any fade runs, so dimmed() tells the target and not what is on
    // screen.
    dimmed_ = dimmed;
    if (dimmed) {
        auto* view = new OVBackgroundView(host_);
        view->setObjectName("OVDimmView");
        view->setGeometry(host_->rect());
        view->setBackgroundColor(color());
        view->setCanMoveWindow(true);
        view->setOpacity(0.0);
        view->show();
        view->raise();
        view_ = view;
        if (animated) fade(view, 1.0, {});
        else view->setOpacity(1.0);
    } else if (OVBackgroundView* view = view_) {
        if (!animated) {
            delete view;
            view_ = nullptr;
        } else {
            // The fade's end removes the view it faded and nothing else: the host may have been dimmed again
            // meanwhile, with a view of its own.
            QPointer<OVBackgroundView> faded(view);
            // Expires with this object. A callback that outlives it leaves view_ alone but still
            // removes the faded view.
            std::weak_ptr<int> alive = alive_;
            fade(view, 0.0, [this, alive, faded] {
                if (!faded) return;
                if (!alive.expired() && view_ == faded) view_ = nullptr;
                // Deferred, because this runs inside a signal of the animation, which is the
                // view's child and would be destroyed while still emitting.
                faded->deleteLater();
                faded->hide();
            });
        }
    }
    return true;
}

// --- OVDimmWindow --------------------------------------------------------------------------------------------

OVDimmWindow::OVDimmWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

OVDimmWindow::~OVDimmWindow() = default;

OVBackgroundView* OVDimmWindow::dimmView() const { return dimming_.view(); }

void OVDimmWindow::setDimmed(bool dimmed, bool animated) {
    dimming_.setDimmed(dimmed, animated);
    // Must follow the dimming, since it reads dimmed(). The tile darkens at once while the view
    // above it may still be fading.
    validatePatternImage();
}

void OVDimmWindow::setPatternImage(const QPixmap& image) {
    patternImage_ = image;
    validatePatternImage();
}

void OVDimmWindow::validatePatternImage() {
    if (patternImage_.isNull()) {
        setAutoFillBackground(false);
        setPalette(QPalette());
        return;
    }
    QPixmap tile = patternImage_;
    if (dimmed()) {
        QPixmap dark(patternImage_.size());
        // The same pixel size and ratio as the pattern, so painting works in its logical units:
        // 200 pixels at ratio 2 are filled as 100.
        dark.setDevicePixelRatio(patternImage_.devicePixelRatio());
        dark.fill(Qt::transparent);
        QPainter p(&dark);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawPixmap(0, 0, patternImage_);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.fillRect(QRectF(QPointF(0, 0), patternImage_.deviceIndependentSize()), dimmColor());
        p.end();
        tile = dark;
    }
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(tile));
    setPalette(pal);
    setAutoFillBackground(true);
}

void OVDimmWindow::resizeEvent(QResizeEvent*) { dimming_.hostResized(); }

// --- OVOverlayWindow -----------------------------------------------------------------------------------------

OVOverlayWindow::OVOverlayWindow(QWidget* parent) : OVTopBarLessWindow(parent) { setModal(true); }

// An overlay 301 wide over a parent 800 wide at x 100 gets the offset 249.5, rounded to 250, and
// lands at 350. An overlay larger than the parent gets a negative offset.
QPoint OVOverlayWindow::centredOrigin(const QRect& parentFrame, QSize overlaySize) {
    return parentFrame.topLeft() + QPoint(int(std::round((parentFrame.width() - overlaySize.width()) / 2.0)),
                                          int(std::round((parentFrame.height() - overlaySize.height()) / 2.0)));
}

int OVOverlayWindow::showInWindow(const QMetaObject& overlayClass, QWidget* parent, Completion completion) {
    QWidget* view = OVViewFactory::loadView(OVBareClassName(overlayClass), nullptr, parent);
    auto* overlay = qobject_cast<OVOverlayWindow*>(view);
    // The factory is asked by bare name, so the class of what it built is checked here. On failure
    // the completion is dropped without running and the parent is never dimmed.
    if (!overlay || !overlay->metaObject()->inherits(&overlayClass)) {
        delete view;
        return -1;
    }
    overlay->setCompletionBlock(std::move(completion));
    auto dim = [](QWidget* window, bool dimmed) {
        if (window && window->metaObject()->indexOfMethod("setDimmed(bool,bool)") >= 0)
            QMetaObject::invokeMethod(window, "setDimmed", Qt::DirectConnection, Q_ARG(bool, dimmed),
                                      Q_ARG(bool, true));
    };
    // The top-level window is dimmed and centred on, even when parent is a widget deep inside it.
    QPointer<QWidget> parentWindow = parent ? parent->window() : nullptr;
    dim(parentWindow, true);
    if (parentWindow) overlay->move(centredOrigin(parentWindow->geometry(), overlay->size()));
    const int code = overlay->exec();
    delete overlay;
    dim(parentWindow, false);
    if (parentWindow) parentWindow->activateWindow();
    return code;
}

void OVOverlayWindow::close() { done(0); }

void OVOverlayWindow::done(int code) {
    // The member is emptied before the call, so a completion that closes the overlay again finds
    // nothing to run. It runs while the overlay is still open, ahead of the base class ending the
    // session.
    if (Completion completion = std::exchange(completion_, {})) completion();
    OVTopBarLessWindow::done(code);
}

}  // namespace ov
