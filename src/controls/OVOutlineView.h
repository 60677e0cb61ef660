// Four small behaviour views. OVOutlineView: a list of row views without disclosure triangles that takes the
// keyboard when the pointer enters it and passes every key but the vertical arrows on to the window.
// OVTrashView: a drop target that deletes dragged preset rows through its delegate. OVScroller: a scroll bar drawn
// from images. OVDragView: a view the user drags about inside its parent by a handle strip.
#pragma once
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <vector>

#include "controls/OVControlSupport.h"

namespace ov {

class OVOutlineView : public QScrollArea {
    Q_OBJECT
public:
    explicit OVOutlineView(QWidget* parent = nullptr);

    // The rows, top to bottom; the outline takes them over (and deletes the ones it had).
    void setRows(const std::vector<QWidget*>& rows);
    int numberOfRows() const { return int(rows_.size()); }
    QWidget* viewAtRow(int row) const;
    int rowForView(const QWidget* view) const;
    // The row under a point of the viewport, or -1.
    int rowAtPoint(QPoint viewportPoint) const;
    int selectedRow() const { return selectedRow_; }
    // -1 clears the selection.
    void selectRow(int row);
    // No disclosure triangle is drawn or hit.
    QRect frameOfOutlineCellAtRow(int) const { return QRect(); }

    bool becomeFirstResponderOnMouseOver() const { return becomeFirstResponderOnMouseOver_; }
    void setBecomeFirstResponderOnMouseOver(bool on);

signals:
    void selectionDidChange(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void mouseEntered();
    void relayoutRows();

    QWidget* container_ = nullptr;
    std::vector<QPointer<QWidget>> rows_;
    int selectedRow_ = -1;
    bool becomeFirstResponderOnMouseOver_ = false;
};

class OVTrashView;

// Decides about drags onto the trash and deletes what is dropped.
class OVTrashViewDelegate {
public:
    virtual ~OVTrashViewDelegate() = default;
    virtual bool trashViewShouldTrashInfo(OVTrashView* trashView, const QMimeData* info) = 0;
    virtual bool trashViewPerformDragOperation(OVTrashView* trashView, const QMimeData* info) = 0;
};

// The drag format of the presets browser's own rows. Only such drags, started inside this program, reach the
// trash's delegate.
inline constexpr const char* kOVPresetRowDragType = "application/x-crestel-preset-row";

class OVTrashView : public QWidget {
    Q_OBJECT
public:
    explicit OVTrashView(QWidget* parent = nullptr);
    // The delegate is held weakly: a QObject that implements OVTrashViewDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    OVTrashViewDelegate* delegate() const { return dynamic_cast<OVTrashViewDelegate*>(delegate_.data()); }

    // Whether a drag may be dropped here: a preset row from this program that the delegate agrees to delete.
    bool acceptsDrag(const QMimeData* data, QObject* dragSource);
    bool isDragHighlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<QObject> delegate_;
    bool highlighted_ = false;
};

// The knob of an image scroller: its rectangle in a vertical slot.
struct OVScrollerGeometry {
    static QRectF knobRect(QSizeF slot, double minimum, double maximum, double pageStep, double value,
                           double knobImageWidth, double minimumLength = 20);
};

class OVScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit OVScroller(QWidget* parent = nullptr);
    // The widths of "scroller_back" and "scroller_center", measured once for the process.
    static void getBackWidth(double* backWidth, double* thumbWidth);
    // The slot image's width, whatever the size and style.
    static double scrollerWidth();
    QRectF knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class OVDragView : public QWidget {
    Q_OBJECT
public:
    explicit OVDragView(QWidget* parent = nullptr);
    // The handle in view coordinates; empty means the 31-point strip along the top.
    QRect dragArea() const;
    void setDragArea(const QRect& area) { dragArea_ = area; }
    bool isDragging() const { return dragging_; }
    // Keeps the size and holds the frame inside the parent's bounds, on whole points.
    QRect validateFrame(const QRectF& frame) const;
    static QRect validateFrame(const QRectF& frame, const QRect& parentBounds);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect dragArea_;
    bool dragging_ = false;
    QPointF dragOrigin_;
    QPointF lastFrameOrigin_;
};

}  // namespace ov
