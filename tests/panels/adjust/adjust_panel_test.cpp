// The Adjust tab over a real layer controller: slider rows bound to parameters (set-up without reports, following
// changes from elsewhere, a drag as one undo step that clears the preset except for opacity), the composite row of
// a tabbed group, separator lines, single-view mode, the group checkbox, and adding to presets through the sheet.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "controls/OVCategorySelectView.h"
#include "controls/OVSlider.h"
#include "controls/OVSliderParts.h"
#include "controls/controls_test_support.h"
#include "engine/OVImage.h"
#include "engine/engine_fixtures.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVOutlineHeaderView.h"
#include "panels/OVPanelSupport.h"
#include "panels/adjust/OVAdjustController.h"
#include "panels/adjust/OVParameterCells.h"
#include "panels/presets/OVPresetCreationPanel.h"
#include "panels/right_panel_fixtures.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace rightpaneltest;

OVParameterPtr slider(const std::string& name, float max = 100) {
    return OVParameter::parameterWithName(name, -100, max, 0, name);
}

TEST(SliderCell, SetsUpWithoutReportsThenFollowsTheParameter) {
    struct Case {
        float max;
        bool plusSign;
    };
    for (const Case& c : {Case{999, true}, Case{1000, false}}) {
        auto p = slider("Exposure", c.max);
        p->setValue(12);
        OVSliderCellView cell;
        cell.setParameter(p);
        OVSlider* s = cell.slider();
        EXPECT_EQ(s->minValue(), -100);
        EXPECT_EQ(s->maxValue(), c.max);
        EXPECT_EQ(s->value(), 12);
        EXPECT_EQ(s->label(), "Exposure");
        EXPECT_EQ(s->showsPlusSign(), c.plusSign) << c.max;
        EXPECT_EQ(s->representedObject(), p);
        EXPECT_EQ(s->target(), &cell);
        EXPECT_FALSE(p->modifying());
        EXPECT_FLOAT_EQ(p->value(), 12);  // setting up sent nothing back

        // A change from elsewhere moves the slider; one within 0.01 of the slider's own position does not.
        p->setValue(30);
        EXPECT_EQ(s->value(), 30);
        s->setValue(40.004);
        p->setValue(40);
        EXPECT_DOUBLE_EQ(s->value(), 40.004);

        // Rebinding stops following the old parameter.
        auto other = slider("Contrast");
        cell.setParameter(other);
        p->setValue(-50);
        EXPECT_EQ(s->value(), 0);
        EXPECT_EQ(s->label(), "Contrast");
    }
}

TEST(SepparatorCell, LinePiecesAroundTheTitle) {
    struct Case {
        double width, titleWidth;
        bool hasTitle;
        size_t pieces;
    };
    for (const Case& c : {Case{290, 0, false, 1}, Case{290, 60, true, 2}, Case{290, 400, true, 0}}) {
        const auto pieces = OVSepparatorCellView::lineSegments(c.width, c.titleWidth, c.hasTitle);
        ASSERT_EQ(pieces.size(), c.pieces) << c.titleWidth;
        for (const auto& [from, to] : pieces) {
            EXPECT_GE(from, 9);
            EXPECT_LE(to, c.width);
            EXPECT_LT(from, to);
        }
    }
    // A centred title with a 3 % gap each side.
    const auto two = OVSepparatorCellView::lineSegments(290, 60, true);
    const double gap = std::floor(281 * 0.03), titleX = 9 + (281 - 60) * 0.5;
    EXPECT_DOUBLE_EQ(two[0].second, titleX - gap);
    EXPECT_DOUBLE_EQ(two[1].first, titleX + 60 + gap);
}

// The tabbed list A, T1, B, C, separator, D, T2, E shown as a composite row.
TEST(CompositeCell, TabsOverTheUntabbedRows) {
    auto A = slider("A"), B = slider("B"), C = slider("C"), D = slider("D"), E = slider("E");
    for (const auto& p : {A, B, C, D, E}) p->setEnabled(true);  // as their effect switches them on
    std::vector<OVParameterPtr> list{A,
                                     OVSepparatorParameter::parameterWithName("T1", true),
                                     B,
                                     C,
                                     OVSepparatorParameter::parameterWithName("", false),
                                     D,
                                     OVSepparatorParameter::parameterWithName("T2", true),
                                     E};
    int heightActions = 0;
    auto container = std::make_shared<OVParametersContainer>(
        list, [&](OVParametersContainer*) { ++heightActions; }, false);
    OVCompositeCell cell(container, 290, false);
    // What the rows show from the top: (kind, parameter name).
    auto shown = [&] {
        std::vector<std::pair<QWidget*, int>> rows;
        for (const auto& w : cell.cells())
            if (w) rows.push_back({w.data(), w->y()});
        std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second < b.second; });
        std::vector<std::string> names;
        for (auto& [w, y] : rows) {
            if (auto* s = qobject_cast<OVSliderCellView*>(w)) names.push_back(s->parameter()->name());
            else names.push_back("-");
        }
        return names;
    };
    EXPECT_EQ(cell.height(), 50 + 2 * 30 + 2 * 30 + 22 + 7);
    EXPECT_EQ(shown(), (std::vector<std::string>{"B", "C", "-", "A", "D"}));
    // The rows fill the cell below the tab strip down to the 7-point bottom space.
    int top = cell.height();
    for (const auto& w : cell.cells()) top = std::min(top, w->y());
    EXPECT_EQ(top, 50);

    cell.tabView()->setSelectedSegmentIndex(1);
    cell.groupChanged(cell.tabView());
    EXPECT_EQ(heightActions, 1);
    EXPECT_EQ(cell.height(), 50 + 30 + 2 * 30 + 22 + 7);
    EXPECT_EQ(shown(), (std::vector<std::string>{"E", "-", "A", "D"}));

    // A parameter switched off dims its row only.
    D->setEnabled(false);
    for (const auto& w : cell.cells())
        if (auto* s = qobject_cast<OVSliderCellView*>(w.data())) {
            EXPECT_EQ(s->isEnabled(), s->parameter() != D);
        }
    // A disabled cell makes every row dim.
    cell.setEnabled(false);
    for (const auto& w : cell.cells())
        if (auto* s = qobject_cast<OVSliderCellView*>(w.data())) {
            EXPECT_FALSE(s->isEnabled());
        }
}

class AdjustPanel : public ::testing::Test {
protected:
    void SetUp() override {
        registerEngine();
        OVUserDefaults::standardUserDefaults().setBool(false, kOVSingleViewModeKey);
        controller = OVLayerController::create();
        controller->setImage(enginetest::makeRamp(64, 48));
        imageProcessingQueue().drain();
        undo = controller->undoManager();
        coordinator = OVLayerCoordinator::sharedCoordinator();
        coordinator->reset();
        coordinator->setUndoManagerProvider([u = undo] { return u; });
        coordinator->activateLayer(controller->layers().front());
        panel = std::make_unique<OVAdjustController>();
        panel->resize(290, 700);
        panel->show();
        panel->reloadOutlineView();
        undo->removeAllActions();
        errors.clear();
        OVSetPanelDialogs({[this](QWidget*, const OVError& e) { errors.push_back(e); }, {}});
    }
    void TearDown() override {
        OVSetPanelDialogs({});
        if (auto* sheet = OVPresetCreationPanel::sharedPanel()) sheet->cancel();
        panel.reset();
        OVUserDefaults::standardUserDefaults().setBool(false, kOVSingleViewModeKey);
        coordinator->reset();
        coordinator->setUndoManagerProvider({});
        EXPECT_EQ(OVEventMonitor::installedCount(), 0);
    }
    OVLayerPtr layer() { return coordinator->activeLayer(); }
    std::vector<OVGroupPtr> groups() { return layer()->groups(); }
    size_t shownGroupRows(const OVGroupPtr& g) {
        size_t n = 0;
        for (const auto& item : panel->rows())
            if (item.kind != OVAdjustItemKind::Group && item.group == g) ++n;
        return n;
    }
    OVSliderCellView* rowOf(const OVParameterPtr& p) {
        const auto& rows = panel->rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].parameter == p)
                return qobject_cast<OVSliderCellView*>(panel->outlineView()->viewAtRow(int64_t(i), true));
        return nullptr;
    }
    size_t undoSteps() {
        size_t n = 0;
        while (undo->canUndo()) {
            undo->undo();
            ++n;
        }
        return n;
    }
    OVPresetPtr activateSomePreset() {
        auto preset = OVPreset::initWithPath((fs::temp_directory_path() / "crestel-adjust-test-preset").string());
        OVPresetParameters p = exposureParameters(10);
        preset->setParameters(&p);
        coordinator->activatePreset(preset);
        ovtest::spin(std::chrono::milliseconds(1));
        undo->removeAllActions();
        return preset;
    }
    void drag(OVSliderCellView* row, double dx) {
        OVSliderView* view = row->slider()->sliderView();
        ASSERT_TRUE(view);
        const QPointF start = QRectF(view->thumbView()->geometry()).center();
        ovtest::press(view, start);
        for (int i = 1; i <= 4; ++i) ovtest::move(view, start + QPointF(dx * i / 4, 0));
        ovtest::release(view, start + QPointF(dx, 0));
        ovtest::spin(std::chrono::milliseconds(1));
    }

    OVLayerControllerPtr controller;
    std::shared_ptr<OVUndoManager> undo;
    OVLayerCoordinatorPtr coordinator;
    std::unique_ptr<OVAdjustController> panel;
    std::vector<OVError> errors;
};

TEST_F(AdjustPanel, ADragIsOneUndoStepAndClearsThePresetUnlessItIsOpacity) {
    OVParameterPtr exposure = parameterOf(layer(), "OVExposureEffect_Exposure");
    ASSERT_TRUE(exposure);
    OVPresetPtr preset = activateSomePreset();
    OVSliderCellView* row = rowOf(exposure);
    ASSERT_TRUE(row);
    const float before = exposure->value();
    drag(row, 40);
    EXPECT_NE(exposure->value(), before);
    EXPECT_FALSE(exposure->modifying());
    EXPECT_EQ(coordinator->activePreset(), nullptr);
    EXPECT_GE(undoSteps(), 1u);  // the value and the preset record, undone together or apart
    EXPECT_FLOAT_EQ(exposure->value(), before);

    // A parameter presets never hold (the final group's opacity) keeps the preset.
    OVParameterPtr kept;
    for (const auto& g : groups())
        for (const auto& p : g->parameters())
            if (!kept && !p->canBeAddedToPreset() && !std::dynamic_pointer_cast<OVSepparatorParameter>(p) &&
                !std::dynamic_pointer_cast<OVCustomCellParameter>(p))
                kept = p;
    ASSERT_TRUE(kept);
    activateSomePreset();
    OVPresetPtr active = coordinator->activePreset();
    OVSliderCellView* keptRow = rowOf(kept);
    ASSERT_TRUE(keptRow);
    const float keptBefore = kept->value();
    drag(keptRow, -40);
    EXPECT_NE(kept->value(), keptBefore);
    EXPECT_EQ(coordinator->activePreset(), active);
    EXPECT_EQ(undoSteps(), 1u);
    EXPECT_FLOAT_EQ(kept->value(), keptBefore);
}

TEST_F(AdjustPanel, RowHeightsAndSingleViewMode) {
    const auto all = groups();
    ASSERT_GE(all.size(), 3u);
    ovtest::saveShot(ovtest::grabWidget(*panel, 2.0), "adjust_panel.png");
    // Normal mode: every group open, each header followed by its rows.
    for (const auto& g : all) {
        EXPECT_TRUE(g->expanded());
        EXPECT_GT(shownGroupRows(g), 0u) << g->name();
    }
    // A plain slider group's first row has 10 points more, its last 7 more.
    for (size_t i = 0; i < panel->rows().size(); ++i) {
        const OVAdjustItem& item = panel->rows()[i];
        if (item.kind != OVAdjustItemKind::Slider) continue;
        const auto& list = item.group->parameters();
        const double extra = (list.front() == item.parameter ? 10 : 0) + (list.back() == item.parameter ? 7 : 0);
        EXPECT_EQ(panel->heightOfRow(panel->outlineView(), int64_t(i)), 30 + extra);
    }

    panel->setSingleViewMode(true);
    ovtest::saveShot(ovtest::grabWidget(*panel, 2.0), "adjust_panel_single_view.png");
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->expanded(), i == 1) << i;
        EXPECT_EQ(shownGroupRows(all[i]) > 0, i == 1) << i;
        OVOutlineHeaderView* header = panel->headerForGroup(all[i]);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->expanded(), i == 1) << "the arrow follows the group's flag";
    }
    // Opening another group by its title closes the open one; the checkbox does not open or close.
    OVOutlineHeaderView* first = panel->headerForGroup(all[0]);
    QTest::mouseClick(first->stateButton(), Qt::LeftButton);
    EXPECT_FALSE(all[0]->expanded());
    QTest::mouseClick(first->stateButton(), Qt::LeftButton);  // back on
    ovtest::click(first, QPointF(40, first->height() / 2));
    EXPECT_TRUE(all[0]->expanded());
    EXPECT_FALSE(all[1]->expanded());
    EXPECT_EQ(shownGroupRows(all[1]), 0u);
    // A reload in single-view mode opens the second group again; the mode survives in the user defaults.
    panel->reloadOutlineView();
    EXPECT_TRUE(all[1]->expanded());
    EXPECT_FALSE(all[0]->expanded());
    EXPECT_TRUE(OVUserDefaults::standardUserDefaults().boolForKey(kOVSingleViewModeKey));
    // Turned off, the rows stay until the next reload, which opens every group.
    panel->setSingleViewMode(false);
    EXPECT_FALSE(all[0]->expanded());
    panel->reloadOutlineView();
    for (const auto& g : all) EXPECT_TRUE(g->expanded());
}

// The histogram section's toggle slides the section shut to its header and 7 points, and open again to the
// header and the histogram; the outline always runs 6 points under it.
TEST_F(AdjustPanel, HistogramToggleSlidesTheSectionAndTheOutlineFollows) {
    QWidget* section = panel->histogramContainerView();
    const int open = panel->histogramSectionHeight(true);
    const int shut = panel->histogramSectionHeight(false);
    EXPECT_EQ(shut, 26 + 7);
    EXPECT_EQ(section->height(), open);
    for (bool expanded : {false, true}) {
        SCOPED_TRACE(expanded);
        panel->toggleHistogram();
        EXPECT_EQ(panel->histogramExpanded(), expanded);
        // Slides: not there at once, there when the animation has run.
        EXPECT_NE(section->height(), expanded ? open : shut);
        ASSERT_TRUE(ovtest::runUntil([&] { return section->height() == (expanded ? open : shut); }));
        EXPECT_EQ(panel->outlineView()->geometry().top(), section->height() - 6);
        EXPECT_EQ(panel->outlineView()->geometry().bottom() + 1, panel->height() - 34);
    }
}

TEST_F(AdjustPanel, TheGroupCheckboxDimsItsRowsAndClearsThePreset) {
    const OVGroupPtr tone = groupOf(layer(), "OVToneGroup");
    ASSERT_TRUE(tone);
    activateSomePreset();
    OVOutlineHeaderView* header = panel->headerForGroup(tone);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->checked());
    QTest::mouseClick(header->stateButton(), Qt::LeftButton);
    ovtest::spin(std::chrono::milliseconds(1));
    EXPECT_FALSE(tone->enabled());
    EXPECT_TRUE(tone->expanded());
    EXPECT_EQ(coordinator->activePreset(), nullptr);  // cleared although no parameter changed
    for (const auto& p : tone->parameters())
        if (auto* row = rowOf(p)) {
            EXPECT_FALSE(row->isEnabled()) << p->name();
        }
    // Undo switches the group back on, and the checkbox follows.
    while (undo->canUndo()) undo->undo();
    EXPECT_TRUE(tone->enabled());
    EXPECT_TRUE(panel->headerForGroup(tone)->checked());
}

TEST_F(AdjustPanel, AddingToPresetsAsksForAGoodName) {
    // Every parameter at its default: an error and no sheet.
    panel->addToPresets();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain, "com.orvane.bexley");
    EXPECT_EQ(errors[0].code, -1);
    EXPECT_EQ(errors[0].localizedDescription, "No parameters are changed");
    EXPECT_TRUE(!OVPresetCreationPanel::sharedPanel() || !OVPresetCreationPanel::sharedPanel()->isVisible());

    parameterOf(layer(), "OVExposureEffect_Exposure")->setValue(25);
    auto store = OVPresetManager::sharedManager();
    std::vector<OVPresetPtr> made;
    auto open = [&] {
        panel->addToPresets();
        OVPresetCreationPanel* sheet = OVPresetCreationPanel::sharedPanel();
        EXPECT_TRUE(sheet && sheet->isVisible());
        return sheet;
    };
    OVPresetCreationPanel* sheet = open();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLabel()->text(), "Enter preset name:");
    sheet->textField()->setText("   ");
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    sheet->textField()->setText("  Soft  light  ");
    ASSERT_TRUE(sheet->okButton()->isEnabled());
    sheet->ok();
    EXPECT_FALSE(sheet->isVisible());
    OVPresetPtr created = coordinator->activePreset();
    ASSERT_TRUE(created);
    made.push_back(created);
    EXPECT_EQ(created->name(), "Soft  light");

    // The same title keeps the text; names already taken (any case) or unfit for a file keep the sheet open.
    sheet = open();
    EXPECT_EQ(sheet->textField()->text(), "  Soft  light  ");
    for (const char* refused : {"SOFT  LIGHT", ".hidden", "a/b", ".."}) {
        sheet->textField()->setText(refused);
        sheet->ok();
        EXPECT_TRUE(sheet->isVisible()) << refused;
        EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet)) << refused;
    }
    EXPECT_EQ(coordinator->activePreset(), created);
    sheet->cancel();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(coordinator->activePreset(), created);
    for (const auto& p : made) store->removePreset(p);
}

}  // namespace
