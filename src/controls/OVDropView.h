// OVDropView: the background of a pop-up panel, a frame of nine picture pieces with optional tongues on its
// edges pointing at what the panel was opened from. It swallows clicks. The frame is composed once per size,
// tongue set, picture set and pixel ratio, and kept.
#pragma once
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <optional>

namespace ov {

inline constexpr uint64_t kTongueOnTopCenter = 1;
inline constexpr uint64_t kTongueOnBottomCenter = 2;
inline constexpr uint64_t kTongueOnTopLeft = 4;
inline constexpr uint64_t kTongueOnTopRight = 8;
inline constexpr uint64_t kTongueOnBottomLeft = 16;
inline constexpr uint64_t kTongueOnBottomRight = 32;
inline constexpr uint64_t kTongueOnRightCenter = 64;  // a value of its own, not a bit to combine

// The frame's geometry without pictures.
struct OVDropViewLayout {
    // The size the frame is built at (width and height exchanged for the right-centre tongue) and whether the
    // built frame is turned a quarter clockwise to show it.
    QSizeF buildSize;
    bool turned = false;
    uint64_t buildFlag = 0;  // the flag the columns are built with (top-centre for the right-centre tongue)

    struct Column {
        double x, width;
        enum Kind { Left, Plain, Tongue, Right } kind;
        bool tongueTop, tongueBottom;
    };
    std::vector<Column> columns;

    // cornerWidth: the width of "top_left"; rightWidth: of "top_right"; tongueWidth: of "tongue_top".
    static OVDropViewLayout make(QSizeF viewSize, uint64_t flag, double cornerWidth, double rightWidth,
                                 double tongueWidth);
};

class OVDropView : public QWidget {
    Q_OBJECT
public:
    explicit OVDropView(QWidget* parent = nullptr);

    // "drop_1_back" until set.
    QString backgroundImageName() const;
    void setBackgroundImageName(const QString& name) { backgroundImageName_ = name; }
    uint64_t tonguePositionFlag() const { return tonguePositionFlag_; }
    // Does not redraw; the owner calls update().
    void setTonguePositionFlag(uint64_t flag) { tonguePositionFlag_ = flag; }

    // The middle of the tongue along the edge it stands on (view x), or none without a tongue and for the
    // right-centre one; whoever places the view points the tongue with it.
    std::optional<double> tongueCenterX() const;

    // The frame as it is shown (turned when it has to be), at the given pixel ratio.
    QPixmap framePixmap(qreal devicePixelRatio) const;
    // How many times the frame was composed (tests check that painting reuses it).
    int composeCount() const { return composeCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPixmap compose(qreal ratio) const;

    QString backgroundImageName_;
    uint64_t tonguePositionFlag_ = 0;
    mutable QPixmap cache_;
    mutable QString cacheKey_;
    mutable int composeCount_ = 0;
};

}  // namespace ov
