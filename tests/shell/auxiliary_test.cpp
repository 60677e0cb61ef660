// The auxiliary classes: the application's name in strings, the rating prompt's answers, the extension
// window's pattern.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "shell/OVAuxiliaryWindows.h"
#include "shell/OVCacheCleanup.h"
#include "shell_fixtures.h"
#include "support/OVQtTestSupport.h"

using namespace ov;

TEST(Auxiliary, ApplicationNameReplacesCrestelInAnyCase) {
    EXPECT_EQ(OVCommon::applicationName(), "Crestel DW");
    EXPECT_EQ(OVCommon::stringWithCorrectAppNameFromString("About crestel"), "About Crestel DW");
    // Both matches in one string are replaced, and the replacement, which itself contains the word
    // searched for, is not replaced again.
    EXPECT_EQ(OVCommon::stringWithCorrectAppNameFromString("CRESTEL and Crestel"), "Crestel DW and Crestel DW");
    EXPECT_EQ(OVCommon::stringWithCorrectAppNameFromString("Quit"), "Quit");
}

TEST(Auxiliary, RateWindowAnswersYesOnlyForReview) {
    const std::pair<const char*, bool> cases[] = {{"OVRateReviewButton", true}, {"OVRateCancelButton", false}};
    for (auto [button, expected] : cases) {
        // Queued before runWindow() because that call returns only with the answer: the timer
        // fires inside the window's own event loop and clicks there. The pointer is copied under
        // its own name since a C++17 lambda can't capture a structured binding directly.
        QTimer::singleShot(0, [button = button] {
            ovtest::runUntil([] { return qobject_cast<OVRateWindow*>(QApplication::activeModalWidget()) != nullptr; });
            // Looked up again because the wait may have run out: with no such window the click is
            // skipped, not made through null.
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

// The caches folder at start: copies left by killed runs go, another running instance's never.
TEST(CacheCleanupTest, CopiesOfGoneRunsGoAndARunningInstancesStay) {
    struct Case {
        const char* what;
        bool otherRuns;  // another instance holds its lock
    };
    for (const Case& c : {Case{"another instance runs", true}, Case{"only killed runs left copies", false}}) {
        SCOPED_TRACE(c.what);
        // Each case gets a new folder, so files and locks of the first can't affect the second.
        shelltest::TempFolder temp;
        const std::filesystem::path folder = std::filesystem::path(temp.file("caches")) / "com.orvane.crestelPro";
        std::filesystem::create_directories(folder);
        for (const char* name : {"1765990000.123456_tmp.jpg", "1765990001.000001_tmp.tiff", "unrelated.txt"})
            std::ofstream(folder / name) << "bytes";
        const std::filesystem::path otherLock = folder / "instance-4242.lock";
        std::ofstream(otherLock).flush();
        // Opened in both cases but locked only in the first: a lock file that merely exists
        // doesn't count as a running instance.
        const int held = ::open(otherLock.c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        if (c.otherRuns) {
            // An flock() lock belongs to the open file description, not to the process, so it also
            // conflicts with a separate open of the file in this process and can play the other
            // instance.
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        const int removed = OVClaimCachesAndRemoveLeftovers(folder);
        ::close(held);
        // The count covers the two _tmp images only; the stale lock file goes too, as checked
        // below, but is not counted.
        EXPECT_EQ(removed, c.otherRuns ? 0 : 2);
        EXPECT_EQ(std::filesystem::exists(folder / "1765990000.123456_tmp.jpg"), c.otherRuns);
        EXPECT_EQ(std::filesystem::exists(folder / "1765990001.000001_tmp.tiff"), c.otherRuns);
        EXPECT_TRUE(std::filesystem::exists(folder / "unrelated.txt"));
        EXPECT_EQ(std::filesystem::exists(otherLock), c.otherRuns);
        // This process's own lock is there and held: a later start sees this instance running.
        const std::filesystem::path own = folder / ("instance-" + std::to_string(::getpid()) + ".lock");
        ASSERT_TRUE(std::filesystem::exists(own));
        const int probe = ::open(own.c_str(), O_RDWR);
        // The probe has an open file description of its own, so with the lock held elsewhere
        // LOCK_NB makes flock() fail at once instead of waiting.
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
        ::close(probe);
    }
}
