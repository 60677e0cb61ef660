// The services framework's window bases: OVTopBarLessWindow, a modal window without a title bar that is moved
// by dragging its body, and OVAbstractDimmWindow, a window whose body is a tiled pattern and which can lay a
// dark veil over its content while something modal is in front of it.
#pragma once
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace ov {

class OVTopBarLessWindow : public QDialog {
    Q_OBJECT
public:
    explicit OVTopBarLessWindow(QWidget* parent = nullptr);

    // Runs the window as the application's modal window; the code given to stopModalWithCode (or done).
    int runModal();
    void stopModalWithCode(int code) { done(code); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint dragOffset_;
    bool dragging_ = false;
};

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
