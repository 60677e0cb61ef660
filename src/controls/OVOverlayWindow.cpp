// Dimming windows and modal overlays.
#include "controls/OVOverlayWindow.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "controls/OVBackgroundView.h"
#include "controls/OVControlSupport.h"
#include "services/OVViewFactory.h"

namespace ov {

// --- OVDimmWindow --------------------------------------------------------------------------------------------

OVDimmWindow::OVDimmWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

OVDimmWindow::~OVDimmWindow() = default;

QColor OVDimmWindow::dimmColor() const { return dimmColor_.isValid() ? dimmColor_ : QColor(0, 0, 0, 153); }

int OVDimmWindow::dimmingViewCount() const {
    int n = 0;
    for (QObject* child : children())
        if (child->objectName() == QLatin1String("OVDimmView")) ++n;
    return n;
}

void OVDimmWindow::fade(OVBackgroundView* view, qreal to, std::function<void()> done) {
    // One fade a view at a time: a new one starts from where the running one got to.
    for (auto* running : view->findChildren<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
        running->disconnect();
        running->stop();
        running->deleteLater();
    }
    auto* animation = new QVariantAnimation(view);
    animation->setStartValue(view->opacity());
    animation->setEndValue(to);
    animation->setDuration(kFadeMilliseconds);
    QPointer<OVBackgroundView> guard(view);
    connect(animation, &QVariantAnimation::valueChanged, view, [guard](const QVariant& v) {
        if (guard) guard->setOpacity(v.toReal());
    });
    if (done) connect(animation, &QVariantAnimation::finished, this, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OVDimmWindow::setDimmed(bool dimmed, bool animated) {
    if (dimmed == dimmed_) {
        validatePatternImage();
        return;
    }
    dimmed_ = dimmed;
    if (dimmed) {
        auto* view = new OVBackgroundView(this);
        view->setObjectName("OVDimmView");
        view->setGeometry(rect());
        view->setBackgroundColor(dimmColor());
        view->setCanMoveWindow(true);
        view->setOpacity(0.0);
        view->show();
        view->raise();
        dimmView_ = view;
        if (animated) fade(view, 1.0, {});
        else view->setOpacity(1.0);
    } else if (OVBackgroundView* view = dimmView_) {
        if (!animated) {
            delete view;
            dimmView_ = nullptr;
        } else {
            // The fade's end removes the view it faded and nothing else: the window may have been dimmed again
            // meanwhile, with a view of its own.
            QPointer<OVBackgroundView> faded(view);
            fade(view, 0.0, [this, faded] {
                if (!faded) return;
                if (dimmView_ == faded) dimmView_ = nullptr;
                faded->deleteLater();
                faded->hide();
            });
        }
    }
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
    if (dimmed_) {
        QPixmap dark(patternImage_.size());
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

void OVDimmWindow::resizeEvent(QResizeEvent*) {
    for (QObject* child : children())
        if (child->objectName() == QLatin1String("OVDimmView")) static_cast<QWidget*>(child)->setGeometry(rect());
}

// --- OVOverlayWindow -----------------------------------------------------------------------------------------

OVOverlayWindow::OVOverlayWindow(QWidget* parent) : OVTopBarLessWindow(parent) { setModal(true); }

QPoint OVOverlayWindow::centredOrigin(const QRect& parentFrame, QSize overlaySize) {
    return parentFrame.topLeft() + QPoint(int(std::round((parentFrame.width() - overlaySize.width()) / 2.0)),
                                          int(std::round((parentFrame.height() - overlaySize.height()) / 2.0)));
}

int OVOverlayWindow::showInWindow(const QMetaObject& overlayClass, QWidget* parent, Completion completion) {
    QWidget* view = OVViewFactory::loadView(OVBareClassName(overlayClass), nullptr, parent);
    auto* overlay = qobject_cast<OVOverlayWindow*>(view);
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
    if (Completion completion = std::exchange(completion_, {})) completion();
    OVTopBarLessWindow::done(code);
}

}  // namespace ov
