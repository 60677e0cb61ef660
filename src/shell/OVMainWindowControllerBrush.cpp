// The editing window's brush bar and brush pop-up: made on first use, the bar placed in the bottom bar's slot,
// the pop-up shown over the picture from the bar's drop-down button or a right click in brush mode, and
// dismissed by a click outside it.
#include <QMouseEvent>
#include <cmath>

#include "controls/OVButton.h"
#include "controls/OVDropView.h"
#include "controls/OVEventMonitor.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "panels/bars/OVBrushContextController.h"
#include "panels/bars/OVBrushControlController.h"
#include "panels/bars/OVExifInfoBarController.h"
#include "panels/canvas/OVImageView.h"
#include "panels/canvas/OVPreviewController.h"
#include "services/OVTrace.h"
#include "shell/OVEditingModes.h"
#include "shell/OVMainWindowController.h"
#include "shell/documents/OVDocument.h"

namespace ov {

OVBrushControlController* OVMainWindowController::brushControlController() {
    if (brushControlController_) return brushControlController_;
    auto* bar = new OVBrushControlController(this);
    brushControlController_ = bar;
    bar->loadView();
    QPointer<OVMainWindowController> self(this);
    connect(bar->dropdownButton(), &QAbstractButton::clicked, this, [self] {
        if (self) self->showBrushContextMenuFromButton(self->brushControlController()->dropdownButton());
    });
    bar->setCallback([self](int event, double value) {
        if (self) self->onGradientEvent(event, value);
    });
    bar->setZoomSwitchCallback([self](int64_t percent) {
        if (self) self->previewController()->setZoom(percent);
    });
    bar->setSmartEraseCallback([self](bool on) {
        if (self) self->smartEraseSwitch(on);
    });
    bar->setLayerController(currentLayerController());
    return bar;
}

OVBrushContextController* OVMainWindowController::brushContextController() {
    if (brushContextController_) return brushContextController_;
    brushContextController_ = new OVBrushContextController(this);
    brushContextController_->setBrushController(brushControlController());
    return brushContextController_;
}

void OVMainWindowController::setUpBrushBar() {
    QWidget* bar = brushControlController()->view();
    bar->setParent(brushViewContainer_);
    bar->setProperty("ovFills", true);
    bar->setGeometry(brushViewContainer_->rect());
    brushBarView_ = bar;
    bar->hide();

    // The canvas asks the bar for the brush cursor, and both bottom bars show the zoom.
    QPointer<OVMainWindowController> self(this);
    previewController()->setCursorCallback([self]() -> QCursor {
        if (!self) return QCursor(Qt::CrossCursor);
        const bool adjusting = self->brushControlController()->isAdjusting() ||
                               (self->brushContextController_ && self->brushContextController_->isAdjusting());
        return self->brushControlController()->currentBrushCursorInAdjustMode(adjusting).value_or(
            QCursor(Qt::CrossCursor));
    });
    previewController()->setZoomCallback([self](int64_t percent) {
        if (!self) return;
        self->exifInfoBarController()->setZoom(double(percent));
        self->brushControlController()->setZoom(double(percent));
    });
}

void OVMainWindowController::dismissAllBrushPopups() {
    if (brushControlController_) brushControlController_->hideAllPopups();
}

void OVMainWindowController::increaseBrushSize() { brushControlController()->increaseRadius(); }
void OVMainWindowController::decreaseBrushSize() { brushControlController()->decreaseRadius(); }
void OVMainWindowController::increaseBrushSoftness() { brushControlController()->increaseSoftness(); }
void OVMainWindowController::decreaseBrushSoftness() { brushControlController()->decreaseSoftness(); }

void OVMainWindowController::smartEraseSwitch(bool on) {
    // The bar's switch shows the state whichever control changed it; a layer made later takes it when active.
    brushControlController()->setSmartEraseEnabled(on);
    auto controller = currentLayerController();
    if (!controller) return;
    for (const auto& layer : controller->layers())
        if (auto mask = layer->mask()) mask->setSmartMode(on);
}

bool OVMainWindowController::isSmartEraseOn() const {
    auto layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    auto mask = layer ? layer->mask() : nullptr;
    return mask && mask->smartMode();
}

// ---- Brush pop-up -------------------------------------------------------------------------------------------

void OVMainWindowController::showBrushContextMenuFromButton(QWidget* button) {
    if (!button || !window_) return;
    // The pop-up's tongue points at the button: at its middle in the application, near its right end in the
    // extension. Our brush bar lies below the picture, so the pop-up opens upwards from the button's top edge,
    // its tongue on its bottom edge.
    OVBrushContextController* popup = brushContextController();
    popup->setNeedShowsTongue(true);
    const int width = popup->view()->width();
    const double tongue = popup->dropView()->tongueCenterX().value_or(width / 2.0);
    const QPoint top = button->mapTo(window_, QPoint(button->width() / 2, 0));
    showBrushContextControllerAtPoint(top - QPoint(int(std::lround(tongue)) - OVBrushContextController::kSideMargin, 0),
                                      button, true);
}

void OVMainWindowController::showBrushContextControllerAtPoint(QPoint windowPoint, QWidget* dismissingView,
                                                               bool showArrow) {
    QWidget* preview = previewController()->view();
    if (!preview || !window_) return;
    OVBrushContextController* popup = brushContextController();
    popup->setNeedShowsTongue(showArrow);
    popup->validateSliderValues();
    QWidget* view = popup->view();

    // The click (or the tongue) sits 26 points in from the pop-up's left edge and 20 into its frame, the pop-up
    // hanging below it, kept inside the picture's area. The placement rule counts y upwards.
    QPoint p = preview->mapFrom(window_, windowPoint);
    const QSize size = view->size();
    // From a point below the picture (the bar's button) the pop-up opens upwards, its tongue pointing down.
    if (p.y() >= preview->height()) {
        p.ry() -= size.height() - 2 * OVBrushContextController::kTopBottomMargin;
        // The tongue moves to the bottom edge, on the same side.
        if (showArrow)
            popup->dropView()->setTonguePositionFlag(popup->dropView()->tonguePositionFlag() == kTongueOnTopRight
                                                         ? kTongueOnBottomRight
                                                         : kTongueOnBottomCenter);
    }
    const int h = preview->height();
    const QRectF frame = OVBrushPopupFrame(QPointF(p.x(), h - p.y()), QSizeF(size), QRectF(0, 0, preview->width(), h));
    const int x = int(std::lround(frame.x()));
    const int y = h - int(std::lround(frame.y() + frame.height()));
    view->setParent(preview);
    view->setGeometry(x, y, size.width(), size.height());
    view->show();
    view->raise();

    // A click on the opening button closes the pop-up (and is swallowed: it would open it again); a click
    // outside the pop-up's inner rectangle closes it and goes on.
    QPointer<QWidget> dismissing(dismissingView);
    QPointer<OVMainWindowController> self(this);
    if (!brushPopupMonitor_) brushPopupMonitor_ = new OVEventMonitor(this);
    brushPopupMonitor_->install(OVEventMonitor::LeftMouseDown | OVEventMonitor::RightMouseDown,
                                [self, dismissing](const OVEventMonitor::Event& event) {
                                    if (!self) return false;
                                    QWidget* shown =
                                        self->brushContextController_ ? self->brushContextController_->view() : nullptr;
                                    const QPoint global = event.globalPosition.toPoint();
                                    if (dismissing && dismissing->isVisible() &&
                                        dismissing->rect().contains(dismissing->mapFromGlobal(global))) {
                                        self->hideBrushContextController();
                                        return true;
                                    }
                                    if (!shown || !shown->isVisible()) {
                                        self->hideBrushContextController();
                                        return false;
                                    }
                                    const QRectF inner = OVBrushPopupInnerRect(QRectF(shown->rect()));
                                    if (!inner.contains(QPointF(shown->mapFromGlobal(global))))
                                        self->hideBrushContextController();
                                    return false;
                                });
    OVTrace("brush-popup-shown");
    if (OVTraceEnabled()) {
        auto trace = [](const char* name, QWidget* w) {
            const QPoint c = w->mapToGlobal(w->rect().center());
            OVTrace(QStringLiteral("widget %1 %2 %3").arg(name).arg(c.x()).arg(c.y()).toUtf8().constData());
        };
        trace("brush-size-slider", popup->sizeSlider());
        for (OVButton* b : popup->buttons()) trace(b->objectName().toUtf8().constData(), b);
    }
}

void OVMainWindowController::hideBrushContextController() {
    if (brushPopupMonitor_) brushPopupMonitor_->remove();
    if (!brushContextController_) return;
    QWidget* view = brushContextController_->view();
    if (view->parentWidget()) {
        view->hide();
        view->setParent(nullptr);
        OVTrace("brush-popup-hidden");
    }
}

bool OVMainWindowController::isBrushContextControllerShown() const {
    return brushContextController_ && brushContextController_->view()->parentWidget() &&
           brushContextController_->view()->isVisible();
}

}  // namespace ov
