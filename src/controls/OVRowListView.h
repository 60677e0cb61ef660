// OVRowListView: the panels' list of row views (the platform's table and outline views): rows of their own
// heights in a scroll area, views made only for the rows in sight and reused by identifier, single selection,
// row updates that keep the views of rows that did not change, and row drags and drops between or onto rows.
#pragma once
#include <QAbstractScrollArea>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace ov {

class OVRowListView;

// Where a drag would drop: between rows (above `row`; row == count means below the last row) or onto a row.
struct OVRowDropTarget {
    int64_t row = -1;
    bool above = true;
    bool operator==(const OVRowDropTarget&) const = default;
};

// What the list asks of its owner. Only the first three are required.
class OVRowListDataSource {
public:
    virtual ~OVRowListDataSource() = default;
    virtual int64_t numberOfRows(OVRowListView* list) = 0;
    virtual double heightOfRow(OVRowListView* list, int64_t row) = 0;
    // The view of a row: a new one, or one taken back with dequeueReusableView. The list owns it afterwards.
    virtual QWidget* viewForRow(OVRowListView* list, int64_t row) = 0;

    // Selection: whether a row may be selected (a click on it), and the change once made by the user.
    virtual bool shouldSelectRow(OVRowListView* list, int64_t row) { return true; }
    virtual void selectionDidChange(OVRowListView* list) {}
    // Shows a view selected or not (the default sets the "ovSelected" property and repaints it).
    virtual void setViewSelected(OVRowListView* list, QWidget* view, bool selected);

    // Dragging rows out: the data of a drag that starts on the row, or null when it may not start.
    virtual QMimeData* mimeDataForRow(OVRowListView* list, int64_t row) { return nullptr; }
    // Dropping: `fromThisList` tells whether the drag started in this list. validateDrop may retarget the drop
    // (write another target) and answers whether it is taken; acceptDrop performs it.
    virtual bool validateDrop(OVRowListView* list, const QMimeData* data, bool fromThisList, OVRowDropTarget* target) {
        return false;
    }
    virtual bool acceptDrop(OVRowListView* list, const QMimeData* data, bool fromThisList,
                            const OVRowDropTarget& target) {
        return false;
    }
    // A right click (or control-click) on a row: the owner may show a menu at the global position.
    virtual void contextMenuForRow(OVRowListView* list, int64_t row, const QPoint& globalPosition) {}
};

class OVRowListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit OVRowListView(QWidget* parent = nullptr);
    ~OVRowListView() override;

    void setDataSource(OVRowListDataSource* dataSource);
    OVRowListDataSource* dataSource() const { return dataSource_; }

    // Asks for the row count and every height again; views are asked for again for the rows in sight (the old
    // ones go back to the reuse pools).
    void reloadData();
    // The rows' views are asked for again (heights too); other rows keep their views.
    void reloadRows(int64_t first, int64_t count = 1);
    // The rows' heights are measured again; their views stay.
    void noteHeightOfRowsChanged(int64_t first, int64_t count = 1);
    // Rows inserted or removed at `row`: the other rows keep their views and selection.
    void insertRows(int64_t row, int64_t count = 1);
    void removeRows(int64_t row, int64_t count = 1);
    // The row at `from` now lies at `to` (its index after the move); views and selection follow.
    void moveRow(int64_t from, int64_t to);

    int64_t numberOfRows() const { return int64_t(heights_.size()); }
    double heightOfRowAt(int64_t row) const;
    double yOfRow(int64_t row) const;
    double contentHeight() const;
    // The row under a point in the viewport, or -1.
    int64_t rowAtPoint(const QPoint& viewportPoint) const;
    // The view of a row in sight (or kept); with makeIfNecessary a row out of sight gets one too.
    QWidget* viewAtRow(int64_t row, bool makeIfNecessary = false);
    int64_t rowForView(const QWidget* view) const;
    // Calls fn with every row that has a view, in row order, without making views.
    void enumerateViews(const std::function<void(int64_t row, QWidget* view)>& fn) const;
    void scrollRowToVisible(int64_t row);

    // Reuse: a view made with an identifier goes back to its pool when its row leaves sight or reloads.
    static void setReuseIdentifier(QWidget* view, const std::string& identifier);
    static std::string reuseIdentifier(const QWidget* view);
    QWidget* dequeueReusableView(const std::string& identifier);

    // Single selection (-1: none). Set from code it tells nobody.
    int64_t selectedRow() const { return selectedRow_; }
    void selectRow(int64_t row);
    void deselectAll() { selectRow(-1); }

    // Drags: rows may be dragged out and things dropped in. The drop target shows as a line between rows or a
    // frame around a row (around a whole group in the source-list style the presets browser uses).
    void setDragAndDropEnabled(bool enabled);
    // Rows that the list lays out but draws for: how many views exist (tests and benchmarks).
    int64_t liveViewCount() const { return int64_t(live_.size()); }
    int64_t madeViewCount() const { return made_; }

    // Highlight of a drop target as the owner wants it drawn: the rows it covers (a group and its rows).
    void setDropHighlightRows(int64_t first, int64_t count);

    // The outline behaviour of the presets browser: the list takes the keyboard when the pointer enters it
    // (unless someone is typing), the up and down arrows move the selection to the next selectable row (as a
    // click would), every other key goes on to the window, and the scroll bar is the picture scroller.
    void setOutlineBehavior(bool on);
    bool outlineBehavior() const { return outlineBehavior_; }

signals:
    void contentHeightChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool outlineBehavior_ = false;
    void recomputeOffsets(int64_t fromRow = 0);
    void updateScrollBar();
    // Positions from the row on, the scroll range, the views in sight, and the owners told.
    void rowsChanged(int64_t fromRow);
    // Places the views of the rows in sight, making the missing ones and recycling those out of sight.
    void layoutRows();
    QWidget* makeView(int64_t row);
    void recycle(QWidget* view);
    void adopt(QWidget* view);
    void pressOnRow(int64_t row, QMouseEvent* event, QWidget* from);
    std::optional<OVRowDropTarget> dropTargetAt(const QPoint& viewportPoint) const;
    bool dragStartedHere(const QDropEvent* event) const;

    OVRowListDataSource* dataSource_ = nullptr;
    std::vector<double> heights_;
    std::vector<double> offsets_;  // y of each row; offsets_.back() + heights_.back() is the content height
    std::map<int64_t, QPointer<QWidget>> live_;
    std::map<std::string, std::vector<QPointer<QWidget>>> pools_;
    int64_t selectedRow_ = -1;
    int64_t made_ = 0;
    bool dragAndDrop_ = false;
    // A press that may turn into a row drag.
    int64_t pressRow_ = -1;
    QPoint pressPosition_;
    std::optional<OVRowDropTarget> dropTarget_;
    int64_t highlightFirst_ = -1, highlightCount_ = 0;
    bool inLayout_ = false;
};

}  // namespace ov
