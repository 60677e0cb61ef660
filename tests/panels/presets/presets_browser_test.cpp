// The presets browser over a private store, on the offscreen platform: categories and collapsed groups kept across
// instances, clicking presets on and off (applied parameters, the open row, the delete button), the amount slider
// as one opacity undo step, the trash, drops (imports are copies, built-in groups refuse), and new groups through
// the name sheet.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "controls/OVOutlineView.h"
#include "controls/OVSlider.h"
#include "controls/OVSliderParts.h"
#include "controls/controls_test_support.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVOutlineHeaderView.h"
#include "panels/OVPanelSupport.h"
#include "panels/presets/OVPresetCellView.h"
#include "panels/presets/OVPresetCreationPanel.h"
#include "panels/presets/OVPresetsController.h"
#include "panels/right_panel_fixtures.h"
#include "services/OVExtensionBuild.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace rightpaneltest;

class PresetsBrowser : public PresetStoreFixture {
protected:
    void SetUp() override {
        PresetStoreFixture::SetUp();
        mine_->setExpanded(true);  // user groups open as their in-memory flag says ("User Presets" starts open)
        auto& defaults = OVUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kOVCategoryIndexKey);
        defaults.removeObjectForKey(kOVCollapsedItemsNamesKey);
        OVSetPanelDialogs({[this](QWidget*, const OVError& e) { errors.push_back(e); },
                           [this](QWidget*, const QString& message, const QString&, const QString&, const QString&) {
                               questions.push_back(message);
                               return answer;
                           }});
        panel = std::make_unique<OVPresetsController>(nullptr, store_);
        panel->resize(290, 600);
        panel->show();
    }
    void TearDown() override {
        if (auto* sheet = OVPresetCreationPanel::sharedPanel()) sheet->cancel();
        panel.reset();
        OVSetPanelDialogs({});
        auto& defaults = OVUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kOVCategoryIndexKey);
        defaults.removeObjectForKey(kOVCollapsedItemsNamesKey);
        PresetStoreFixture::TearDown();
    }
    // The rows as names: groups plain, presets indented.
    std::vector<std::string> shown() {
        std::vector<std::string> names;
        for (const auto& r : panel->rows()) names.push_back(r.preset ? "  " + r.preset->name() : r.group->name());
        return names;
    }
    void clickRow(int64_t row) {
        QWidget* view = panel->outlineView()->viewAtRow(row, true);
        ASSERT_TRUE(view);
        ovtest::click(view, QPointF(60, 12));
    }
    int64_t rowOf(const std::string& presetName) {
        for (size_t i = 0; i < panel->rows().size(); ++i)
            if (panel->rows()[i].preset && panel->rows()[i].preset->name() == presetName) return int64_t(i);
        return -1;
    }
    bool drop(const std::string& path, int64_t row, bool fromThisBrowser) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        OVRowDropTarget target{row, false};
        if (!panel->validateDrop(panel->outlineView(), &data, fromThisBrowser, &target)) return false;
        return panel->acceptDrop(panel->outlineView(), &data, fromThisBrowser, target);
    }

    std::unique_ptr<OVPresetsController> panel;
    std::vector<OVError> errors;
    std::vector<QString> questions;
    bool answer = true;
};

TEST_F(PresetsBrowser, CategoriesAndCollapsedGroupsAreKept) {
    EXPECT_EQ(shown(), (std::vector<std::string>{"Landscape", "  Vivid", "Portrait", "  Soft", "  Warm"}));
    EXPECT_FALSE(panel->addButton()->isEnabled());
    // Closing Portrait by its title hides its rows and is remembered by the next browser.
    auto* header = qobject_cast<OVOutlineHeaderView*>(panel->outlineView()->viewAtRow(2, true));
    ASSERT_TRUE(header);
    ovtest::click(header, QPointF(40, header->height() / 2));
    EXPECT_EQ(shown(), (std::vector<std::string>{"Landscape", "  Vivid", "Portrait"}));
    panel = std::make_unique<OVPresetsController>(nullptr, store_);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Landscape", "  Vivid", "Portrait"}));

    store_->defaultPresetGroups()[1]->presets()[0]->setFavorite(true);  // Soft
    panel->setCategory(OVPresetCategoryFavorites);
    EXPECT_EQ(shown(), (std::vector<std::string>{"  Soft"}));
    panel->setCategory(OVPresetCategoryCustom);
    EXPECT_EQ(shown(), (std::vector<std::string>{"User Presets", "  A", "Mine", "  B", "  C"}));
    EXPECT_TRUE(panel->addButton()->isEnabled());
    EXPECT_EQ(OVUserDefaults::standardUserDefaults().integerForKey(kOVCategoryIndexKey), OVPresetCategoryCustom);
    panel = std::make_unique<OVPresetsController>(nullptr, store_);
    EXPECT_EQ(panel->category(), OVPresetCategoryCustom);
    store_->defaultPresetGroups()[1]->presets()[0]->setFavorite(false);
}

TEST_F(PresetsBrowser, ClickingAPresetAppliesItAndClickingAgainClearsIt) {
    panel->setCategory(OVPresetCategoryCustom);
    OVParameterPtr exposure = parameterOf(layer(), "OVExposureEffect_Exposure");
    step([&] { clickRow(rowOf("B")); });
    EXPECT_EQ(coordinator_->activePreset(), b_);
    EXPECT_FLOAT_EQ(exposure->value(), 12);
    int64_t row = rowOf("B");
    EXPECT_EQ(panel->heightOfRow(panel->outlineView(), row), 56);
    EXPECT_TRUE(panel->deleteButton()->isEnabled());
    auto* cell = panel->cellForPreset(b_);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->state(), OVPresetCellActive);
    EXPECT_TRUE(cell->adjustButton()->isVisibleTo(cell));
    ovtest::saveShot(ovtest::grabWidget(*panel, 2.0), "presets_browser.png");

    // The amount slider of the active row: a drag is one opacity undo step.
    OVSliderView* view = cell->slider()->sliderView();
    ASSERT_TRUE(view);
    undo_->removeAllActions();
    const QPointF start = QRectF(view->thumbView()->geometry()).center();
    step([&] {
        ovtest::press(view, start);
        for (int i = 1; i <= 4; ++i) ovtest::move(view, start - QPointF(10 * i, 0));
        ovtest::release(view, start - QPointF(40, 0));
    });
    EXPECT_LT(layer()->opacity(), 100.0f);
    EXPECT_FLOAT_EQ(float(b_->amount()), layer()->opacity());
    undo_->undo();
    EXPECT_FLOAT_EQ(layer()->opacity(), 100.0f);
    EXPECT_FALSE(undo_->canUndo());

    step([&] { clickRow(rowOf("B")); });
    EXPECT_EQ(coordinator_->activePreset(), nullptr);
    EXPECT_EQ(panel->heightOfRow(panel->outlineView(), rowOf("B")), 32);
    EXPECT_NE(panel->cellForPreset(b_)->state(), OVPresetCellActive);
    EXPECT_FALSE(panel->deleteButton()->isEnabled());
    EXPECT_FLOAT_EQ(exposure->value(), 12);  // clearing keeps the parameters
}

// The browser is an outline: it takes the keyboard when the pointer enters it (not from someone typing), the
// up and down arrows move the active preset over the presets (group rows are skipped) as a click does,
// other keys go on to the window, and its scroll bar is the picture scroller.
TEST_F(PresetsBrowser, TheOutlineTakesTheKeyboardOnHoverAndItsArrowsMoveTheSelection) {
    panel->setCategory(OVPresetCategoryCustom);  // User Presets, A, Mine, B, C
    OVRowListView* list = panel->outlineView();
    EXPECT_TRUE(qobject_cast<OVScroller*>(list->verticalScrollBar()));
    panel->activateWindow();
    ovtest::runUntil([&] { return QApplication::activeWindow() == panel.get(); });
    QLineEdit typing(panel.get());
    typing.show();
    typing.setFocus();
    QEnterEvent hover(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(list, &hover);
    EXPECT_EQ(panel->focusWidget(), &typing) << "someone typing keeps the keyboard";
    typing.hide();
    QCoreApplication::sendEvent(list, &hover);
    EXPECT_EQ(panel->focusWidget(), list);

    auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        step([&] { QCoreApplication::sendEvent(list, &event); });
        return event.isAccepted();
    };
    // The active preset is the browser's selection.
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(coordinator_->activePreset(), a_);
    press(Qt::Key_Down);  // over the "Mine" group row
    EXPECT_EQ(coordinator_->activePreset(), b_);
    EXPECT_EQ(panel->cellForPreset(b_)->state(), OVPresetCellActive);
    press(Qt::Key_Up);
    EXPECT_EQ(coordinator_->activePreset(), a_);
    EXPECT_FALSE(press(Qt::Key_S)) << "a letter goes on to the window";
    EXPECT_EQ(coordinator_->activePreset(), a_);
}

// A preset cell being renamed shows an editable name field over its label; in the extension the field is drawn
// on white.
TEST_F(PresetsBrowser, ARenamedCellsFieldIsWhiteInTheExtension) {
    panel->setCategory(OVPresetCategoryCustom);
    OVSetExtensionBuild(true);
    auto* cell = qobject_cast<OVPresetCellView*>(panel->outlineView()->viewAtRow(rowOf("B"), true));
    ASSERT_TRUE(cell && cell->textField());
    cell->rename();
    EXPECT_TRUE(cell->isEditing());
    EXPECT_TRUE(cell->textField()->isVisible());
    EXPECT_FALSE(cell->titleField()->isVisible());
    EXPECT_EQ(cell->textField()->text(), "B");
    EXPECT_EQ(cell->textField()->palette().color(QPalette::Base), QColor(Qt::white));
    const QImage editing = cell->textField()->grab().toImage();
    EXPECT_EQ(editing.pixelColor(editing.width() - 4, editing.height() / 2), QColor(Qt::white));
    cell->setEditing(false);
    EXPECT_FALSE(cell->textField()->isVisible());
    EXPECT_TRUE(cell->titleField()->isVisible());
    EXPECT_EQ(cell->textField()->palette().color(QPalette::Base).alpha(), 0);
    OVSetExtensionBuild(false);
}

TEST_F(PresetsBrowser, AnotherActivePresetRemakesOnlyTheRowsThatOpenOrClose) {
    panel->setCategory(OVPresetCategoryCustom);
    OVRowListView* list = panel->outlineView();
    auto viewOf = [&](const std::string& name) { return list->viewAtRow(rowOf(name), false); };
    QWidget* a = viewOf("A");
    QWidget* c = viewOf("C");
    QWidget* mineHeader = list->viewAtRow(rowOf("B") - 1, false);
    ASSERT_TRUE(a && c && mineHeader);
    step([&] { clickRow(rowOf("B")); });
    EXPECT_EQ(viewOf("A"), a);
    EXPECT_EQ(viewOf("C"), c);
    EXPECT_EQ(list->viewAtRow(rowOf("B") - 1, false), mineHeader);
    EXPECT_EQ(panel->cellForPreset(b_)->state(), OVPresetCellActive);
    // Another layer without a preset closes B's row and leaves the rest.
    OVLayerPtr upper = controller_->addLayerAboveLayer(layer());
    coordinator_->activateLayer(upper);
    EXPECT_EQ(viewOf("A"), a);
    EXPECT_EQ(panel->heightOfRow(list, rowOf("B")), 32);
    EXPECT_NE(panel->cellForPreset(b_)->state(), OVPresetCellActive);
    // Rows made again come from the reuse pool: switching categories back and forth makes no new preset rows.
    panel->setCategory(OVPresetCategoryDefault);
    panel->setCategory(OVPresetCategoryCustom);
    const auto cells = [&] { return list->viewport()->findChildren<OVPresetCellView*>().size(); };
    const auto made = cells();
    panel->setCategory(OVPresetCategoryDefault);
    panel->setCategory(OVPresetCategoryCustom);
    EXPECT_EQ(cells(), made);
}

TEST_F(PresetsBrowser, TheTrashTakesOnlyOwnUserPresetsAndGroups) {
    auto mime = [](const std::string& path) {
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        return std::unique_ptr<QMimeData>(data);
    };
    const std::string vivid = store_->defaultPresetGroups()[0]->presets()[0]->path();
    EXPECT_FALSE(panel->trashViewShouldTrashInfo(panel->trashView(), mime(vivid).get()));
    EXPECT_TRUE(panel->trashViewShouldTrashInfo(panel->trashView(), mime(b_->path()).get()));
    // Cancel keeps the file; Yes removes it.
    answer = false;
    panel->trashViewPerformDragOperation(panel->trashView(), mime(b_->path()).get());
    EXPECT_TRUE(fs::exists(b_->path()));
    answer = true;
    panel->trashViewPerformDragOperation(panel->trashView(), mime(b_->path()).get());
    EXPECT_FALSE(fs::exists(b_->path()));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1], "Remove preset 'B'?");
    // "User Presets" cannot go: the store's refusal is shown.
    panel->trashViewPerformDragOperation(panel->trashView(), mime(userPresets_->path()).get());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(fs::exists(userPresets_->path()));
}

TEST_F(PresetsBrowser, DropsMoveOwnPresetsAndImportCopiesOfOthers) {
    panel->setCategory(OVPresetCategoryDefault);
    // A preset file from elsewhere onto a built-in group: refused.
    const fs::path outside = dir("outside") / "Outside Look";
    {
        auto p = OVPreset::initWithPath(outside.string());
        OVPresetParameters parameters = exposureParameters(33);
        p->setParameters(&parameters);
        ASSERT_TRUE(p->save());
    }
    EXPECT_FALSE(drop(outside.string(), 0, false));
    panel->setCategory(OVPresetCategoryCustom);
    // Onto a preset row of Mine: imported into Mine as a copy, the original stays.
    ASSERT_TRUE(drop(outside.string(), rowOf("C"), false));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_NE(rowOf("Outside Look"), -1);
    EXPECT_EQ(mine_->presets().size(), 3u);
    // A malformed file is refused.
    const fs::path junk = dir("outside") / "Junk";
    touch(junk, "not a preset");
    EXPECT_FALSE(drop(junk.string(), rowOf("C"), false));
    // An own preset dragged onto the other group moves there.
    ASSERT_TRUE(drop(a_->path(), rowOf("B"), true));
    EXPECT_TRUE(userPresets_->presets().empty());
    EXPECT_EQ(shown()[0], "User Presets");
    EXPECT_NE(rowOf("A"), -1);
}

TEST_F(PresetsBrowser, NewGroupsAreNamedThroughTheSheet) {
    panel->setCategory(OVPresetCategoryCustom);
    // The sheet tests names against the shared store; the browser creates the group in its own.
    panel->createGroup();
    OVPresetCreationPanel* sheet = OVPresetCreationPanel::sharedPanel();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->titleLabel()->text(), "Enter group name:");
    sheet->textField()->setText(".trips");
    sheet->ok();
    EXPECT_TRUE(sheet->isVisible());
    sheet->textField()->setText(" Trips ");
    sheet->ok();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(shown(), (std::vector<std::string>{"User Presets", "  A", "Mine", "  B", "  C", "Trips"}));
}

}  // namespace
