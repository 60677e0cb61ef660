// A compact zoom control (title, value in percent and a menu of fixed zooms), standing in for the controls'
// OVInfoBarZoomControlView in the EXIF bar until that control is on the main line; it offers the part of that
// control's interface the bar uses.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace ov {

class OVInfoBarZoomStandIn : public QWidget {
    Q_OBJECT
public:
    explicit OVInfoBarZoomStandIn(QWidget* parent = nullptr);
    void setMinValue(double minValue, double maxValue, double defaultValue);
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    void setTitle(const QString& title);
    void setSpecialSymbol(const QString& symbol);
    // Shows the value rounded, with the unit.
    void setValue(double value);
    // The shown (rounded) value.
    double value() const { return shown_; }
    void sizeToFit();
    // The left item's action, sent with the control.
    void setLeftItemAction(std::function<void(OVInfoBarZoomStandIn*)> action) { action_ = std::move(action); }
    // A zoom chosen from the menu (clamped to the range).
    void chooseZoom(double percent);

private:
    double minValue_ = 0, maxValue_ = 100, defaultValue_ = 0, shown_ = 0;
    QString symbol_;
    QLabel* title_ = nullptr;
    QLabel* value_ = nullptr;
    QToolButton* button_ = nullptr;
    std::function<void(OVInfoBarZoomStandIn*)> action_;
};

}  // namespace ov
