// The services framework's window bases: OVTopBarLessWindow (its own header) and OVAbstractDimmWindow, a window
// whose body is a tiled pattern and which can lay a dark veil over its content while something modal is in front
// of it.
#pragma once
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "services/OVTopBarLessWindow.h"

namespace ov {

class OVAbstractDimmWindow : public QWidget {
    Q_OBJECT
public:
    explicit OVAbstractDimmWindow(QWidget* parent = nullptr);

    QPixmap patternImage() const { return pattern_; }
    // The image tiled behind the content; a null image leaves the palette's window colour.
    void setPatternImage(const QPixmap& image);

    bool isDimmed() const { return dimmed_; }
    // Lays a translucent dark veil over the whole content (or takes it away).
    void setDimmed(bool dimmed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPixmap pattern_;
    bool dimmed_ = false;
    QPointer<QWidget> veil_;
};

}  // namespace ov
