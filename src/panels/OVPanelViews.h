// Small drawing and event views of the right-hand panel and the brush pop-up: the layers separator, the black
// rounded rectangle and the view that swallows clicks.
#pragma once
#include <QWidget>

namespace ov {

// A black column one point wide along the left edge and, right of it, two hairlines along the bottom edge:
// grey 97 at the very bottom, grey 29 just above it.
class OVLayersSeparatorView : public QWidget {
    Q_OBJECT
public:
    explicit OVLayersSeparatorView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Fills its bounds with black as a rounded rectangle of corner radius 2.
class OVRoundRectView : public QWidget {
    Q_OBJECT
public:
    explicit OVRoundRectView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Takes mouse presses, releases and drags and does nothing with them, so clicks on a pop-up's background never
// reach the picture below.
class OVMouseCatchView : public QWidget {
    Q_OBJECT
public:
    explicit OVMouseCatchView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace ov
