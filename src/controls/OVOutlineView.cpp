// Outline, trash, scroller and drag views.
#include "controls/OVOutlineView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <cmath>

#include "controls/OVTextField.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

// The rows' parent: paints the selected row's band behind it.
class OVOutlineRowContainer : public QWidget {
public:
    explicit OVOutlineRowContainer(QWidget* parent) : QWidget(parent) {}
    // In the container's own coordinates, set by relayoutRows(); empty when no row is selected.
    QRect selection;

protected:
    void paintEvent(QPaintEvent*) override {
        if (selection.isEmpty()) return;
        QPainter p(this);
        p.fillRect(selection, OVInterfaceColor(OVColorRole::Selection, 70 / 255.0));
    }
};

}  // namespace

// --- OVOutlineView -------------------------------------------------------------------------------------------

OVOutlineView::OVOutlineView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The container follows the viewport's width, so rows fill it and no horizontal bar is needed.
    setWidgetResizable(true);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    container_ = new OVOutlineRowContainer(this);
    auto* layout = new QVBoxLayout(container_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch takes the spare height, so a few rows stay together at the top.
    layout->addStretch(1);
    setWidget(container_);
    viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns this property on.
    container_->setAutoFillBackground(false);
}

// Rows missing from the new list are deleted later, while rows in both lists live on and are only
// placed again. The rows become children of the container. The selection is cleared without
// selectionDidChange, so a caller that shows the selection elsewhere has to update that itself.
void OVOutlineView::setRows(const std::vector<QWidget*>& rows) {
    for (const auto& row : rows_)
        if (row && std::find(rows.begin(), rows.end(), row.data()) == rows.end()) row->deleteLater();
    rows_.clear();
    // Deleting a layout item frees only the item, the old stretch included, and not the row widget
    // it held.
    auto* layout = static_cast<QVBoxLayout*>(container_->layout());
    while (layout->count() > 0) delete layout->takeAt(0);
    for (QWidget* row : rows) {
        row->setParent(container_);
        layout->addWidget(row);
        rows_.emplace_back(row);
        // Presses anywhere in a row select it; they go on to the row's own controls.
        row->installEventFilter(this);
        // Only children present now are watched; controls added to a row later need the filter
        // too. Installing it again on a kept row does not double it.
        for (QWidget* child : row->findChildren<QWidget*>()) child->installEventFilter(this);
        row->show();
    }
    layout->addStretch(1);
    selectedRow_ = -1;
    relayoutRows();
}

// An index outside the rows, -1 included, gives null, so callers can pass selectedRow_ unchecked.
QWidget* OVOutlineView::viewAtRow(int row) const {
    return row >= 0 && row < numberOfRows() ? rows_[size_t(row)].data() : nullptr;
}

// Climbs from the view through its parents until one of them is a row, so a label deep inside a
// row finds that row; a null or outside view gives -1.
int OVOutlineView::rowForView(const QWidget* view) const {
    for (const QWidget* w = view; w; w = w->parentWidget())
        for (int i = 0; i < numberOfRows(); ++i)
            if (rows_[size_t(i)] == w) return i;
    return -1;
}

int OVOutlineView::rowAtPoint(QPoint viewportPoint) const {
    // Row geometry is in container coordinates, so mapping the point also accounts for scrolling.
    const QPoint p = container_->mapFrom(viewport(), viewportPoint);
    for (int i = 0; i < numberOfRows(); ++i)
        if (rows_[size_t(i)] && rows_[size_t(i)]->geometry().contains(p)) return i;
    return -1;
}

// -1 clears the selection, other indexes outside the rows are ignored, and selecting the current
// row again does nothing. The signal comes last, when the band and the scroll position already
// match the new row.
void OVOutlineView::selectRow(int row) {
    if (row < -1 || row >= numberOfRows()) return;
    if (row == selectedRow_) return;
    selectedRow_ = row;
    relayoutRows();
    if (QWidget* view = viewAtRow(row)) ensureWidgetVisible(view, 0, 0);
    emit selectionDidChange(row);
}

// The band is a copy of the selected row's geometry, so this must run again whenever that row
// moves or changes size; eventFilter() sees to that.
void OVOutlineView::relayoutRows() {
    auto* c = static_cast<OVOutlineRowContainer*>(container_);
    QWidget* view = viewAtRow(selectedRow_);
    c->selection = view ? view->geometry() : QRect();
    c->update();
}

bool OVOutlineView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const int row = rowForView(static_cast<QWidget*>(watched));
        if (row >= 0) selectRow(row);
    } else if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        // Without a selection viewAtRow() is null and matches no watched object.
        if (watched == viewAtRow(selectedRow_)) relayoutRows();
    }
    // The base class follows the container's size through this same filter to keep the scroll bars
    // right, so events must reach it.
    return QScrollArea::eventFilter(watched, event);
}

void OVOutlineView::setBecomeFirstResponderOnMouseOver(bool on) {
    if (on == becomeFirstResponderOnMouseOver_) return;
    becomeFirstResponderOnMouseOver_ = on;
    // The pointer may already be inside, in which case no enter event would follow.
    if (on && underMouse()) mouseEntered();
}

void OVOutlineView::enterEvent(QEnterEvent* event) {
    if (becomeFirstResponderOnMouseOver_) mouseEntered();
    QScrollArea::enterEvent(event);
}

// An outline that is hidden or wholly clipped does not take the focus.
void OVOutlineView::mouseEntered() {
    // Someone typing keeps the keyboard.
    if (visibleRegion().isEmpty() || OVFocusIsInTextEditor()) return;
    setFocus(Qt::MouseFocusReason);
}

void OVOutlineView::keyPressEvent(QKeyEvent* event) {
    const bool vertical = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
    // Arrows from the numeric pad carry KeypadModifier and still count; with Shift, Control or
    // another modifier the key is passed on.
    if (!vertical || event->modifiers() & ~Qt::KeypadModifier) {
        event->ignore();  // on to the window
        return;
    }
    if (numberOfRows() == 0) return;
    const int step = event->key() == Qt::Key_Up ? -1 : 1;
    // With nothing selected, Down starts before the first row and Up after the last: in five rows
    // Down gives -1 + 1 = 0 and Up gives 5 - 1 = 4. At either end the clamp returns the same row
    // and selectRow() does nothing.
    const int from = selectedRow_ < 0 ? (step > 0 ? -1 : numberOfRows()) : selectedRow_;
    selectRow(std::clamp(from + step, 0, numberOfRows() - 1));
}

void OVOutlineView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) event->ignore();
}

// --- OVTrashView ---------------------------------------------------------------------------------------------

OVTrashView::OVTrashView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

bool OVTrashView::acceptsDrag(const QMimeData* data, QObject* dragSource) {
    // Files and anything dragged in from other programs never reach the delegate.
    if (!data || !dragSource || !data->hasFormat(QString::fromLatin1(kOVPresetRowDragType))) return false;
    OVTrashViewDelegate* d = delegate();
    // The delegate has the last word; without one, no drag is taken.
    return d && d->trashViewShouldTrashInfo(this, data);
}

void OVTrashView::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptsDrag(event->mimeData(), event->source())) {
        event->ignore();
        return;
    }
    // Set before accept(), which keeps the chosen action, so the source is told of a move whatever
    // action it proposed.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    highlighted_ = true;
    update();
}

void OVTrashView::dragMoveEvent(QDragMoveEvent* event) {
    // The flag holds the answer given on entry, so the delegate is not asked again at each move.
    if (!highlighted_) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void OVTrashView::dragLeaveEvent(QDragLeaveEvent*) {
    highlighted_ = false;
    update();
}

void OVTrashView::dropEvent(QDropEvent* event) {
    // No leave event follows a drop, so the highlight has to be cleared here.
    highlighted_ = false;
    update();
    OVTrashViewDelegate* d = delegate();
    // The check is made afresh, and the operation runs only if it passes. Ignoring the event tells
    // the source that the drop was not taken.
    if (!acceptsDrag(event->mimeData(), event->source()) || !d ||
        !d->trashViewPerformDragOperation(this, event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void OVTrashView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (highlighted_) p.fillRect(rect(), OVInterfaceColor(OVColorRole::TrashHighlight));
    OVTextStyle style;
    style.font = OVInterfaceFont(11, QFont::DemiBold);
    style.color = Qt::white;
    style.alignment = Qt::AlignCenter;
    OVDrawTextLine(p, rect(), OVLocalized("DRAG HERE TO DELETE"), style);
}

// --- OVScroller ----------------------------------------------------------------------------------------------

QRectF OVScrollerGeometry::knobRect(QSizeF slot, double minimum, double maximum, double page, double value,
                                    double knobWidth, double minimumLength) {
    const double H = slot.height(), range = maximum - minimum;
    // With no range the knob fills the slot, and the division by the range below is avoided.
    double length = H, y = 0;
    if (range > 0) {
        // The knob's share of the slot is the page's share of the whole content: height 200, range
        // 300 and page 100 give 200 * 100 / 400 = 50. The minimum length is itself held to the
        // slot height, or a very short slot would give std::clamp bounds in the wrong order.
        length = std::clamp(H * page / (range + page), std::min(minimumLength, H), H);
        // The knob can travel only the height it does not fill: half way along, with height 200
        // and length 50, it stands at 0.5 * 150 = 75.
        y = (std::clamp(value, minimum, maximum) - minimum) / range * (H - length);
    }
    return QRectF((slot.width() - knobWidth) / 2, y, knobWidth, length);
}

namespace {

// Hit-testing and dragging of the scroller follow its own geometry: no arrows, the slot is the whole bar.
class OVScrollerStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* option, SubControl sc,
                         const QWidget* widget) const override {
        const auto* scroller = qobject_cast<const OVScroller*>(widget);
        if (cc != CC_ScrollBar || !scroller) return QProxyStyle::subControlRect(cc, option, sc, widget);
        const QRect all = option->rect;
        const QRect knob = scroller->knobRect().toAlignedRect();
        // The full width of the bar at the knob's height can be grabbed, whatever the width of the
        // drawn knob.
        const QRect slider(all.x(), knob.y(), all.width(), knob.height());
        switch (sc) {
            case SC_ScrollBarGroove:
                return all;
            case SC_ScrollBarSlider:
                return slider;
            case SC_ScrollBarSubPage:
                return QRect(all.x(), all.y(), all.width(), slider.y() - all.y());
            case SC_ScrollBarAddPage:
                // QRect::bottom() is the last row inside, hence the + 1: in a bar of rows 0 to 99
                // with the knob on 20 to 49, this area starts at 50 and is 99 - 49 = 50 high.
                return QRect(all.x(), slider.bottom() + 1, all.width(), all.bottom() - slider.bottom());
            default:
                // The arrow buttons get an empty rectangle, so no click can land on them.
                return QRect();
        }
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent && qobject_cast<const OVScroller*>(widget))
            return int(std::ceil(OVScroller::scrollerWidth()));
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* scrollerStyle() {
    // setStyle() does not take ownership, so one shared style is parented to the application. The
    // guarded pointer notices when it is deleted, and the next call makes a new one.
    static QPointer<QStyle> style;
    if (!style) {
        style = new OVScrollerStyle();
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

OVScroller::OVScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setStyle(scrollerStyle());
    setFixedWidth(int(std::ceil(scrollerWidth())));
}

void OVScroller::getBackWidth(double* backWidth, double* thumbWidth) {
    // The huge start value marks the widths as not measured yet; they are read from the pictures
    // on the first call and kept for later ones.
    static double back = 3.4028234663852886e38, thumb = 3.4028234663852886e38;
    if (back == 3.4028234663852886e38) {
        back = OVImageNamed("scroller_back", 1.0).deviceIndependentSize().width();
        thumb = OVImageNamed("scroller_center", 1.0).deviceIndependentSize().width();
    }
    if (backWidth) *backWidth = back;
    if (thumbWidth) *thumbWidth = thumb;
}

double OVScroller::scrollerWidth() {
    double back = 0;
    getBackWidth(&back, nullptr);
    return back;
}

QRectF OVScroller::knobRect() const {
    double knob = 0;
    getBackWidth(nullptr, &knob);
    // sliderPosition() follows the pointer during a drag even when tracking is off and value()
    // lags behind.
    return OVScrollerGeometry::knobRect(size(), minimum(), maximum(), pageStep(), sliderPosition(), knob);
}

void OVScroller::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap back = OVImageNamed("scroller_back", OVPaintRatio(p));
    if (!back.isNull()) p.drawPixmap(QRectF(rect()), back, back.rect());
    // When everything fits there is nothing to scroll, and only the background is drawn.
    if (maximum() > minimum())
        OVDrawThreePartImage(p, knobRect(), "scroller_top", "scroller_center", "scroller_bottom",
                             OVThreePartOrientation::Vertical);
}

// --- OVDragView ----------------------------------------------------------------------------------------------

OVDragView::OVDragView(QWidget* parent) : QWidget(parent) { setCursor(Qt::ArrowCursor); }

// Until an area is set, a strip 31 high along the top edge is the handle.
QRect OVDragView::dragArea() const { return dragArea_.isEmpty() ? QRect(0, 0, width(), 31) : dragArea_; }

QRect OVDragView::validateFrame(const QRectF& frame, const QRect& bounds) {
    double x = std::max(frame.x(), double(bounds.x()));
    double y = std::max(frame.y(), double(bounds.y()));
    // The right and bottom limits are applied last and so win when the frame is larger than the
    // bounds: 400 wide in 300 gives x = 300 - 400 = -100, with the right edges aligned.
    x = std::min(x, double(bounds.x() + bounds.width()) - frame.width());
    y = std::min(y, double(bounds.y() + bounds.height()) - frame.height());
    return QRect(int(std::round(x)), int(std::round(y)), int(std::round(frame.width())),
                 int(std::round(frame.height())));
}

QRect OVDragView::validateFrame(const QRectF& frame) const {
    return parentWidget() ? validateFrame(frame, parentWidget()->rect()) : frame.toRect();
}

void OVDragView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragArea().contains(event->position().toPoint())) {
        dragging_ = true;
        // The grab point is kept in the view's own coordinates, which move along with it.
        dragOrigin_ = event->position();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OVDragView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    // The event position is relative to the view where it stands now, so only the distance from
    // the grab point is added: a view at x 50, grabbed at 10 with the pointer now at 15, goes to
    // 55. The stored origin is the one before the limits are applied.
    lastFrameOrigin_ = QPointF(pos()) + (event->position() - dragOrigin_);
    setGeometry(validateFrame(QRectF(lastFrameOrigin_, QSizeF(size()))));
}

void OVDragView::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace ov
