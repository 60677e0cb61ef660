// The right-hand panel: the tab remembered across restarts (odd stored values leave the switch as made), the
// switch's already-shown button, the presets browser's path to the Adjust tab that is not remembered, and the
// layers container following the layers panel's height, and the room the Adjust tab keeps on a short screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QScrollBar>
#include <QTest>

#include "controls/OVButton.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPresetsAdjustController.h"
#include "panels/adjust/OVAdjustController.h"
#include "panels/layers/OVLayersViewController.h"
#include "panels/right_panel_fixtures.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace rightpaneltest;

class RightPanel : public PanelFixture {
protected:
    void TearDown() override {
        OVUserDefaults::standardUserDefaults().removeObjectForKey(kOVPresetsAdjustControllerLastTabKey);
        PanelFixture::TearDown();
    }
    static bool pushed(QAbstractButton* b) { return static_cast<OVButton*>(b)->pushed(); }
    static int64_t storedTab() {
        return OVUserDefaults::standardUserDefaults().integerForKey(kOVPresetsAdjustControllerLastTabKey, -1);
    }
};

TEST_F(RightPanel, TheLastTabComesBack) {
    struct Case {
        std::optional<int64_t> stored;
        int tab;
    };
    for (const Case& c : {Case{std::nullopt, 0}, Case{0, 0}, Case{1, 1}, Case{5, 0}}) {
        auto& defaults = OVUserDefaults::standardUserDefaults();
        if (c.stored) defaults.setInteger(*c.stored, kOVPresetsAdjustControllerLastTabKey);
        else defaults.removeObjectForKey(kOVPresetsAdjustControllerLastTabKey);
        OVPresetsAdjustController panel;
        EXPECT_EQ(panel.currentTab(), c.tab) << (c.stored ? *c.stored : -1);
        EXPECT_EQ(pushed(panel.presetsButton()), c.tab == 0);
        EXPECT_EQ(pushed(panel.adjustButton()), c.tab == 1);
    }
}

TEST_F(RightPanel, TheSwitchAndThePresetsRoadToAdjust) {
    OVUserDefaults::standardUserDefaults().removeObjectForKey(kOVPresetsAdjustControllerLastTabKey);
    OVPresetsAdjustController panel;
    panel.show();
    // The button of the tab shown: stays pushed, nothing stored.
    QTest::mouseClick(panel.presetsButton(), Qt::LeftButton);
    EXPECT_TRUE(pushed(panel.presetsButton()));
    EXPECT_EQ(panel.currentTab(), 0);
    EXPECT_EQ(storedTab(), -1);
    QTest::mouseClick(panel.adjustButton(), Qt::LeftButton);
    EXPECT_EQ(panel.currentTab(), 1);
    EXPECT_TRUE(pushed(panel.adjustButton()));
    EXPECT_FALSE(pushed(panel.presetsButton()));
    EXPECT_EQ(storedTab(), 1);
    QTest::mouseClick(panel.presetsButton(), Qt::LeftButton);
    EXPECT_EQ(storedTab(), 0);
    // A preset row's adjust button shows Adjust without storing it.
    panel.switchToAdjust();
    EXPECT_EQ(panel.currentTab(), 1);
    EXPECT_TRUE(pushed(panel.adjustButton()));
    EXPECT_EQ(storedTab(), 0);
}

TEST_F(RightPanel, TheLayersContainerFollowsTheLayersPanel) {
    OVPresetsAdjustController panel;
    panel.resize(290, 800);
    panel.show();
    controller_->setShouldPostNotifications(true);
    panel.setLayerController(controller_);
    panel.layoutContainersAnimated(false);
    EXPECT_EQ(panel.layersContainerHeight(), int(panel.layersViewController()->requiredHeight()));
    const int before = panel.layersContainerHeight();
    if (!panel.layersViewController()->isExpanded()) panel.layersViewController()->toggleExpand();
    panel.layersViewController()->addLayer();
    const int wanted = int(panel.layersViewController()->requiredHeight());
    ASSERT_NE(wanted, before);
    // Animated: it gets there over about 0.2 seconds.
    ASSERT_TRUE(
        ovtest::runUntil([&] { return panel.layersContainerHeight() == wanted; }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(panel.layersContainer()->height(), wanted);
    ovtest::saveShot(ovtest::grabWidget(panel, 2.0), "right_panel.png");
}

// On a short screen the Adjust tab keeps room for its rows: the histogram gets smaller and the layers panel gives
// up height, its table scrolling to the last layer; a tall panel keeps both at their full sizes.
TEST_F(RightPanel, OnAShortScreenTheAdjustTabKeepsItsRows) {
    OVPresetsAdjustController panel;
    panel.show();
    controller_->setShouldPostNotifications(true);
    panel.setLayerController(controller_);
    OVLayersViewController* layers = panel.layersViewController();
    if (!layers->isExpanded()) layers->toggleExpand();
    for (int i = 0; i < kOVMaximumLayerCount - 1; ++i) layers->addLayer();
    ASSERT_EQ(controller_->layers().size(), size_t(kOVMaximumLayerCount));
    panel.layoutContainersAnimated(false);
    panel.switchToAdjust();
    OVAdjustController* adjust = panel.adjustController();
    const int fullHistogram = adjust->histogramSectionHeight(true);
    const struct {
        int height;
        bool short_;
    } rows[] = {{1100, false}, {620, true}, {560, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.height);
        panel.resize(290, r.height);
        ovtest::spin(std::chrono::milliseconds(1));
        OVTableView* table = layers->tableView();
        const int section = adjust->histogramContainerView()->height();
        if (!r.short_) {
            EXPECT_EQ(panel.layersContainer()->height(), int(layers->requiredHeight()));
            EXPECT_EQ(section, 26 + 118);
            EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
            continue;
        }
        EXPECT_GE(adjust->outlineView()->height(), kOVAdjustOutlineMinimumHeight - 1);
        EXPECT_GE(section, 26 + kOVHistogramMinimumBodyHeight);
        EXPECT_LT(section, fullHistogram);
        EXPECT_GE(panel.layersContainer()->height(), int(layers->minimumHeight()));
        EXPECT_LT(panel.layersContainer()->height(), int(layers->requiredHeight()));
        // The layers the panel has no room for are reached by scrolling its table.
        EXPECT_GT(table->verticalScrollBar()->maximum(), 0);
        EXPECT_LE(table->mapTo(&panel, QPoint(0, table->height())).y(), panel.height());
    }
}

}  // namespace
