// The layers panel in a window on the offscreen platform, over a real layer controller: rows and selection,
// adding and removing, every drop of 3 to 5 layers with undo and redo, foreign drags, the opacity drag as one
// undo step, renaming with Return as one step, the row menu, and the mask thumbnails (turned with the
// orientation, coalesced during a stroke).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "controls/OVSlider.h"
#include "controls/OVSliderParts.h"
#include "controls/controls_test_support.h"
#include "engine/OVImage.h"
#include "engine/OVMask.h"
#include "engine/engine_fixtures.h"
#include "panels/layers/OVLayerTableCellView.h"
#include "panels/layers/OVLayersViewController.h"
#include "panels/right_panel_fixtures.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace rightpaneltest;

class LayersPanel : public ::testing::Test {
protected:
    void SetUp() override {
        registerEngine();
        controller = OVLayerController::create();
        controller->setImage(enginetest::makeRamp(64, 48));
        imageProcessingQueue().drain();
        undo = controller->undoManager();
        coordinator = OVLayerCoordinator::sharedCoordinator();
        coordinator->reset();
        coordinator->setUndoManagerProvider([u = undo] { return u; });
        panel = std::make_unique<OVLayersViewController>();
        panel->resize(290, 400);
        panel->show();
        panel->setLayerController(controller);
        undo->removeAllActions();
    }
    void TearDown() override {
        panel.reset();
        coordinator->reset();
        coordinator->setUndoManagerProvider({});
        EXPECT_EQ(OVEventMonitor::installedCount(), 0);
    }
    void addLayers(int n) {
        for (int i = 0; i < n; ++i) panel->addLayer();
        ovtest::spin(std::chrono::milliseconds(1));
        undo->removeAllActions();
    }
    std::vector<OVLayerPtr> layers() { return controller->layers(); }
    OVLayerTableCellView* cellAtRow(int64_t row) {
        auto* view = qobject_cast<OVLayerTableRowView*>(panel->tableView()->viewAtRow(row, true));
        return view ? view->cell() : nullptr;
    }
    // What the table shows, top row first, must be the stack read from the top.
    void expectRowsMatchStack() {
        const auto stack = layers();
        const int64_t n = int64_t(stack.size());
        ASSERT_EQ(panel->tableView()->numberOfRows(), n);
        for (int64_t row = 0; row < n; ++row) {
            OVLayerTableCellView* cell = cellAtRow(row);
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->cellLayer(), stack[size_t(n - 1 - row)]) << "row " << row;
        }
    }
    bool drop(int64_t index, int64_t row, bool fromThisTable = true) {
        QMimeData data;
        data.setText(QString::fromStdString(OVLayerDragString(index)));
        OVRowDropTarget target{row, true};
        if (!panel->validateDrop(panel->tableView(), &data, fromThisTable, &target)) return false;
        return panel->acceptDrop(panel->tableView(), &data, fromThisTable, target);
    }

    OVLayerControllerPtr controller;
    std::shared_ptr<OVUndoManager> undo;
    OVLayerCoordinatorPtr coordinator;
    std::unique_ptr<OVLayersViewController> panel;
};

TEST_F(LayersPanel, AddingRemovingAndTheControlsLimits) {
    // One layer: active, not highlighted, and a click selects nothing.
    ASSERT_EQ(layers().size(), 1u);
    EXPECT_EQ(coordinator->activeLayer(), layers()[0]);
    EXPECT_EQ(panel->tableView()->selectedRow(), -1);
    QTest::mouseClick(panel->tableView()->viewAtRow(0), Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(panel->tableView()->selectedRow(), -1);
    EXPECT_FALSE(panel->removeLayerButton()->isEnabled());  // the bottom layer stays
    EXPECT_FALSE(cellAtRow(0)->checkBox()->isEnabled());  // and cannot be switched off

    addLayers(2);  // three layers; the top one (index 2) active
    ASSERT_EQ(layers().size(), 3u);
    EXPECT_EQ(coordinator->activeLayer(), layers()[2]);
    EXPECT_EQ(panel->tableView()->selectedRow(), 0);
    // With the layer at index 1 active, adding inserts at index 2, selects its row and makes it active.
    panel->selectLayer(layers()[1]);
    panel->addLayer();
    ASSERT_EQ(layers().size(), 4u);
    EXPECT_EQ(coordinator->activeLayer(), layers()[2]);
    EXPECT_EQ(panel->tableView()->selectedRow(), 1);
    expectRowsMatchStack();
    EXPECT_TRUE(cellAtRow(0)->checkBox()->isEnabled());
    EXPECT_FALSE(cellAtRow(3)->checkBox()->isEnabled());

    panel->addLayer();
    EXPECT_EQ(layers().size(), 5u);
    EXPECT_FALSE(panel->addLayerButton()->isEnabled());  // at most five
    panel->addLayer();
    EXPECT_EQ(layers().size(), 5u);
    // Removing the layer at index 2 selects the layer at index 1.
    panel->selectLayer(layers()[2]);
    const OVLayerPtr below = layers()[1];
    panel->removeLayer();
    EXPECT_EQ(layers().size(), 4u);
    EXPECT_EQ(coordinator->activeLayer(), below);
    EXPECT_TRUE(panel->addLayerButton()->isEnabled());
    expectRowsMatchStack();

    // Controls off (the gradient tool): buttons and rows off; on again restores the bottom rule.
    panel->setControlsEnabled(false);
    EXPECT_FALSE(panel->addLayerButton()->isEnabled());
    EXPECT_FALSE(cellAtRow(0)->slider()->isEnabled());
    panel->setControlsEnabled(true);
    EXPECT_TRUE(cellAtRow(0)->slider()->isEnabled());
    EXPECT_FALSE(cellAtRow(3)->checkBox()->isEnabled());
    panel->resize(290, int(panel->requiredHeight()));
    ovtest::saveShot(ovtest::grabWidget(*panel, 2), "layers_panel.png");
}

TEST_F(LayersPanel, EveryDropOfThreeToFiveLayersAndItsUndoAndRedo) {
    for (int count = 3; count <= 5; ++count) {
        while (int(layers().size()) < count) panel->addLayer();
        ovtest::spin(std::chrono::milliseconds(1));
        undo->removeAllActions();
        const auto original = layers();
        for (int64_t i = 0; i < count; ++i) {
            for (int64_t row = -1; row <= count; ++row) {
                const bool accepted = drop(i, row);
                const bool expected = i > 0 && row >= 0 && row < count && row != count - 1 - i && row != count - i;
                ASSERT_EQ(accepted, expected) << count << ": " << i << " at row " << row;
                if (!accepted) continue;
                const OVLayerMove m = OVLayerMoveForDrop(i, row, count);
                EXPECT_EQ(layers()[size_t(OVLayerIndexAfterMove(m))], original[size_t(i)]);
                expectRowsMatchStack();
                const auto moved = layers();
                undo->undo();
                EXPECT_EQ(layers(), original) << count << ": undo of " << i << " at row " << row;
                expectRowsMatchStack();
                undo->redo();
                EXPECT_EQ(layers(), moved);
                undo->undo();
                EXPECT_EQ(layers(), original);
                undo->removeAllActions();
            }
        }
    }
}

TEST_F(LayersPanel, ForeignAndOutOfRangeDragsAreRefused) {
    addLayers(3);  // four layers
    const auto original = layers();
    EXPECT_FALSE(drop(3, 3, false));  // from another program: never reaches a move
    EXPECT_FALSE(drop(99, 1));
    EXPECT_FALSE(drop(4, 1));
    QMimeData junk;
    junk.setText("_com.layer.index:2 and more");
    OVRowDropTarget target{1, true};
    EXPECT_FALSE(panel->validateDrop(panel->tableView(), &junk, true, &target));
    EXPECT_EQ(layers(), original);
    EXPECT_FALSE(undo->canUndo());
    // Drags start on any row but the bottom one, and not with fewer than three layers.
    std::unique_ptr<QMimeData> top(panel->mimeDataForRow(panel->tableView(), 0));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->text(), "_com.layer.index:3");
    EXPECT_EQ(panel->mimeDataForRow(panel->tableView(), 3), nullptr);
}

TEST_F(LayersPanel, AnOpacityDragIsOneUndoStepAndOtherChangesFollow) {
    addLayers(1);
    OVLayerTableCellView* cell = cellAtRow(0);
    ASSERT_TRUE(cell);
    OVSliderView* view = cell->slider()->sliderView();
    ASSERT_TRUE(view);
    const QPointF start = QRectF(view->thumbView()->geometry()).center();
    ovtest::press(view, start);
    for (int i = 1; i <= 6; ++i) ovtest::move(view, start - QPointF(8 * i, 0));
    ovtest::release(view, start - QPointF(48, 0));
    const float dragged = layers()[1]->opacity();
    EXPECT_LT(dragged, 100.0f);
    undo->undo();
    EXPECT_FLOAT_EQ(layers()[1]->opacity(), 100.0f);
    EXPECT_FALSE(undo->canUndo());
    // The change made by undo flows back into the idle slider.
    ASSERT_TRUE(ovtest::runUntil([&] { return std::abs(cell->slider()->value() - 100.0) < 1e-6; }));
    layers()[1]->setOpacity(40, false);
    ASSERT_TRUE(ovtest::runUntil([&] { return std::abs(cell->slider()->value() - 40.0) < 1e-6; }));
}

TEST_F(LayersPanel, RenamingWithReturnIsOneUndoStep) {
    addLayers(1);
    OVLayerTableCellView* cell = cellAtRow(0);
    const OVLayerPtr layer = cell->cellLayer();
    const std::string before = layer->name();
    QTest::mouseDClick(cell->textField(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(cell->isEditing());
    EXPECT_EQ(cell->editTextField()->selectedText(), cell->textField()->text());
    // An empty name is never applied: Return keeps the field open.
    cell->editTextField()->clear();
    QTest::keyClick(cell->editTextField(), Qt::Key_Return);
    EXPECT_TRUE(cell->isEditing());
    QTest::keyClicks(cell->editTextField(), "Sky");
    QTest::keyClick(cell->editTextField(), Qt::Key_Return);
    EXPECT_FALSE(cell->isEditing());
    EXPECT_EQ(layer->name(), "Sky");
    EXPECT_EQ(cell->textField()->text(), "Sky");
    EXPECT_EQ(OVEventMonitor::installedCount(), 0);
    // The same name again records nothing.
    QTest::mouseDClick(cell->textField(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(cell->editTextField(), Qt::Key_Return);
    undo->undo();
    EXPECT_EQ(layer->name(), before);
    EXPECT_EQ(cell->textField()->text(), QString::fromStdString(before));
    EXPECT_FALSE(undo->canUndo());
    undo->redo();
    EXPECT_EQ(layer->name(), "Sky");
    // A click outside the name ends renaming and applies a non-empty name.
    QTest::mouseDClick(cell->textField(), Qt::LeftButton, {}, QPoint(5, 5));
    cell->editTextField()->setText("Ground");
    ovtest::click(panel->headerView(), QPointF(100, 10));
    EXPECT_FALSE(cell->isEditing());
    EXPECT_EQ(layer->name(), "Ground");
}

TEST_F(LayersPanel, RowMenuFollowsTheClipboardsAndTheMaskRule) {
    addLayers(1);
    EXPECT_FALSE(panel->validateMenuCommand(OVLayerMenuCommand::PasteMask));
    EXPECT_TRUE(panel->validateMenuCommand(OVLayerMenuCommand::CopyMask));
    EXPECT_TRUE(panel->validateMenuCommand(OVLayerMenuCommand::CopySettings));
    panel->runMenuCommand(OVLayerMenuCommand::FillMask, layers()[1]);
    panel->runMenuCommand(OVLayerMenuCommand::CopyMask, layers()[1]);
    EXPECT_TRUE(panel->validateMenuCommand(OVLayerMenuCommand::PasteMask));
    panel->runMenuCommand(OVLayerMenuCommand::PasteMask, layers()[0]);
    imageProcessingQueue().drain();
    EXPECT_EQ(layers()[0]->mask()->committedData()[0], 255);
    std::unique_ptr<QMenu> menu(panel->menuForLayer(layers()[1]));
    QStringList titles;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Copy Mask", "Paste Mask", "Copy Settings", "Paste Settings", "Invert Mask",
                                   "Clear Mask", "Fill Mask"}));
}

TEST_F(LayersPanel, ThumbnailsTurnWithTheOrientation) {
    OVLayerTableCellView* cell = cellAtRow(0);
    // A 64 x 48 picture: upright the thumbnail is wider than high, a quarter turn makes it higher than wide.
    struct Case {
        int orientation;
        bool wide;
    } cases[] = {{1, true}, {3, true}, {6, false}, {8, false}, {5, false}, {2, true}};
    for (const Case& c : cases) {
        controller->setOrientation(c.orientation);
        const QImage thumb = cell->makeThumbnail();
        ASSERT_FALSE(thumb.isNull());
        EXPECT_EQ(thumb.width() > thumb.height(), c.wide) << c.orientation;
    }
    // A painted corner shows where orientation 8 puts it: the stored top-left ends at the bottom-left.
    controller->setOrientation(1);
    auto mask = layers()[0]->mask();
    mask->runNoUndoBlock([&] {
        mask->beginGrouping();
        mask->updateAtRelativePointWithRadius(OVPoint{0.02, 0.98}, 0.05, 1.0);
        mask->endGrouping();
    });
    imageProcessingQueue().drain();
    controller->setOrientation(8);
    const QImage turned = cell->makeThumbnail();
    EXPECT_GT(qGray(turned.pixel(1, turned.height() - 2)), 100);
    EXPECT_LT(qGray(turned.pixel(turned.width() - 2, 1)), 100);
}

TEST_F(LayersPanel, MaskNotificationsDuringAStrokeAreFoldedIntoOneThumbnailAFrame) {
    OVLayerTableCellView* cell = cellAtRow(0);
    ASSERT_TRUE(ovtest::runUntil([&] { return cell->thumbnailUpdates() > 0; }));
    const int before = cell->thumbnailUpdates();
    auto mask = layers()[0]->mask();
    QElapsedTimer clock;
    clock.start();
    // 100 mask changes in a burst, as a fast stroke posts them.
    for (int i = 0; i < 100; ++i) OVNotificationCenter::defaultCenter().post(OVMaskDidChangeNotification, mask);
    ASSERT_TRUE(ovtest::runUntil([&] { return cell->thumbnailUpdates() > before; }));
    ovtest::spin(std::chrono::milliseconds(60));
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(cell->thumbnailUpdates() - before, 1 + elapsed / 16);
    EXPECT_LT(cell->thumbnailUpdates() - before, 10);
}

}  // namespace
