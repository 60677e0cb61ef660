// The auxiliary classes: the application's name in strings, the rating prompt's answers, the extension
// window's pattern.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "shell/OVAuxiliaryWindows.h"
#include "support/OVQtTestSupport.h"

using namespace ov;

TEST(Auxiliary, ApplicationNameReplacesCrestelInAnyCase) {
    EXPECT_EQ(OVCommon::applicationName(), "Crestel DW");
    EXPECT_EQ(OVCommon::stringWithCorrectAppNameFromString("About crestel"), "About Crestel DW");
    EXPECT_EQ(OVCommon::stringWithCorrectAppNameFromString("CRESTEL and Crestel"), "Crestel DW and Crestel DW");
    EXPECT_EQ(OVCommon::stringWithCorrectAppNameFromString("Quit"), "Quit");
}

TEST(Auxiliary, RateWindowAnswersYesOnlyForReview) {
    const std::pair<const char*, bool> cases[] = {{"OVRateReviewButton", true}, {"OVRateCancelButton", false}};
    for (auto [button, expected] : cases) {
        QTimer::singleShot(0, [button = button] {
            ovtest::runUntil([] { return qobject_cast<OVRateWindow*>(QApplication::activeModalWidget()) != nullptr; });
            if (auto* w = qobject_cast<OVRateWindow*>(QApplication::activeModalWidget()))
                w->findChild<QPushButton*>(button)->click();
        });
        EXPECT_EQ(OVRateWindow::runWindow(), expected) << button;
    }
}

TEST(Auxiliary, ExtensionWindowTakesTheTopBarPatternWhenOrderedFront) {
    OVExtentionMainWindow window;
    EXPECT_TRUE(window.patternImage().isNull());
    window.orderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.patternImage().isNull());
    window.setDimmed(true);
    EXPECT_TRUE(window.isDimmed());
    window.setDimmed(false);
    EXPECT_FALSE(window.isDimmed());
}
