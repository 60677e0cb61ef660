// OVSView: the services framework's plain view: an optional flat background colour and the layouts' upward y
// axis for placing subviews.
#pragma once
#include <QColor>
#include <QWidget>

namespace ov {

class OVSView : public QWidget {
    Q_OBJECT
public:
    explicit OVSView(QWidget* parent = nullptr);

    // An invalid colour (the default) draws nothing.
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);

    // A rectangle given with the origin at the bottom-left corner (y upwards) in this view's coordinates.
    QRect rectFromBottomLeft(const QRectF& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor backgroundColor_;
};

}  // namespace ov
