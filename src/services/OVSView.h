// The services framework's plain view: a background colour and a border drawn by drawBorder(), which
// subclasses replace to choose their edges.
#pragma once
#include <QColor>
#include <QWidget>

namespace ov {

class OVSView : public QWidget {
    Q_OBJECT
public:
    explicit OVSView(QWidget* parent = nullptr);

    // The settings every view starts with; subclasses call the base's first.
    virtual void commonInit();

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal width);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Strokes the whole bounds' edge by default.
    virtual void drawBorder(QPainter& painter);

private:
    QColor backgroundColor_, borderColor_;
    qreal borderWidth_ = 0;
};

}  // namespace ov
