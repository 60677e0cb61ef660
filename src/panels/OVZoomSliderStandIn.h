// A plain horizontal slider with a title and a value, standing in for the controls' OVSlider in the navigator
// until that control is on the main line; it offers the part of OVSlider's interface the navigator uses.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>

namespace ov {

class OVZoomSliderStandIn : public QWidget {
    Q_OBJECT
public:
    explicit OVZoomSliderStandIn(QWidget* parent = nullptr);
    void setMinValue(double v) {
        minValue_ = v;
        update();
    }
    void setMaxValue(double v) {
        maxValue_ = v;
        update();
    }
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    // Clamped to the range (NaN gives the minimum); sends no action.
    void setValue(double v);
    double value() const { return value_; }
    int state() const { return state_; }
    void setLabel(const QString& label) {
        label_ = label;
        update();
    }
    void setShowsPlusSign(bool on) {
        showsPlusSign_ = on;
        update();
    }
    void setShowsNotch(bool on) {
        showsNotch_ = on;
        update();
    }
    void maximizeSliderRange() { update(); }
    // The action, sent with the slider after every change the user makes.
    void setTarget(std::function<void(OVZoomSliderStandIn*)> action) { action_ = std::move(action); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF trackRect() const;
    void setFromPointer(double x);

    double minValue_ = -100, maxValue_ = 100, value_ = 0;
    int state_ = 0;
    QString label_;
    bool showsPlusSign_ = true, showsNotch_ = true;
    std::function<void(OVZoomSliderStandIn*)> action_;
};

}  // namespace ov
