// The right-hand panel: the tab remembered across restarts (odd stored values leave the switch as made), the
// switch's already-shown button, the presets browser's path to the Adjust tab that is not remembered, and the
// layers container following the layers panel's height.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include "controls/OVButton.h"
#include "foundation/OVUserDefaults.h"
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

}  // namespace
