// The services framework's styled button: a title and an optional pictogram on a three-part background, pushed
// and enabled states of its own, fonts and colours for the normal and pushed title, a title shadow and offset.
// Subclasses configure it in commonInit().
#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <optional>

namespace ov {

class OVAbstractButton : public QAbstractButton {
    Q_OBJECT
public:
    // How a click changes the pushed state.
    enum Behavior {
        OVButtonBehaviorMomentaryLight = 0,  // never pushed
        OVButtonBehaviorPushOnPushOff = 1,  // each click flips it
        OVButtonBehaviorMomentaryPushIn = 2  // pushed while the pointer holds it down
    };
    // Where the pictogram goes.
    enum PictogramPosition { OVPictogramNone = 0, OVPictogramOnly = 1, OVPictogramLeft = 2, OVPictogramRight = 3 };
    struct Shadow {
        QColor color{0, 0, 0, 128};
        QPointF offset{1, 1};
    };

    explicit OVAbstractButton(QWidget* parent = nullptr);

    // The settings every button starts with; subclasses call the base's first.
    virtual void commonInit();

    bool pushed() const { return pushed_; }
    void setPushed(bool pushed);
    bool buttonEnabled() const { return buttonEnabled_; }
    void setButtonEnabled(bool enabled);

    qreal fontSize() const { return fontSize_; }
    void setFontSize(qreal size);
    QColor fontColor() const { return fontColor_; }
    void setFontColor(const QColor& color);
    QColor selectedFontColor() const { return selectedFontColor_; }
    void setSelectedFontColor(const QColor& color);
    int behavior() const { return behavior_; }
    void setBehavior(int behavior) { behavior_ = behavior; }
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);
    bool bordered() const { return bordered_; }
    void setBordered(bool on);
    int pictogramPosition() const { return pictogramPosition_; }
    void setPictogramPosition(int position);
    bool imageFitToBounds() const { return imageFitToBounds_; }
    void setImageFitToBounds(bool on);
    const std::optional<Shadow>& shadow() const { return shadow_; }
    void setShadow(std::optional<Shadow> shadow);
    QPointF textOffset() const { return textOffset_; }
    // Moves the title from its centred place (x right, y up).
    void setTextOffset(QPointF offset);
    // The pictogram (may be null).
    void setPictogram(const QPixmap& pixmap);
    // The three-part background's base name ("button" unless set): "<name>_left", "_center", "_right", and the
    // "_on" slices while pushed.
    void setBackgroundImageName(const QString& name);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void nextCheckState() override;

private:
    bool pushed_ = false, buttonEnabled_ = true, bordered_ = true, imageFitToBounds_ = false;
    qreal fontSize_ = 12;
    QColor fontColor_{Qt::white}, selectedFontColor_{Qt::lightGray};
    int behavior_ = OVButtonBehaviorMomentaryPushIn;
    Qt::Alignment alignment_ = Qt::AlignCenter;
    int pictogramPosition_ = OVPictogramLeft;
    std::optional<Shadow> shadow_;
    QPointF textOffset_;
    QPixmap pictogram_;
    QString backgroundName_ = QStringLiteral("button");
};

}  // namespace ov
