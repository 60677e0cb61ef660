// The layers panel's rules: which drags start, which drops are taken (foreign and out-of-range drags refused),
// and every move of 3 to 5 layers on a real layer controller, with the inverse move restoring the order.
#include <gtest/gtest.h>

#include <algorithm>

#include "panels/layers/OVLayersModel.h"
#include "panels/right_panel_fixtures.h"

namespace {

using namespace rightpaneltest;

TEST(LayersModel, DragStrings) {
    EXPECT_EQ(OVLayerDragString(3), "_com.layer.index:3");
    struct Case {
        const char* text;
        std::optional<int64_t> index;
    } cases[] = {
        {"_com.layer.index:3", 3},
        {"_com.layer.index:0", 0},
        {"_com.layer.index:", std::nullopt},
        {"_com.layer.index:-1", std::nullopt},
        {"_com.layer.index:+2", std::nullopt},
        {"_com.layer.index:2x", std::nullopt},
        {"_com.layer.index: 2", std::nullopt},
        {"com.layer.index:2", std::nullopt},
        {"_com.layer.index:99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(OVLayerIndexFromDragString(c.text), c.index) << c.text;
}

TEST(LayersModel, DragsStartOnAnyRowButTheBottomOneWithThreeLayersOrMore) {
    for (int64_t count = 1; count <= 5; ++count)
        for (int64_t row = 0; row < count; ++row)
            EXPECT_EQ(OVCanDragLayerRow(row, count), count >= 3 && row != count - 1) << count << " " << row;
}

TEST(LayersModel, DropValidationTable) {
    // Four layers: rows 0..3 show indices 3..0.
    struct Case {
        bool fromThisTable;
        const char* text;
        int64_t row;
        bool above;
        std::optional<int64_t> accepted;
    } cases[] = {
        {true, "_com.layer.index:3", 3, true, 3},  // the top layer above the bottom row
        {true, "_com.layer.index:3", 0, true, std::nullopt},  // just above itself
        {true, "_com.layer.index:3", 1, true, std::nullopt},  // just below itself
        {true, "_com.layer.index:1", 0, true, 1},  // up to the top
        {true, "_com.layer.index:1", 4, true, std::nullopt},  // below the last row
        {true, "_com.layer.index:2", 2, true, std::nullopt},  // just below itself
        {true, "_com.layer.index:2", 3, true, 2},
        {true, "_com.layer.index:3", 2, false, std::nullopt},  // onto a row
        {true, "_com.layer.index:0", 1, true, std::nullopt},  // the bottom layer never moves
        {true, "_com.layer.index:99", 1, true, std::nullopt},  // out of range
        {true, "_com.layer.index:4", 1, true, std::nullopt},
        {true, "plain text", 1, true, std::nullopt},
        {false, "_com.layer.index:3", 3, true, std::nullopt},  // dragged in from another program
        {false, "_com.layer.index:99", 1, true, std::nullopt},
        {true, "_com.layer.index:2", -1, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OVValidateLayerDrop(c.fromThisTable, c.text, c.row, c.above, 4), c.accepted)
            << c.text << " row " << c.row << " from this table " << c.fromThisTable;
}

TEST(LayersModel, HeightsAndControls) {
    EXPECT_EQ(OVLayersTableContainerHeight(52, 3), 158);
    EXPECT_EQ(OVLayersRequiredHeight(true, 158, 30, 2), 196);
    EXPECT_EQ(OVLayersRequiredHeight(false, 158, 30, 2), 32);
    EXPECT_TRUE(OVCanAddLayer(true, 4, true));
    EXPECT_FALSE(OVCanAddLayer(true, 5, true));
    EXPECT_FALSE(OVCanAddLayer(false, 1, true));
    EXPECT_FALSE(OVCanAddLayer(true, 1, false));
    EXPECT_TRUE(OVCanRemoveLayer(true, 1, true));
    EXPECT_FALSE(OVCanRemoveLayer(true, 0, true));
    EXPECT_FALSE(OVCanRemoveLayer(false, 2, true));
}

TEST(LayersModel, TheTopLayerDroppedAboveTheBottomRow) {
    // Dragging the top layer (index 3 of 4) onto the gap above the bottom row moves from 3 above 0; it ends at
    // index 1; undo moves from 1 above 3.
    const OVLayerMove m = OVLayerMoveForDrop(3, 3, 4);
    EXPECT_EQ(m, (OVLayerMove{3, 0}));
    EXPECT_EQ(OVLayerIndexAfterMove(m), 1);
    EXPECT_EQ(OVInverseLayerMove(m), (OVLayerMove{1, 3}));
    EXPECT_EQ(OVRowMoveForLayerMove(m, 4), (OVRowMove{0, 2}));
}

class LayerMoves : public PanelFixture {};

TEST_F(LayerMoves, EveryAcceptedDropOfThreeToFiveLayersAndItsUndo) {
    for (int count = 3; count <= 5; ++count) {
        controller_ = OVLayerController::create();
        controller_->setShouldPostNotifications(false);
        while (int(controller_->layers().size()) < count) controller_->addLayerAboveLayer(controller_->layers().back());
        const std::vector<OVLayerPtr> original = controller_->layers();
        int accepted = 0;
        for (int64_t i = 0; i < count; ++i) {
            for (int64_t row = -1; row <= count; ++row) {
                const auto verdict = OVValidateLayerDrop(true, OVLayerDragString(i), row, true, count);
                if (!verdict) continue;
                ++accepted;
                const OVLayerMove m = OVLayerMoveForDrop(*verdict, row, count);
                ASSERT_TRUE(OVLayerMoveIsValid(m, count)) << m.from << " " << m.to;
                // What the table shows: the row list with the dragged row taken out and put in at the gap.
                std::vector<OVLayerPtr> rows(original.rbegin(), original.rend());
                const size_t source = size_t(count - 1 - i);
                const OVLayerPtr moving = rows[source];
                size_t gap = size_t(row);
                rows.erase(rows.begin() + ptrdiff_t(source));
                if (gap > source) --gap;
                rows.insert(rows.begin() + ptrdiff_t(gap), moving);
                const std::vector<OVLayerPtr> expected(rows.rbegin(), rows.rend());

                controller_->moveLayer(original[size_t(m.from)], m.to);
                EXPECT_EQ(controller_->layers(), expected) << count << ": " << m.from << " above " << m.to;
                EXPECT_EQ(controller_->layers()[size_t(OVLayerIndexAfterMove(m))], original[size_t(m.from)]);
                const OVRowMove rm = OVRowMoveForLayerMove(m, count);
                EXPECT_EQ(rows[size_t(rm.to)], moving);
                EXPECT_EQ(rm.from, count - 1 - i);

                const OVLayerMove back = OVInverseLayerMove(m);
                ASSERT_TRUE(OVLayerMoveIsValid(back, count));
                controller_->moveLayer(controller_->layers()[size_t(back.from)], back.to);
                EXPECT_EQ(controller_->layers(), original) << count << ": undo of " << m.from << " above " << m.to;
            }
        }
        // Every layer but the bottom one to every gap but the two beside it and the one below the last row.
        int expectedAccepted = 0;
        for (int64_t i = 1; i < count; ++i)
            for (int64_t row = 0; row < count; ++row)
                if (row != count - 1 - i && row != count - i) ++expectedAccepted;
        EXPECT_EQ(accepted, expectedAccepted) << count;
    }
}

}  // namespace
