// OVOutlineDisclosureView: the small arrow of group headers, turned a quarter clockwise while its section is
// expanded, with a short animation. It takes no input: the header decides and calls it.
#pragma once
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace ov {

class OVOutlineDisclosureView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTurnMilliseconds = 200;
    static constexpr double kExpandedAngle = 90.0;  // degrees, clockwise on screen

    explicit OVOutlineDisclosureView(QWidget* parent = nullptr);

    QString imageName() const { return imageName_; }
    // The image of that name, at the screen's pixel ratio whenever it is drawn.
    void setImageName(const QString& name);
    QPixmap image() const { return image_; }
    void setImage(const QPixmap& image);

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded) { setExpanded(expanded, true); }
    // Turns to the angle of the state; an animation starts from the angle shown now.
    void setExpanded(bool expanded, bool animated);
    // The angle on screen now.
    double angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString imageName_;
    QPixmap image_;
    bool expanded_ = false;
    double angle_ = 0;
    QPointer<QVariantAnimation> animation_;
};

}  // namespace ov
