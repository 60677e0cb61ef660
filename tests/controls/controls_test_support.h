// Input for widget tests of the controls: mouse events with explicit buttons and global positions, sent the way
// the window system would deliver them (through the application's event filters).
#pragma once
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

namespace ovtest {

inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
                      Qt::MouseButtons buttons = Qt::LeftButton) {
    static ulong timestamp = 1000;
    const QPointF global = widget->mapToGlobal(pos);
    QMouseEvent event(type, pos, global, button, buttons, Qt::NoModifier);
    event.setTimestamp(timestamp += 20);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget* w, QPointF p, Qt::MouseButton b = Qt::LeftButton) {
    sendMouse(w, QEvent::MouseButtonPress, p, b, b);
}
inline void doublePress(QWidget* w, QPointF p) { sendMouse(w, QEvent::MouseButtonDblClick, p); }
inline void move(QWidget* w, QPointF p) { sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
inline void hover(QWidget* w, QPointF p) { sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
inline void release(QWidget* w, QPointF p, Qt::MouseButton b = Qt::LeftButton) {
    sendMouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}
inline void click(QWidget* w, QPointF p, Qt::MouseButton b = Qt::LeftButton) {
    press(w, p, b);
    release(w, p, b);
}

inline void sendKey(QWidget* w, QEvent::Type type, int key, const QString& text = {}, bool autoRepeat = false) {
    QKeyEvent event(type, key, Qt::NoModifier, text, autoRepeat);
    QApplication::sendEvent(w, &event);
}

}  // namespace ovtest
