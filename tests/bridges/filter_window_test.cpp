// The filter's window and modal session (offscreen platform): status texts, a modal window opened above it,
// launch failures and a missing application ending the session with an alert.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <chrono>

#include "bridges/OVFilterController.h"
#include "bridges_test_support.h"

using namespace ov::bridges;

namespace {

// Runs the filter window against the stub application without a real screen. CreateFilteredImage
// blocks until its session ends, so the tests look at the window, open others or close alerts from
// timers that fire inside the session's event loop.
class FilterWindowTest : public bridges_test::StubWorldTest {
protected:
    void SetUp() override {
        StubWorldTest::SetUp();
        // Qt reads this variable when the application object is created, so it has to be set
        // before a test first opens a window.
        env_.set("QT_QPA_PLATFORM", "offscreen");
        ASSERT_TRUE(bridgeCanShowWindows());
    }

    static FilterImage smallImage() {
        FilterImage img;
        img.width = img.height = 16;
        // The width is set before this line because the buffer's size is taken from rowBytes().
        img.pixels.assign(img.rowBytes() * 16, 90);
        return img;
    }

    // Finds the window among the visible top-level dialogs by its object name; returns null when
    // none is showing, so callers must check.
    static QDialog* filterWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == "OVFilterController")
                return d;
        return nullptr;
    }

    // Closes alerts as they appear, remembering their texts.
    void closeAlerts(std::vector<std::string>* texts) {
        // An alert blocks the code that opened it, so it has to be closed from a timer. It looks
        // every 50 ms and reacts only to a message box, which leaves the filter's own dialog open.
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [texts] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts->push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
                box->reject();
            }
        });
        timer->start(50);
        timers_.push_back(timer);
    }
    void TearDown() override {
        for (QTimer* t : timers_) delete t;
        StubWorldTest::TearDown();
    }
    std::vector<QTimer*> timers_;
};

// Uses the steady clock, so a change of the system time cannot upset the limits.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(FilterWindowTest, StatusTextTellsTheAutomaticRunApart) {
    setMode("identity");
    // The stub waits 900 ms and the timer looks at 600 ms, so the window should still be up. If it
    // is not found, title and status stay empty and the comparisons below fail.
    env_.set("STUB_SLEEP_MS", "900");
    for (signed char dialog : {1, 0}) {
        std::string title, status;
        QTimer::singleShot(600, [&] {
            if (QDialog* w = filterWindow()) {
                title = w->windowTitle().toStdString();
                if (auto* label = w->findChild<QLabel*>()) status = label->text().toStdString();
                w->grab().save(
                    QString(CRESTEL_SCREENSHOT_DIR "/filter-window-%1.png").arg(dialog ? "dialog" : "automatic"));
            }
        });
        auto result = CreateFilteredImage(smallImage(), ImageProperties{}, (root_ / "p.otp").string(), dialog,
                                          std::string("Doc"));
        EXPECT_TRUE(result);  // identity: a real apply
        EXPECT_EQ(title, "Crestel DW");
        EXPECT_EQ(status, dialog ? "Plugin started..." : "Plugin started in automatic mode...");
    }
    // The status widget is the control with tag 1.
    auto controller = OVFilterController_6D7B0FF82982447889FC73BFA496AB7A::controller();
    EXPECT_EQ(controller->controlWithTag(1), nullptr);  // no window before a run
}

TEST_F(FilterWindowTest, AModalWindowAboveDoesNotKeepTheSessionAlive) {
    setMode("apply");
    // The box opens at 250 ms and the application answers after about 700 ms, while the box is
    // still up. Nothing in the test closes it, so boxReturned becomes true only if the end of the
    // session also ends the nested loop.
    env_.set("STUB_SLEEP_MS", "700");
    bool boxReturned = false;
    QTimer::singleShot(250, [&] {
        QMessageBox box(QMessageBox::Information, "Host", "A host's own modal window");
        box.exec();  // nested above the filter window's session
        boxReturned = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = CreateFilteredImage(smallImage(), ImageProperties{}, (root_ / "p.otp").string(), 1, std::nullopt);
    EXPECT_TRUE(result);
    EXPECT_TRUE(boxReturned);
    EXPECT_LT(secondsSince(start), 10);
}

TEST_F(FilterWindowTest, FailedLaunchAndMissingApplicationEndWithAnAlert) {
    struct Case {
        const char* exec;
        const char* alert;
    } cases[] = {
        {"/nonexistent/crestel %F", "Error: Could not launch Crestel DW: could not run /nonexistent/crestel"},
        {"", "Error: Could not find Crestel DW on your computer."},
    };
    for (const Case& c : cases) {
        installApplication(c.exec);
        std::vector<std::string> alerts;
        closeAlerts(&alerts);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CreateFilteredImage(smallImage(), ImageProperties{}, (root_ / "p.otp").string(), 1, std::nullopt));
        EXPECT_LT(secondsSince(start), 10);
        // Stops the test unless there is exactly one alert, so alerts[0] exists below.
        ASSERT_EQ(alerts.size(), 1u) << c.exec;
        // Compares the beginning only, so an alert may go on after the expected text, for instance
        // with a reason from the system.
        EXPECT_EQ(alerts[0].rfind(c.alert, 0), 0u) << alerts[0];
        EXPECT_EQ(leftovers(), bridges_test::Lines{});
    }
}
