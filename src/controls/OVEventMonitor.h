// An application-local event monitor: an event filter on the application, installed while a pop-up or an edit is
// open and removed when it closes. It sees mouse presses and key presses anywhere in the program before their
// targets do, and may swallow them.
#pragma once
#include <QEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <functional>

namespace ov {

class OVEventMonitor : public QObject {
public:
    enum Mask : unsigned { LeftMouseDown = 1u, RightMouseDown = 2u, KeyDown = 4u };

    // What the handler is told about one event.
    struct Event {
        QEvent::Type type = QEvent::None;
        Qt::MouseButton button = Qt::NoButton;
        QPointF globalPosition;  // mouse presses
        int key = 0;  // key presses (Qt::Key)
        QString text;  // key presses
    };
    // Answers true to swallow the event (it then reaches no widget).
    using Handler = std::function<bool(const Event& event)>;

    explicit OVEventMonitor(QObject* parent = nullptr);
    ~OVEventMonitor() override;

    // Installs (or replaces) the monitor. The handler may call remove() on this monitor.
    void install(unsigned mask, Handler handler);
    void remove();
    bool isInstalled() const { return installed_; }

    // The number of monitors installed in the process (tests check that none is left behind).
    static int installedCount();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool installed_ = false;
    unsigned mask_ = 0;
    Handler handler_;
    // One press reaches the filter several times (its window, then its widget, then the parents it propagates
    // to); the handler sees it once.
    bool isRepeatDelivery(QObject* watched, const QEvent* event, const Event& e) const;
    QPointer<QObject> lastWatched_;
    const QEvent* lastEvent_ = nullptr;
    Event last_;
    quint64 lastTimestamp_ = 0;
};

}  // namespace ov
