// Passive views that paint the application's surfaces: OVBackgroundView (colour, tiled pattern, image or
// three-slice image, selection frame, window dragging) and OVTopBarView; OVBackgroundGradientView (darkened
// edges); OVStretchImageView (an image stretched with fixed cap insets); OVUIImageView (an image view that lets
// the window be dragged); OVMenuView (a panel with chosen edges) and OVMenuShadowView (a fading shadow strip).
#pragma once
#include <QPixmap>
#include <QWidget>
#include <optional>

#include "services/OVSView.h"

namespace ov {

class OVBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit OVBackgroundView(QWidget* parent = nullptr);

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);  // redisplays
    QString patternImageName() const { return patternImageName_; }
    void setPatternImageName(const QString& name);  // tiled when there is no colour
    QPixmap backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(const QPixmap& image);
    QString backgroundImageName() const { return backgroundImageName_; }
    void setBackgroundImageName(const QString& name);  // loaded at the first drawing
    QString backgroundThreeImageName() const { return backgroundThreeImageName_; }
    void setBackgroundThreeImageName(const QString& name);
    bool drawsSelectionFrame() const { return drawsSelectionFrame_; }
    void setDrawsSelectionFrame(bool on);
    bool canMoveWindow() const { return canMoveWindow_; }
    void setCanMoveWindow(bool on) { canMoveWindow_ = on; }
    bool mouseDownCanMoveWindow() const { return canMoveWindow_; }
    // Drawing opacity of the whole view (the dimming view fades with it).
    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor backgroundColor_;
    QString patternImageName_, backgroundImageName_, backgroundThreeImageName_;
    QPixmap backgroundImage_;
    bool drawsSelectionFrame_ = false, canMoveWindow_ = false;
    qreal opacity_ = 1.0;
};

class OVTopBarView : public OVBackgroundView {
    Q_OBJECT
public:
    explicit OVTopBarView(QWidget* parent = nullptr);
    // The view registered as "OVTopBarView", built for the owner; null when none is of this class.
    static OVTopBarView* topBarViewWithOwner(QObject* owner, QWidget* parent = nullptr);
};

class OVBackgroundGradientView : public QWidget {
    Q_OBJECT
public:
    explicit OVBackgroundGradientView(QWidget* parent = nullptr);
    // The four edge gradients drawn into an image of the given size (kept until the size changes).
    static QImage render(QSize size, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap cache_;
};

class OVStretchImageView : public QWidget {
    Q_OBJECT
public:
    explicit OVStretchImageView(QWidget* parent = nullptr);
    // A view of the image's size holding the image.
    explicit OVStretchImageView(const QPixmap& image, QWidget* parent = nullptr);
    QPixmap image() const { return image_; }
    void setImage(const QPixmap& image);
    // Insets in points; does not redisplay.
    void setCapInsets(double left, double right, double top, double bottom);

    // The source and destination rectangles of the draw, in drawing order (y downwards).
    struct Piece {
        QRectF source, target;
    };
    static std::vector<Piece> pieces(QSizeF imageSize, QSizeF bounds, double left, double right, double top,
                                     double bottom);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap image_;
    double left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
};

class OVUIImageView : public QWidget {
    Q_OBJECT
public:
    explicit OVUIImageView(QWidget* parent = nullptr);
    QPixmap image() const { return image_; }
    void setImage(const QPixmap& image);
    // Unset means yes.
    std::optional<bool> isMouseDownCanMoveWindow() const { return canMove_; }
    void setIsMouseDownCanMoveWindow(std::optional<bool> value) { canMove_ = value; }
    bool mouseDownCanMoveWindow() const { return canMove_.value_or(true); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPixmap image_;
    std::optional<bool> canMove_;
};

class OVMenuView : public OVSView {
    Q_OBJECT
public:
    // Edges: 1 left, 2 top, 4 right, 8 bottom.
    enum Border : unsigned { Left = 1u, Top = 2u, Right = 4u, Bottom = 8u };

    explicit OVMenuView(QWidget* parent = nullptr);
    void commonInit() override;
    unsigned border() const { return border_; }
    void setBorder(unsigned border);
    bool needsWhiteLine() const { return needsWhiteLine_; }
    void setNeedsWhiteLine(bool on);

    // The filled strips of the border, in drawing order (y downwards).
    struct Strip {
        QRectF rect;
        QColor color;
    };
    std::vector<Strip> borderStrips() const;

protected:
    void drawBorder(QPainter& painter) override;

private:
    unsigned border_ = 0;
    bool needsWhiteLine_ = true;
};

class OVMenuShadowView : public QWidget {
    Q_OBJECT
public:
    explicit OVMenuShadowView(QWidget* parent = nullptr);
    bool verticallyFlipped() const { return flipped_; }
    // Unflipped the shadow is darkest at the bottom; flipped, at the top.
    void setVerticallyFlipped(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool flipped_ = false;
};

// Starts moving the widget's window with the pointer (the window system's own move).
void OVStartWindowMove(QWidget* widget);

}  // namespace ov
