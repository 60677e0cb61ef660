// Application-local event monitors on the application's event filter list.
#include "controls/OVEventMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace ov {

namespace {
// Listens to presses in the whole program through an event filter on the application object, and
// lets one handler decide whether a press goes on to its target. install() stores the mask and
// handler and registers the filter; eventFilter() drops what the mask does not want, asks
// isRepeatDelivery() whether the press was already reported, and calls the handler if not.
// remove(), which the destructor also calls, undoes the registration. The last-delivery fields
// link one call of the filter to the next.
int gInstalled = 0;
}

OVEventMonitor::OVEventMonitor(QObject* parent) : QObject(parent) {}

OVEventMonitor::~OVEventMonitor() { remove(); }

int OVEventMonitor::installedCount() { return gInstalled; }

void OVEventMonitor::install(unsigned mask, Handler handler) {
    mask_ = mask;
    handler_ = std::move(handler);
    // Forgetting the last delivery makes the next one count as new for the new handler.
    lastWatched_ = nullptr;
    lastEvent_ = nullptr;
    // When already installed, only mask and handler change; counting again would leave the count
    // too high after the single remove().
    if (installed_ || !QCoreApplication::instance()) return;
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
    ++gInstalled;
}

void OVEventMonitor::remove() {
    if (!installed_) return;
    // The application object may be gone before the monitor; the flag and the count are still put
    // right.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    installed_ = false;
    --gInstalled;
}

bool OVEventMonitor::isRepeatDelivery(QObject* watched, const QEvent* event, const Event& e) const {
    QObject* before = lastWatched_.data();
    if (!before || e.type != last_.type) return false;
    bool related = false;
    auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
    if (widget && before->isWindowType())
        related = widget->window()->windowHandle() == before;  // from the window to its widget
    else if (widget && before->isWidgetType())
        related = widget->isAncestorOf(static_cast<QWidget*>(before));  // propagated to a parent
    // An unrelated receiver means a new press, even if its event object lies at the same address
    // as the last one.
    if (!related) return false;
    if (e.type == QEvent::KeyPress) return event == lastEvent_ && e.key == last_.key;
    auto* mouse = static_cast<const QMouseEvent*>(event);
    // A mouse press may be copied for the next receiver, so the address can differ; equal time and
    // position then identify it.
    return event == lastEvent_ || (mouse->timestamp() == lastTimestamp_ && e.globalPosition == last_.globalPosition);
}

bool OVEventMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (!installed_ || !handler_) return false;
    if (!watched->isWidgetType() && !watched->isWindowType()) return false;
    Event e;
    quint64 timestamp = 0;
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool left = mouse->button() == Qt::LeftButton, right = mouse->button() == Qt::RightButton;
        if (!((left && (mask_ & LeftMouseDown)) || (right && (mask_ & RightMouseDown)))) return false;
        // A double click is reported as a plain press, so handlers have one type to check.
        e.type = QEvent::MouseButtonPress;
        e.button = mouse->button();
        e.globalPosition = mouse->globalPosition();
        timestamp = mouse->timestamp();
    } else if (event->type() == QEvent::KeyPress) {
        if (!(mask_ & KeyDown)) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        e.type = QEvent::KeyPress;
        e.key = key->key();
        e.text = key->text();
        timestamp = key->timestamp();
    } else {
        return false;
    }
    const bool repeat = isRepeatDelivery(watched, event, e);
    // Recorded for repeats too, so the chain from window to widget to parent is followed link by
    // link.
    lastWatched_ = watched;
    lastEvent_ = event;
    last_ = e;
    lastTimestamp_ = timestamp;
    if (repeat) return false;
    // The handler may remove this monitor; keep it callable until it returns.
    Handler handler = handler_;
    return handler(e);
}

}  // namespace ov
