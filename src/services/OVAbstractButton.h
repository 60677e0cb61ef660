// OVAbstractButton: the services framework's styled button, base of the interface's own buttons. It draws a
// background (state images or a quiet bordered face), an optional pictogram and a title with its own fonts,
// colours, shadow and offset, and keeps its own pushed and enabled states.
#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointF>
#include <array>

namespace ov {

class OVAbstractButton : public QAbstractButton {
    Q_OBJECT
public:
    // What a click does to `pushed`.
    enum Behavior {
        OVButtonBehaviorMomentary = 0,  // pushed only while the pointer holds it down
        OVButtonBehaviorPushOn = 1,  // a click pushes it; only code releases it
        OVButtonBehaviorToggle = 2,  // each click flips it
    };
    // Title alignment, in the legacy text-alignment codes.
    enum Alignment { OVAlignmentLeft = 0, OVAlignmentRight = 1, OVAlignmentCenter = 2 };
    // Where the pictogram sits against the title.
    enum PictogramPosition {
        OVPictogramNone = 0,  // not drawn
        OVPictogramLeft = 1,  // left of the title
        OVPictogramCenter = 2,  // centred over the face, the title (if any) drawn on top
        OVPictogramRight = 3,  // right of the title
    };
    // The faces a state image can be given for.
    enum ImageState { OVImageNormal = 0, OVImagePushed = 1, OVImageDisabled = 2, OVImageHover = 3 };

    explicit OVAbstractButton(QWidget* parent = nullptr);

    // Sets the defaults. The constructor runs this class's own; a subclass that overrides it calls the base's
    // first and runs its override from its own constructor.
    virtual void commonInit();

    bool pushed() const;
    void setPushed(bool pushed);
    bool buttonEnabled() const { return isEnabled(); }
    void setButtonEnabled(bool enabled) { setEnabled(enabled); }

    int behavior() const { return behavior_; }
    void setBehavior(int behavior);
    int alignment() const { return alignment_; }
    void setAlignment(int alignment);
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);

    // Title font and colours (the selected colour while pushed).
    qreal fontSize() const { return fontSize_; }
    void setFontSize(qreal points);
    QFont titleFont() const;
    void setFont(const QFont& font);  // keeps fontSize unless the font carries a pixel size
    QColor fontColor() const { return fontColor_; }
    void setFontColor(const QColor& color);
    QColor selectedFontColor() const { return selectedFontColor_; }
    void setSelectedFontColor(const QColor& color);
    // The title's shadow: an invalid colour means none.
    QColor shadowColor() const { return shadowColor_; }
    QPointF shadowOffset() const { return shadowOffset_; }
    void setShadow(const QColor& color, QPointF offset = QPointF(0, -1));
    // Moves the title: x to the right, y upwards (the layouts' convention), in points.
    QPointF textOffset() const { return textOffset_; }
    void setTextOffset(QPointF offset);

    // Background images per state; a missing state falls back to the normal image, and without any the face is
    // drawn bordered (or not at all when not bordered).
    QPixmap imageForState(ImageState state) const { return images_[state]; }
    void setImageForState(const QPixmap& image, ImageState state);

    QPixmap pictogram() const { return pictogram_; }
    void setPictogram(const QPixmap& image);
    int pictogramPosition() const { return pictogramPosition_; }
    void setPictogramPosition(int position);
    bool imageFitToBounds() const { return imageFitToBounds_; }
    void setImageFitToBounds(bool fit);

    QSize sizeHint() const override;

    // Geometry of the pieces inside a face of the given size, for painting and for tests.
    QRectF pictogramRect(QSizeF face) const;
    QRectF titleRect(QSizeF face) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyBehavior();

    int behavior_ = OVButtonBehaviorMomentary;
    int alignment_ = OVAlignmentCenter;
    bool bordered_ = true;
    qreal fontSize_ = 12;
    QFont font_;
    bool fontSet_ = false;
    QColor fontColor_;
    QColor selectedFontColor_;
    QColor shadowColor_;
    QPointF shadowOffset_{0, -1};
    QPointF textOffset_;
    std::array<QPixmap, 4> images_;
    QPixmap pictogram_;
    int pictogramPosition_ = OVPictogramLeft;
    bool imageFitToBounds_ = false;
    bool hovered_ = false;
};

}  // namespace ov
