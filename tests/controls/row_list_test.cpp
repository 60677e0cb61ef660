// The list of row views: only rows in sight get views, views are reused by identifier, row edits keep the views
// of the other rows and the selection, heights and positions add up, and clicks select through the owner.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include "controls/OVRowListView.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace ov;

// The list's owner, backed by a vector. The tests change `items` first and then tell the list
// which rows changed, because the list asks for heights and views by row number. Height goes with
// the item, not the row, so a moved item keeps its height.
class CountedRows : public OVRowListDataSource {
public:
    std::vector<int> items;  // each row's item; its height is 20 + item % 3 * 10
    int made = 0;
    bool selectable = true;
    int selectionChanges = 0;

    int64_t numberOfRows(OVRowListView*) override { return int64_t(items.size()); }
    double heightOfRow(OVRowListView*, int64_t row) override { return 20 + items[size_t(row)] % 3 * 10; }
    // A reused label still shows its former row, so the text is set on both paths. The identifier
    // put on a new label is what lets dequeueReusableView() find it later, and as QLabels are the
    // sole views made under that name, the static_cast holds. `made` counts creations, not reuse.
    QWidget* viewForRow(OVRowListView* list, int64_t row) override {
        auto* label = static_cast<QLabel*>(list->dequeueReusableView("label"));
        if (!label) {
            label = new QLabel;
            OVRowListView::setReuseIdentifier(label, "label");
            ++made;
        }
        label->setText(QString::number(items[size_t(row)]));
        return label;
    }
    bool shouldSelectRow(OVRowListView*, int64_t) override { return selectable; }
    void selectionDidChange(OVRowListView*) override { ++selectionChanges; }
};

QString textAt(OVRowListView& list, int64_t row) {
    auto* label = qobject_cast<QLabel*>(list.viewAtRow(row));
    return label ? label->text() : QString();
}

TEST(RowList, OnlyRowsInSightGetViewsAndScrollingReusesThem) {
    CountedRows rows;
    for (int i = 0; i < 500; ++i) rows.items.push_back(i);
    OVRowListView list;
    list.resize(200, 300);
    list.setDataSource(&rows);
    list.show();
    double expected = 0;
    for (int i = 0; i < 500; ++i) expected += 20 + i % 3 * 10;
    EXPECT_DOUBLE_EQ(list.contentHeight(), expected);
    EXPECT_DOUBLE_EQ(list.yOfRow(3), 20 + 30 + 40);
    EXPECT_LT(list.liveViewCount(), 25);
    const int madeAtFirst = rows.made;
    // Fifty steps of 100 pass 5000 points, some 166 rows at 90 points per three, well short of the
    // total of 14990. A new view for each of them would go far over the limit of ten checked
    // below.
    for (int step = 0; step < 50; ++step) list.verticalScrollBar()->setValue(list.verticalScrollBar()->value() + 100);
    EXPECT_LT(list.liveViewCount(), 25);
    EXPECT_LT(rows.made, madeAtFirst + 10);  // scrolling takes views back from the pool
    const int64_t bottom = list.rowAtPoint(QPoint(5, 299));
    EXPECT_EQ(textAt(list, bottom), QString::number(rows.items[size_t(bottom)]));
    EXPECT_EQ(list.rowAtPoint(QPoint(5, -10000)), -1);
}

TEST(RowList, InsertRemoveAndMoveKeepTheOtherViewsAndTheSelection) {
    CountedRows rows;
    rows.items = {0, 1, 2, 3, 4};
    OVRowListView list;
    list.resize(200, 400);
    list.setDataSource(&rows);
    list.show();
    // The five rows take 140 of the 400 points, so they are all in sight and have views. The
    // pointer is compared after the edits below: the same address shows that the view went along
    // with its row and was not made anew.
    QWidget* v3 = list.viewAtRow(3);
    list.selectRow(3);
    EXPECT_TRUE(v3->property("ovSelected").toBool());

    rows.items.insert(rows.items.begin() + 1, 7);
    list.insertRows(1);
    EXPECT_EQ(list.viewAtRow(4), v3);
    EXPECT_EQ(list.selectedRow(), 4);
    EXPECT_EQ(textAt(list, 1), "7");
    EXPECT_DOUBLE_EQ(list.yOfRow(2), 20 + 30);

    rows.items.erase(rows.items.begin());
    list.removeRows(0);
    EXPECT_EQ(list.viewAtRow(3), v3);
    EXPECT_EQ(list.selectedRow(), 3);

    // [7, 1, 2, 3, 4]: move row 3 (item 3) to the top.
    std::rotate(rows.items.begin(), rows.items.begin() + 3, rows.items.begin() + 4);
    // The items are now [3, 7, 1, 2, 4]. moveRow() takes the old index, then the new one, and the
    // selection goes along with the moved row.
    list.moveRow(3, 0);
    EXPECT_EQ(list.viewAtRow(0), v3);
    EXPECT_EQ(list.selectedRow(), 0);
    EXPECT_EQ(textAt(list, 1), "7");
    EXPECT_EQ(v3->geometry().top(), 0);

    // Removing the selected row clears the selection.
    rows.items.erase(rows.items.begin());
    list.removeRows(0);
    EXPECT_EQ(list.selectedRow(), -1);
}

TEST(RowList, HeightChangesMoveTheRowsBelowWithoutNewViews) {
    CountedRows rows;
    rows.items = {0, 0, 0};
    OVRowListView list;
    list.resize(200, 400);
    list.setDataSource(&rows);
    list.show();
    const int made = rows.made;
    QWidget* last = list.viewAtRow(2);
    rows.items[0] = 2;  // 20 -> 40
    // The third row starts at 20 + 20 = 40 before this call and at 40 + 20 = 60 after it.
    list.noteHeightOfRowsChanged(0);
    EXPECT_EQ(rows.made, made);
    EXPECT_EQ(list.viewAtRow(2), last);
    EXPECT_EQ(last->geometry().top(), 60);
    EXPECT_EQ(list.viewAtRow(0)->height(), 40);
}

TEST(RowList, ClicksSelectThroughTheOwner) {
    CountedRows rows;
    rows.items = {0, 1, 2};
    OVRowListView list;
    list.resize(200, 400);
    list.setDataSource(&rows);
    list.show();
    // The click goes to the row's own view, not to the list, so the list has to pick it up from
    // there.
    QTest::mouseClick(list.viewAtRow(1), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(list.selectedRow(), 1);
    EXPECT_EQ(rows.selectionChanges, 1);
    rows.selectable = false;
    QTest::mouseClick(list.viewAtRow(2), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(list.selectedRow(), 1);
    EXPECT_EQ(rows.selectionChanges, 1);
}

}  // namespace
