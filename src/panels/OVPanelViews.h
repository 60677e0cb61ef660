// Small drawing and event views of the right-hand panel and the brush pop-up: the layers separator, the black
// rounded rectangle and the view that swallows clicks.
#pragma once
#include <QAbstractButton>
#include <QWidget>
#include <functional>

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

// A button drawn from an image, with a second image while checked (none: the first one), dimmed while pressed.
class OVImageToggle : public QAbstractButton {
    Q_OBJECT
public:
    OVImageToggle(const char* image, const char* checkedImage, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const char* image_;
    const char* checkedImage_;
};

// The dark ground of the right-hand panel's tabs, with a dark hairline along the top.
class OVPanelBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit OVPanelBackgroundView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A plain text button of the panels' bars.
QAbstractButton* OVPanelTextButton(QWidget* parent, const QString& title, const char* objectName);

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

// A bar's root view that tells its controller when it was resized, so the controller can place its parts again.
class OVResizeReportingView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent*) override {
        if (onResize) onResize();
    }
};

}  // namespace ov
