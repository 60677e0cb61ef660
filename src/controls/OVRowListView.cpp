// The list of row views: layout of the rows in sight, reuse pools, selection, drags and drops.
#include "controls/OVRowListView.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "controls/OVOutlineView.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

// The identifier is kept on the widget itself, so recycle can find a view's pool from the view
// alone.
constexpr const char* kReuseProperty = "ovReuseIdentifier";
// Rows beyond the visible ones that keep their views, so that small scrolls make nothing.
constexpr double kOverscan = 64.0;

// Draws the drop feedback above the rows.
class OVDropIndicator : public QWidget {
public:
    explicit OVDropIndicator(QWidget* parent) : QWidget(parent) {
        // The indicator covers the whole viewport once resized, so without this attribute it would
        // take the mouse presses meant for the rows below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    QRectF line;  // empty: none
    QRectF frame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = OVInterfaceColor(OVColorRole::SelectionFrame);
        if (!frame.isEmpty()) {
            p.setPen(QPen(accent, 2));
            p.setBrush(OVInterfaceColor(OVColorRole::SelectionFrame, 28 / 255.0));
            // The pen is 2 wide and straddles the path, so the inset keeps the stroke within the
            // rows' rectangle instead of being cut off at the viewport's sides.
            p.drawRoundedRect(frame.adjusted(2, 1, -2, -1), 4, 4);
        }
        if (!line.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawRect(line);
            p.drawEllipse(QPointF(line.left() + 3, line.center().y()), 3.5, 3.5);
        }
    }
};

}  // namespace

void OVRowListDataSource::setViewSelected(OVRowListView*, QWidget* view, bool selected) {
    if (!view) return;
    // Setting a dynamic property does not repaint a widget, hence the explicit update after it.
    view->setProperty("ovSelected", selected);
    view->update();
}

OVRowListView::OVRowListView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    // The drag handlers and layoutRows look the indicator up by this object name among the
    // viewport's direct children, so the name and the parent must stay as they are.
    auto* indicator = new OVDropIndicator(viewport());
    indicator->setObjectName("ovDropIndicator");
    indicator->hide();
}

OVRowListView::~OVRowListView() { dataSource_ = nullptr; }

// The pointer is not owned. Null empties the list. The reload runs with the new source already
// set, so that source is the one asked to deselect the old views, and pooled views stay available
// to it under their identifiers.
void OVRowListView::setDataSource(OVRowListDataSource* dataSource) {
    dataSource_ = dataSource;
    reloadData();
}

void OVRowListView::setReuseIdentifier(QWidget* view, const std::string& identifier) {
    if (view) view->setProperty(kReuseProperty, QString::fromStdString(identifier));
}

std::string OVRowListView::reuseIdentifier(const QWidget* view) {
    return view ? view->property(kReuseProperty).toString().toStdString() : std::string();
}

// Takes the view pooled last. Pool entries are guarded pointers, so a widget destroyed while it
// waited reads as null and is skipped. The view comes back hidden, and layoutRows or viewAtRow
// shows it again.
QWidget* OVRowListView::dequeueReusableView(const std::string& identifier) {
    auto it = pools_.find(identifier);
    if (it == pools_.end()) return nullptr;
    while (!it->second.empty()) {
        QPointer<QWidget> view = it->second.back();
        it->second.pop_back();
        if (view) return view;
    }
    return nullptr;
}

// Running sums of the heights from fromRow on; the offsets before it must already be right. With
// heights 20, 30, 40 and fromRow 2, y starts at 20 + 30 = 50. A fromRow equal to the row count, as
// after removing the last rows, only trims the vector.
void OVRowListView::recomputeOffsets(int64_t fromRow) {
    offsets_.resize(heights_.size());
    double y = fromRow > 0 && fromRow <= int64_t(offsets_.size())
                   ? offsets_[size_t(fromRow - 1)] + heights_[size_t(fromRow - 1)]
                   : 0.0;
    for (size_t r = size_t(std::max<int64_t>(fromRow, 0)); r < heights_.size(); ++r) {
        offsets_[r] = y;
        y += heights_[r];
    }
}

double OVRowListView::heightOfRowAt(int64_t row) const {
    return row >= 0 && row < numberOfRows() ? heights_[size_t(row)] : 0.0;
}

// Rows past the end give the bottom of the content, which lets the drop feedback ask for the edge
// below the last row.
double OVRowListView::yOfRow(int64_t row) const {
    if (row < 0) return 0.0;
    if (row >= numberOfRows()) return contentHeight();
    return offsets_[size_t(row)];
}

double OVRowListView::contentHeight() const { return heights_.empty() ? 0.0 : offsets_.back() + heights_.back(); }

int64_t OVRowListView::rowAtPoint(const QPoint& viewportPoint) const {
    const double y = viewportPoint.y() + verticalScrollBar()->value();
    if (heights_.empty() || y < 0 || y >= contentHeight()) return -1;
    // Finds the first row that starts below y and steps one back. With offsets 0, 20, 50, y = 20
    // gives index 2 and so row 1. A row of zero height shares its offset with the next one and is
    // never hit.
    auto it = std::upper_bound(offsets_.begin(), offsets_.end(), y);
    return int64_t(it - offsets_.begin()) - 1;
}

void OVRowListView::updateScrollBar() {
    // Rounded up so that the last fraction of a pixel can be scrolled to: content 500.4 in a page
    // of 300 gives the range 0 to 201. Content shorter than the page gives an empty range.
    const int content = int(std::ceil(contentHeight()));
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, content - page));
}

// Runs for new and dequeued views alike, so made_ counts views handed over by the source, not
// widgets created. Installing the same filter again does not make it run twice.
void OVRowListView::adopt(QWidget* view) {
    if (view->parentWidget() != viewport()) view->setParent(viewport());
    view->installEventFilter(this);
    ++made_;
}

QWidget* OVRowListView::makeView(int64_t row) {
    if (!dataSource_) return nullptr;
    QWidget* view = dataSource_->viewForRow(this, row);
    // Nothing is recorded for a row without a view, so the next layout asks the source for it
    // again.
    if (!view) return nullptr;
    adopt(view);
    live_[row] = view;
    dataSource_->setViewSelected(this, view, row == selectedRow_);
    return view;
}

// Leaves live_ alone: callers drop or replace the map entry themselves. Accepts null, which is
// what live_ holds once a view was destroyed elsewhere.
void OVRowListView::recycle(QWidget* view) {
    if (!view) return;
    const std::string identifier = reuseIdentifier(view);
    if (identifier.empty()) {
        view->hide();
        // Deferred, because a reload can be triggered from within a mouse event that this very
        // view is still handling.
        view->deleteLater();
        return;
    }
    view->hide();
    // Deselected before pooling, so that the next row to use the view does not inherit the
    // highlight.
    if (dataSource_) dataSource_->setViewSelected(this, view, false);
    pools_[identifier].push_back(view);
}

void OVRowListView::layoutRows() {
    // The source's callbacks may lead back here, which would change live_ during the loops below;
    // nested calls therefore return at once.
    if (inLayout_) return;
    inLayout_ = true;
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    const int width = viewport()->width();
    int64_t first = 0, last = -1;
    if (!heights_.empty()) {
        // Both searches rely on offsets_ being sorted. With rows 20 high, top 200 and a viewport
        // of 100, the range 136 to 364 gives first = 6 (starts at 120) and last = 18 (starts at
        // 360).
        auto lo = std::upper_bound(offsets_.begin(), offsets_.end(), top - kOverscan);
        first = std::max<int64_t>(0, int64_t(lo - offsets_.begin()) - 1);
        auto hi = std::lower_bound(offsets_.begin(), offsets_.end(), bottom + kOverscan);
        last = int64_t(hi - offsets_.begin()) - 1;
    }
    // Recycling comes before making, so that views leaving one edge can be dequeued at once for
    // rows entering at the other.
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->first < first || it->first > last || !it->second) {
            recycle(it->second);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    for (int64_t row = first; row <= last; ++row) {
        QWidget* view = nullptr;
        auto it = live_.find(row);
        if (it != live_.end()) view = it->second;
        if (!view) view = makeView(row);
        if (!view) continue;
        const QRect frame(0, int(std::lround(offsets_[size_t(row)] - top)), width,
                          int(std::lround(heights_[size_t(row)])));
        if (view->geometry() != frame) view->setGeometry(frame);
        // Both dequeued views and new children of a visible viewport start hidden.
        if (view->isHidden()) view->show();
    }
    // Views made above are stacked over their older siblings, so the indicator has to be brought
    // to the front again.
    if (QWidget* indicator = viewport()->findChild<QWidget*>("ovDropIndicator", Qt::FindDirectChildrenOnly))
        indicator->raise();
    inLayout_ = false;
}

// The order matters: the scroll range is computed from the offsets, and a shrinking range can move
// the scroll value, which lays the rows out at once through scrollContentsBy.
void OVRowListView::rowsChanged(int64_t fromRow) {
    recomputeOffsets(fromRow);
    updateScrollBar();
    layoutRows();
    emit contentHeightChanged();
}

void OVRowListView::reloadData() {
    for (auto& [row, view] : live_) recycle(view);
    live_.clear();
    heights_.clear();
    const int64_t count = dataSource_ ? std::max<int64_t>(0, dataSource_->numberOfRows(this)) : 0;
    heights_.reserve(size_t(count));
    // Negative heights become 0, which keeps offsets_ sorted for the binary searches.
    for (int64_t r = 0; r < count; ++r) heights_.push_back(std::max(0.0, dataSource_->heightOfRow(this, r)));
    // The selection is kept by index, not by content. If it falls off the end it is cleared
    // without calling selectionDidChange.
    if (selectedRow_ >= count) selectedRow_ = -1;
    rowsChanged(0);
}

// For rows whose content changed while the row count stayed the same. The range is clipped to the
// existing rows, and the layout in rowsChanged asks for the replacement views.
void OVRowListView::reloadRows(int64_t first, int64_t count) {
    if (!dataSource_) return;
    const int64_t end = std::min(first + count, numberOfRows());
    for (int64_t r = std::max<int64_t>(first, 0); r < end; ++r) {
        heights_[size_t(r)] = std::max(0.0, dataSource_->heightOfRow(this, r));
        auto it = live_.find(r);
        if (it != live_.end()) {
            recycle(it->second);
            live_.erase(it);
        }
    }
    rowsChanged(std::max<int64_t>(first, 0));
}

void OVRowListView::noteHeightOfRowsChanged(int64_t first, int64_t count) {
    if (!dataSource_) return;
    const int64_t end = std::min(first + count, numberOfRows());
    for (int64_t r = std::max<int64_t>(first, 0); r < end; ++r)
        heights_[size_t(r)] = std::max(0.0, dataSource_->heightOfRow(this, r));
    rowsChanged(std::max<int64_t>(first, 0));
}

// The source must already contain the new rows, since their heights are asked for at their new
// indexes. A row equal to the count appends.
void OVRowListView::insertRows(int64_t row, int64_t count) {
    if (!dataSource_ || count <= 0) return;
    row = std::clamp<int64_t>(row, 0, numberOfRows());
    std::map<int64_t, QPointer<QWidget>> moved;
    // Keys are shifted into a fresh map because shifting in place would run into entries not moved
    // yet. Inserting 2 rows at 4 turns live rows 3, 4, 5 into 3, 6, 7.
    for (auto& [r, view] : live_) moved[r >= row ? r + count : r] = view;
    live_ = std::move(moved);
    if (selectedRow_ >= row) selectedRow_ += count;
    std::vector<double> added;
    for (int64_t r = row; r < row + count; ++r) added.push_back(std::max(0.0, dataSource_->heightOfRow(this, r)));
    heights_.insert(heights_.begin() + ptrdiff_t(row), added.begin(), added.end());
    rowsChanged(row);
}

// The source should have dropped the rows before this call, because the closing layout may ask it
// for views at the new indexes. Removing 2 rows at 4 recycles the views of 4 and 5, and row 6
// becomes 4. Removing the selected row clears the selection without telling the source.
void OVRowListView::removeRows(int64_t row, int64_t count) {
    if (count <= 0 || row < 0 || row >= numberOfRows()) return;
    count = std::min(count, numberOfRows() - row);
    std::map<int64_t, QPointer<QWidget>> moved;
    for (auto& [r, view] : live_) {
        if (r >= row && r < row + count) recycle(view);
        else moved[r >= row + count ? r - count : r] = view;
    }
    live_ = std::move(moved);
    if (selectedRow_ >= row && selectedRow_ < row + count) selectedRow_ = -1;
    else if (selectedRow_ >= row + count) selectedRow_ -= count;
    heights_.erase(heights_.begin() + ptrdiff_t(row), heights_.begin() + ptrdiff_t(row + count));
    rowsChanged(row);
}

void OVRowListView::moveRow(int64_t from, int64_t to) {
    const int64_t n = numberOfRows();
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    // Maps an old index to the new one. For a move from 1 to 3, row 1 becomes 3, 2 becomes 1, 3
    // becomes 2, and the others stay.
    const auto newIndex = [&](int64_t r) {
        if (r == from) return to;
        if (from < to && r > from && r <= to) return r - 1;
        if (from > to && r >= to && r < from) return r + 1;
        return r;
    };
    std::map<int64_t, QPointer<QWidget>> moved;
    for (auto& [r, view] : live_) moved[newIndex(r)] = view;
    live_ = std::move(moved);
    if (selectedRow_ >= 0) selectedRow_ = newIndex(selectedRow_);
    const double h = heights_[size_t(from)];
    heights_.erase(heights_.begin() + ptrdiff_t(from));
    // Since the height was erased first, inserting at `to` puts it at its final index in both
    // directions.
    heights_.insert(heights_.begin() + ptrdiff_t(to), h);
    // Rows before the smaller index keep their offsets. The total height is unchanged, so neither
    // the scroll range nor contentHeightChanged is involved.
    recomputeOffsets(std::min(from, to));
    layoutRows();
}

QWidget* OVRowListView::viewAtRow(int64_t row, bool makeIfNecessary) {
    auto it = live_.find(row);
    if (it != live_.end() && it->second) return it->second;
    if (!makeIfNecessary || row < 0 || row >= numberOfRows()) return nullptr;
    QWidget* view = makeView(row);
    if (view) {
        // No layout runs here, so the view is placed by hand. If the row is out of sight, the next
        // layoutRows recycles the view, so callers should not hold on to it.
        view->setGeometry(0, int(std::lround(offsets_[size_t(row)] - verticalScrollBar()->value())),
                          viewport()->width(), int(std::lround(heights_[size_t(row)])));
        view->show();
    }
    return view;
}

int64_t OVRowListView::rowForView(const QWidget* view) const {
    for (const auto& [row, v] : live_)
        if (v == view) return row;
    return -1;
}

void OVRowListView::enumerateViews(const std::function<void(int64_t, QWidget*)>& fn) const {
    // Iterates over a copy so that fn may reload or change rows. The guarded pointers in the copy
    // turn null if a view is destroyed meanwhile.
    const auto copy = live_;
    for (const auto& [row, view] : copy)
        if (view) fn(row, view);
}

void OVRowListView::scrollRowToVisible(int64_t row) {
    if (row < 0 || row >= numberOfRows()) return;
    const double top = offsets_[size_t(row)], bottom = top + heights_[size_t(row)];
    QScrollBar* bar = verticalScrollBar();
    // Scrolls no further than needed, rounding outwards. A row from 480 to 520 below a page of 300
    // sets the value to 220, which puts its bottom at the page's bottom.
    if (top < bar->value()) bar->setValue(int(top));
    else if (bottom > bar->value() + viewport()->height()) bar->setValue(int(std::ceil(bottom - viewport()->height())));
}

void OVRowListView::selectRow(int64_t row) {
    if (row >= numberOfRows()) row = -1;
    if (row == selectedRow_) return;
    const int64_t old = selectedRow_;
    // Stored before the callbacks so that they already read the new selection. Only views that
    // exist are updated; makeView applies the state to those made later.
    selectedRow_ = row;
    if (!dataSource_) return;
    if (QWidget* v = viewAtRow(old)) dataSource_->setViewSelected(this, v, false);
    if (QWidget* v = viewAtRow(row)) dataSource_->setViewSelected(this, v, true);
}

void OVRowListView::setDragAndDropEnabled(bool enabled) {
    dragAndDrop_ = enabled;
    viewport()->setAcceptDrops(enabled);
    setAcceptDrops(enabled);
}

// Meant to be called from within validateDrop: dragMoveEvent clears the range just before
// validating and reads it just after. It matters only for a drop onto a row, not between rows.
void OVRowListView::setDropHighlightRows(int64_t first, int64_t count) {
    highlightFirst_ = first;
    highlightCount_ = count;
}

void OVRowListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The indicator draws in viewport coordinates, so it has to cover the viewport exactly.
    if (QWidget* indicator = viewport()->findChild<QWidget*>("ovDropIndicator", Qt::FindDirectChildrenOnly))
        indicator->setGeometry(viewport()->rect());
    updateScrollBar();
    layoutRows();
}

// The deltas are not needed, as layoutRows places the rows from the scroll bar's current value.
void OVRowListView::scrollContentsBy(int, int) { layoutRows(); }

void OVRowListView::setOutlineBehavior(bool on) {
    if (on == outlineBehavior_) return;
    outlineBehavior_ = on;
    if (!on) return;
    setFocusPolicy(Qt::StrongFocus);
    // Qt carries the range, value and steps over to the new bar and deletes the old one, so
    // pointers to the earlier scroll bar must not be kept.
    setVerticalScrollBar(new OVScroller(this));
}

void OVRowListView::enterEvent(QEnterEvent* event) {
    // Someone typing keeps the keyboard.
    if (outlineBehavior_ && !visibleRegion().isEmpty() && !OVFocusIsInTextEditor()) setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::enterEvent(event);
}

void OVRowListView::keyPressEvent(QKeyEvent* event) {
    if (!outlineBehavior_) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool vertical = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
    // The keypad modifier is let through because macOS sets it on ordinary arrow keys.
    if (!vertical || event->modifiers() & ~Qt::KeypadModifier) {
        event->ignore();  // on to the window
        return;
    }
    const int64_t step = event->key() == Qt::Key_Up ? -1 : 1;
    // Without a selection the search starts just outside the list, so Down tries row 0 first and
    // Up tries the last row.
    int64_t row = selectedRow_ < 0 ? (step > 0 ? -1 : numberOfRows()) : selectedRow_;
    for (row += step; row >= 0 && row < numberOfRows(); row += step)
        if (!dataSource_ || dataSource_->shouldSelectRow(this, row)) break;
    // No selectable row in that direction: selection and scroll position stay, and the key still
    // counts as handled.
    if (row < 0 || row >= numberOfRows()) return;
    selectRow(row);
    scrollRowToVisible(row);
    // selectRow is silent, so a change made by the user has to be reported here, as pressOnRow
    // does.
    if (dataSource_) dataSource_->selectionDidChange(this);
}

void OVRowListView::keyReleaseEvent(QKeyEvent* event) {
    if (!outlineBehavior_) QAbstractScrollArea::keyReleaseEvent(event);
    else if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) event->ignore();
}

// A menu click neither selects the row nor arms a drag. A plain left press does arm one, even on a
// row that may not be selected.
void OVRowListView::pressOnRow(int64_t row, QMouseEvent* event, QWidget* from) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && control)) {
        if (dataSource_) dataSource_->contextMenuForRow(this, row, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    pressRow_ = row;
    // Kept in viewport coordinates, the same ones the move handler compares with.
    pressPosition_ = from->mapTo(viewport(), event->position().toPoint());
    if (dataSource_ && row != selectedRow_ && dataSource_->shouldSelectRow(this, row)) {
        selectRow(row);
        dataSource_->selectionDidChange(this);
    }
}

bool OVRowListView::eventFilter(QObject* watched, QEvent* event) {
    auto* view = qobject_cast<QWidget*>(watched);
    // Row views are direct children of the viewport; anything else is left to the base class.
    if (!view || view->parentWidget() != viewport()) return QAbstractScrollArea::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const int64_t row = rowForView(view);
            if (row >= 0) pressOnRow(row, static_cast<QMouseEvent*>(event), view);
            break;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (!dragAndDrop_ || pressRow_ < 0 || !(me->buttons() & Qt::LeftButton) || !dataSource_) break;
            const QPoint at = view->mapTo(viewport(), me->position().toPoint());
            if ((at - pressPosition_).manhattanLength() < QApplication::startDragDistance()) break;
            const int64_t row = pressRow_;
            // Disarmed before the source is asked and before exec, which blocks until the drop. A
            // refused drag is thus asked for only once per press.
            pressRow_ = -1;
            if (QMimeData* data = dataSource_->mimeDataForRow(this, row)) {
                auto* drag = new QDrag(viewport());
                drag->setMimeData(data);
                if (QWidget* rowView = viewAtRow(row)) {
                    QPixmap picture = rowView->grab();
                    drag->setPixmap(picture);
                    // Puts the pointer at the same spot in the picture where it held the row, so
                    // the picture does not jump.
                    drag->setHotSpot(rowView->mapFrom(viewport(), at));
                }
                drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
                // The drop may have moved or removed rows while exec ran, so neither the row nor
                // its view is used afterwards.
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            pressRow_ = -1;
            break;
        default:
            break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// The top quarter of a row means before it, the bottom quarter before the next one, and the middle
// half onto it. For a height of 40 that is y below 10, y from 30, and between. Below the content,
// or in an empty list, the target is the end.
std::optional<OVRowDropTarget> OVRowListView::dropTargetAt(const QPoint& viewportPoint) const {
    const int64_t count = numberOfRows();
    const int64_t row = rowAtPoint(viewportPoint);
    if (row < 0) return OVRowDropTarget{viewportPoint.y() < 0 ? 0 : count, true};
    const double y = viewportPoint.y() + verticalScrollBar()->value() - offsets_[size_t(row)];
    const double h = heights_[size_t(row)];
    if (y < h * 0.25) return OVRowDropTarget{row, true};
    if (y >= h * 0.75) return OVRowDropTarget{row + 1, true};
    return OVRowDropTarget{row, false};
}

bool OVRowListView::dragStartedHere(const QDropEvent* event) const {
    const QObject* source = event->source();
    // The source is null for drags from other applications; drags begun in eventFilter carry the
    // viewport.
    return source && (source == viewport() || source == this);
}

void OVRowListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!dragAndDrop_) return event->ignore();
    // Accepted whatever the data is, because each move decides anew whether the spot under the
    // pointer takes it.
    event->accept();
}

void OVRowListView::dragMoveEvent(QDragMoveEvent* event) {
    auto* indicator =
        static_cast<OVDropIndicator*>(viewport()->findChild<QWidget*>("ovDropIndicator", Qt::FindDirectChildrenOnly));
    dropTarget_.reset();
    highlightFirst_ = -1;
    highlightCount_ = 0;
    const QPoint at = event->position().toPoint();
    // Near the top or bottom edge the list scrolls along.
    QScrollBar* bar = verticalScrollBar();
    // Scrolling comes before the target is looked up, so that the target matches the rows now
    // under the pointer. The bar clamps the value at both ends.
    if (at.y() < 16) bar->setValue(bar->value() - 8);
    else if (at.y() > viewport()->height() - 16) bar->setValue(bar->value() + 8);
    std::optional<OVRowDropTarget> target = dragAndDrop_ ? dropTargetAt(at) : std::nullopt;
    // validateDrop writes into the local target, so dropTarget_ is set only from an accepted and
    // possibly redirected one.
    if (target && dataSource_ && dataSource_->validateDrop(this, event->mimeData(), dragStartedHere(event), &*target)) {
        dropTarget_ = target;
        event->setDropAction(dragStartedHere(event) ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    if (indicator) {
        indicator->line = QRectF();
        indicator->frame = QRectF();
        const double top = bar->value();
        if (dropTarget_ && dropTarget_->above) {
            indicator->line = QRectF(4, yOfRow(dropTarget_->row) - top - 1, viewport()->width() - 8, 2);
        } else if (dropTarget_) {
            // The owner's range wins over the single target row. With first 2 and count 3 the
            // frame runs from the top of row 2 to the top of row 5.
            const int64_t first = highlightCount_ > 0 ? highlightFirst_ : dropTarget_->row;
            const int64_t n = highlightCount_ > 0 ? highlightCount_ : 1;
            const double y0 = yOfRow(first) - top, y1 = yOfRow(first + n) - top;
            indicator->frame = QRectF(0, y0, viewport()->width(), y1 - y0);
        }
        indicator->setVisible(dropTarget_.has_value());
        indicator->raise();
        indicator->update();
    }
}

void OVRowListView::dragLeaveEvent(QDragLeaveEvent*) {
    dropTarget_.reset();
    if (QWidget* indicator = viewport()->findChild<QWidget*>("ovDropIndicator", Qt::FindDirectChildrenOnly))
        indicator->hide();
}

void OVRowListView::dropEvent(QDropEvent* event) {
    if (QWidget* indicator = viewport()->findChild<QWidget*>("ovDropIndicator", Qt::FindDirectChildrenOnly))
        indicator->hide();
    std::optional<OVRowDropTarget> target = dragAndDrop_ ? dropTargetAt(event->position().toPoint()) : std::nullopt;
    const bool fromHere = dragStartedHere(event);
    dropTarget_.reset();
    // The target is looked up and validated afresh instead of taken from the last move, so any
    // redirection by the source applies here too.
    if (!target || !dataSource_ || !dataSource_->validateDrop(this, event->mimeData(), fromHere, &*target))
        return event->ignore();
    // The list changes no rows itself; the source performs the drop and reports the row changes
    // through calls such as moveRow or insertRows.
    if (dataSource_->acceptDrop(this, event->mimeData(), fromHere, *target)) {
        event->setDropAction(fromHere ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace ov
