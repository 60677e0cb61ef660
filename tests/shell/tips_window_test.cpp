// The welcome screen: the page each opening starts on, paging with wrap-around, the start-up checkbox and the
// newsletter sign-up's checks.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "controls/OVBackgroundView.h"
#include "controls/OVButton.h"
#include "controls/OVCategorySelectView.h"
#include "foundation/OVUserDefaults.h"
#include "shell/OVTipsWindow.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;

namespace {

// These tests build a real welcome window against the stored user defaults and drive it through
// its own buttons. The opening counter and the start-up choice live in those defaults and outlast
// a window, so each test clears both keys before it builds one. It clears them again at the end,
// and the clear at the start still matters because a failed ASSERT returns before the last line. A
// test that needs a certain first page stores the counter before it constructs the window.
void forgetTips() {
    auto& d = OVUserDefaults::standardUserDefaults();
    d.removeObjectForKey(OVTipIndexKey);
    d.removeObjectForKey(OVShowTipsKey);
}

}  // namespace

TEST(TipsWindow, EachOpeningStartsOnePageFurther) {
    struct Row {
        int64_t counter;
        int64_t page;
    };
    // The page is the counter modulo the seven pages: 6 is the last page, 7 comes back to 0, and
    // 15 gives 15 - 14 = 1.
    const Row rows[] = {{0, 0}, {3, 3}, {6, 6}, {7, 0}, {15, 1}};
    for (const Row& r : rows) {
        forgetTips();
        OVUserDefaults::standardUserDefaults().setInteger(r.counter, OVTipIndexKey);
        OVTipsWindow tips;
        tips.awakeFromNib();
        EXPECT_EQ(tips.selectedIndex(), r.page) << r.counter;
        EXPECT_EQ(tips.pageControl()->selectedIndex(), r.page);
        EXPECT_EQ(tips.pageControl()->numberOfItems(), 7);
        // The stored counter goes up by one without wrapping: after page 6 it holds 7, and the
        // wrap to page 0 happens at the next opening.
        EXPECT_EQ(OVUserDefaults::standardUserDefaults().integerForKey(OVTipIndexKey), r.counter + 1);
    }
    forgetTips();
}

TEST(TipsWindow, PagingWrapsBothWays) {
    forgetTips();
    // Counter 6 opens on the last page, so one click forward crosses the end and one click back
    // crosses it again.
    OVUserDefaults::standardUserDefaults().setInteger(6, OVTipIndexKey);
    OVTipsWindow tips;
    tips.awakeFromNib();
    ASSERT_EQ(tips.selectedIndex(), 6);
    tips.nextButton()->click();
    EXPECT_EQ(tips.selectedIndex(), 0);
    tips.prevButton()->click();
    EXPECT_EQ(tips.selectedIndex(), 6);
    tips.setSelectedIndex(2);
    EXPECT_EQ(tips.pageControl()->selectedIndex(), 2);
    ASSERT_NE(tips.tipImageView(), nullptr);
    EXPECT_FALSE(tips.tipImageView()->pixmap().isNull());
    forgetTips();
}

TEST(TipsWindow, StartupCheckboxIsStored) {
    forgetTips();
    EXPECT_TRUE(OVTipsWindow::wantsShowAtStartup());  // absent means yes
    OVTipsWindow tips;
    tips.awakeFromNib();
    EXPECT_TRUE(tips.showAtStartupCheckbox()->pushed());
    tips.showAtStartupCheckbox()->click();
    EXPECT_FALSE(OVTipsWindow::wantsShowAtStartup());
    forgetTips();
}

TEST(TipsWindow, SubscriptionChecksTheAddressFirst) {
    forgetTips();
    OVTipsWindow tips;
    tips.awakeFromNib();
    // The build has no newsletter service: the sign-up row is not offered.
    EXPECT_TRUE(tips.emailTextField()->isHidden());
    EXPECT_TRUE(tips.subscribeButton()->isHidden());
    struct Row {
        const char* text;
        const char* alert;
    };
    // Blanks and a line break count as an empty address, so that row gets the first message and
    // not the format one.
    const Row rows[] = {{"   \n", "E-mail Address field cannot be empty"},
                        {"not-an-address", "Incorrect E-mail format"}};
    for (const Row& r : rows) {
        tips.emailTextField()->setText(r.text);
        QString shown;
        // Queued before subscribe(), because the alert holds that call until it is answered; the
        // timer then fires inside the alert's loop.
        QTimer::singleShot(0, [&] {
            ovtest::runUntil([] { return !visibleAlerts().empty(); });
            if (!visibleAlerts().empty()) {
                shown = visibleAlerts().back()->text();
                answerAlert(visibleAlerts().back(), 0);
            }
        });
        tips.subscribe();
        EXPECT_EQ(shown, r.alert);
        EXPECT_TRUE(tips.emailTextField()->isEnabled());
    }
    // A good address goes to the service, which fails here without a network: the user may try again.
    tips.emailTextField()->setText("someone@example.com");
    // Declared before the timer whose slot refers to it, so it outlives the timer even when the
    // ASSERT below returns early.
    QString shown;
    // The failure alert runs its own modal loop: a timer answers it from inside that loop.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (visibleAlerts().empty()) return;
        shown = visibleAlerts().back()->text();
        answerAlert(visibleAlerts().back(), 0);
    });
    answerer.start(10);
    tips.subscribe();
    EXPECT_FALSE(tips.subscribeButton()->isEnabled());
    // Both conditions are needed: the text is taken while the alert is still open, which may be
    // before the button is enabled again.
    ASSERT_TRUE(ovtest::runUntil([&] { return !shown.isEmpty() && tips.subscribeButton()->isEnabled(); },
                                 std::chrono::seconds(60)));
    answerer.stop();
    EXPECT_EQ(shown, "Error");
    EXPECT_TRUE(ovtest::runUntil([&] { return tips.subscribeButton()->isEnabled(); }));
    EXPECT_TRUE(tips.emailTextField()->isEnabled());
    forgetTips();
}
