// The progress sheet: one per window, not counted, lists released with the last one; the extension form lays
// the panel at the top centre of the window's content and blocks the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "shell/OVProgress.h"
#include "support/OVQtTestSupport.h"
#include "support/assertion_death.h"

using namespace ov;

class ProgressTest : public ::testing::Test {
protected:
    void TearDown() override { OVProgress::setForm(OVProgress::Form::Application); }
};

TEST_F(ProgressTest, BeginTwiceEndOnceLeavesNoProgressAndReleasesTheLists) {
    for (auto form : {OVProgress::Form::Application, OVProgress::Form::Extension}) {
        OVProgress::setForm(form);
        QMainWindow window;
        window.resize(640, 400);
        window.show();
        EXPECT_FALSE(OVProgress::isProgressActive(&window));
        OVProgress::beginProgressForWindow(&window, "Loading...");
        OVProgress::beginProgressForWindow(&window, "Again");
        ASSERT_TRUE(OVProgress::isProgressActive(&window));
        OVProgressPanel* panel = OVProgress::panelForWindow(&window);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->title(), "Loading...");
        EXPECT_TRUE(panel->isAnimating());
        EXPECT_EQ(panel->size(), QSize(231, 114));
        EXPECT_EQ(OVProgress::windows().size(), 1);
        EXPECT_EQ(OVProgress::sheets().size(), form == OVProgress::Form::Extension ? 2 : 1);
        if (form == OVProgress::Form::Extension) {
            // Centred at the top of the content; the window takes no input meanwhile.
            const QPoint at = panel->mapTo(&window, QPoint(0, 0));
            EXPECT_EQ(at, QPoint((640 - 231) / 2, 0));
            EXPECT_NE(QApplication::activeModalWidget(), nullptr);
        }
        ovtest::saveShot(ovtest::grabWidget(*panel),
                         form == OVProgress::Form::Extension ? "progress-extension.png" : "progress-sheet.png");
        OVProgress::endProgressForWindow(&window);
        EXPECT_FALSE(OVProgress::isProgressActive(&window));
        EXPECT_FALSE(OVProgress::listsAllocated());
        ovtest::spin(std::chrono::milliseconds(20));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(ProgressTest, WindowsKeepTheirOwnProgressAndAnEmptyTitleKeepsThePanelsText) {
    QWidget a, b;
    a.show();
    b.show();
    OVProgress::beginProgressForWindow(&a);
    OVProgress::beginProgressForWindow(&b, "Rendering");
    EXPECT_EQ(OVProgress::panelForWindow(&a)->title(), "Please wait...");
    OVProgress::endProgressForWindow(&a);
    EXPECT_TRUE(OVProgress::isProgressActive(&b));
    EXPECT_TRUE(OVProgress::listsAllocated());
    OVProgress::endProgressForWindow(&b);
    EXPECT_FALSE(OVProgress::listsAllocated());
    // A later begin makes the lists anew.
    OVProgress::beginProgressForWindow(&a);
    EXPECT_TRUE(OVProgress::listsAllocated());
    OVProgress::endProgressForWindow(&a);
}

TEST_F(ProgressTest, EndingAProgressThatWasNeverBegunIsAProgrammingError) {
    OV_SKIP_WITHOUT_ASSERTIONS();
    QWidget window;
    // Other tests of this program leave worker threads running: the child must start afresh, not fork them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(OVProgress::endProgressForWindow(&window), "NSNotFound != index");
}
