// The slider in a window: gestures that cross the widget and its rules (drag, track click, keys, fine
// adjustment, typed entry ended by Return, an outside click or Escape), the notification the engine listens to,
// and that no cursor or event monitor is left behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "controls/OVSlider.h"
#include "controls/OVSliderParts.h"
#include "controls/OVTextField.h"
#include "controls/controls_test_support.h"
#include "foundation/OVNotificationCenter.h"
#include "support/OVQtTestSupport.h"

using namespace ov;
using namespace ovtest;

namespace {

// Carries no data; the last slider test compares it by pointer, so its identity is all that
// matters.
struct Represented : OVObject {};

// Puts a slider with range -100 to 100 and default 0 in a real window, and records what its target
// and its notification report. The child pointers belong to the window through Qt parenting and
// dangle once it is reset.
class SliderWidget : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(340, 80);
        // Sits below the slider, which ends at y 32 while this starts at y 50, so a click here is
        // inside the window but outside the slider.
        other = new QWidget(window.get());
        other->setGeometry(0, 50, 340, 30);
        slider = new OVSlider(window.get());
        slider->setGeometry(10, 10, 320, 22);
        slider->setMinValue(-100);
        slider->setMaxValue(100);
        slider->setDefaultValue(0);
        slider->setValue(0);
        slider->setLabel("Exposure");
        slider->setTarget(window.get(), [this](QObject*, OVSlider* s) {
            states.push_back(s->state());
            values.push_back(s->value());
        });
        // The observer is tied to this slider's notification object, and its lambda captures the
        // fixture, so the token must be kept and removed before the fixture goes away.
        token = OVNotificationCenter::defaultCenter().addObserver(
            OVSliderDidChangeStateNotification, slider->notificationObject().get(), [this](const OVNotification& n) {
                double v = 0;
                OVUserInfoNumber(n.userInfo, OVSliderStateKey, &v);
                posts.push_back(int(v));
                // The sender of the notification is a separate object, not the slider, and must
                // still lead back to it.
                EXPECT_EQ(OVSlider::sliderFromNotificationObject(n.object.get()), slider);
            });
        window->show();
        window->activateWindow();
        // Typed keys need an active window. A failure here is fatal, and gtest then skips the test
        // body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        view = slider->sliderView();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        // Removed before the window dies, so nothing the slider posts while being destroyed can
        // reach the recording lists.
        OVNotificationCenter::defaultCenter().removeObserver(token);
        // Destroyed ahead of the two checks, because they ask whether a monitor or cursor outlives
        // the slider.
        window.reset();
        EXPECT_EQ(OVEventMonitor::installedCount(), 0);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    // Read from the live geometry on each call, so the result follows the thumb after it has
    // moved.
    QPointF thumbCentre() const { return QRectF(view->thumbView()->geometry()).center(); }
    QPointF valueCentre() const { return QRectF(view->disabledValueLabel()->geometry()).center(); }
    // Turns a fraction of the track's working width into a point: with the fixture's range 0.5
    // stands for 0 and 0.75 for 50.
    QPointF bodyAt(double fraction) const {
        const QRectF wf = view->bodyView()->workFrame();
        return QPointF(wf.x() + wf.width() * fraction, wf.center().y());
    }
    // Lets a second gesture in the same test be checked without the reports of the first.
    void clear() {
        states.clear();
        values.clear();
        posts.clear();
    }

    std::unique_ptr<QWidget> window;
    QWidget* other = nullptr;
    OVSlider* slider = nullptr;
    OVSliderView* view = nullptr;
    std::vector<int> states, posts;
    std::vector<double> values;
    OVNotificationToken token = 0;
};

TEST_F(SliderWidget, ThumbDragMovesTheThumbAndReportsTheGesture) {
    const QPointF start = thumbCentre();
    const int thumbX = view->thumbView()->x();
    press(view, start);
    // Offsets count from the press point, not from the last move, so the pointer ends 30 pixels to
    // the right and the thumb must follow one to one.
    for (int i = 1; i <= 3; ++i) move(view, start + QPointF(10 * i, 0));
    EXPECT_EQ(view->thumbView()->x(), thumbX + 30);
    EXPECT_TRUE(view->dragging());
    // The sliding cursor stands over the whole application while the thumb is held.
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    release(view, start + QPointF(30, 0));
    // Press, three moves and release give five reports to the target, while the notification goes
    // out just for 2 and 4.
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3, 3, 4}));
    EXPECT_EQ(posts, (std::vector<int>{2, 4}));
    EXPECT_GT(slider->value(), 0);
    EXPECT_EQ(view->disabledValueLabel()->text(), QString("+ %1").arg(qRound(slider->value())));
    // Reads 0 again after the gesture, although the last state reported was 4.
    EXPECT_EQ(slider->state(), 0);
}

TEST_F(SliderWidget, TrackClickJumpsTheThumbThere) {
    click(view, bodyAt(0.75));
    // Three quarters of the range is -100 + 0.75 * 200 = 50; the tolerance leaves room for
    // positions falling on whole pixels.
    EXPECT_NEAR(slider->value(), 50, 1.0);
    EXPECT_EQ(states, (std::vector<int>{2, 4}));
    // A track click reaches the target but posts no notification, unlike a thumb drag.
    EXPECT_TRUE(posts.empty());
    // The value bar starts at the default's place and reaches the thumb.
    EXPECT_DOUBLE_EQ(view->bodyView()->sliderDefaultValueNormalized(), 0.5);
    // The body works in fractions of the range: (50 + 100) / 200 = 0.75.
    EXPECT_NEAR(view->bodyView()->sliderValue(), 0.75, 0.01);
}

TEST_F(SliderWidget, StepKeysReachTheSliderUnderThePointer) {
    // The enter event is sent by hand so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(view->highlighted());
    sendKey(view, QEvent::KeyPress, Qt::Key_Plus, "+");
    // A held key arrives as release and press pairs marked as auto-repeat. Such a release must not
    // end the gesture: the first press gives 2, the repeated press 3, and the real release 4, with
    // the value going 0, 5, 10.
    sendKey(view, QEvent::KeyRelease, Qt::Key_Plus, "+", true);  // auto-repeat
    sendKey(view, QEvent::KeyPress, Qt::Key_Plus, "+", true);
    sendKey(view, QEvent::KeyRelease, Qt::Key_Plus, "+");
    EXPECT_EQ(states, (std::vector<int>{2, 3, 4}));
    EXPECT_DOUBLE_EQ(slider->value(), 10);
    clear();
    // One press and release is one step down, from 10 to 5, with no 3 in between.
    sendKey(view, QEvent::KeyPress, Qt::Key_Minus, "-");
    sendKey(view, QEvent::KeyRelease, Qt::Key_Minus, "-");
    EXPECT_EQ(states, (std::vector<int>{2, 4}));
    EXPECT_DOUBLE_EQ(slider->value(), 5);
    // Other keys are not the slider's.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(view, &letter);
    EXPECT_DOUBLE_EQ(slider->value(), 5);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->highlighted());
}

TEST_F(SliderWidget, FineAdjustmentOnTheNumberMovesAFifthAsFar) {
    const int thumbX = view->thumbView()->x();
    const QPointF p = valueCentre();
    press(view, p);
    // Ten moves of 5 pixels add up to 50, so the thumb should travel 50 / 5 = 10.
    for (int i = 1; i <= 10; ++i) move(view, p + QPointF(5 * i, 0));
    // The pointer is hidden while it adjusts.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    release(view, p + QPointF(50, 0));
    EXPECT_EQ(view->thumbView()->x(), thumbX + 10);
    EXPECT_EQ(posts, (std::vector<int>{2, 4}));
    // Just the ends of the sequence are checked, which leaves the number of reports between them
    // open.
    EXPECT_EQ(states.front(), 2);
    EXPECT_EQ(states.back(), 4);
    // The pointer moved between press and release, so this does not open the text field as a plain
    // click on the number does.
    EXPECT_FALSE(view->isEditingText());
}

TEST_F(SliderWidget, TypedEntryEndedByAnOutsideClickIsClamped) {
    slider->setMinValue(0);
    slider->setMaxValue(100);
    slider->setDefaultValue(0);
    // Setting the value from code reports nothing to the target: the states checked at the end
    // hold the typed entry alone.
    slider->setValue(20);
    click(view, valueCentre());
    ASSERT_TRUE(view->isEditingText());
    OVTextField* entry = view->enabledValueLabel();
    EXPECT_EQ(entry->text(), "20");
    // One event monitor exists while the field is open, and it must be gone when editing ends.
    EXPECT_EQ(OVEventMonitor::installedCount(), 1);
    // With everything selected the first digit replaces the old 20 instead of joining it.
    entry->selectAll();
    QTest::keyClicks(entry, "1x50");  // the letter is refused by the formatter
    EXPECT_EQ(entry->text(), "150");
    // The click lands on another widget and still commits the entry: 150 lies above the maximum,
    // so the value becomes 100.
    click(other, QPointF(5, 5));
    EXPECT_FALSE(view->isEditingText());
    EXPECT_DOUBLE_EQ(slider->value(), 100);
    EXPECT_EQ(view->disabledValueLabel()->text(), "+ 100");
    EXPECT_EQ(states, (std::vector<int>{2, 4}));
    EXPECT_EQ(OVEventMonitor::installedCount(), 0);
}

TEST_F(SliderWidget, EscapeOrAnEmptyEntryKeepsTheValue) {
    slider->setValue(-30);
    click(view, valueCentre());
    // The same field serves all three rounds below, so each edit must leave it fit for the next.
    OVTextField* entry = view->enabledValueLabel();
    entry->selectAll();
    QTest::keyClicks(entry, "77");
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_FALSE(view->isEditingText());
    EXPECT_DOUBLE_EQ(slider->value(), -30);
    EXPECT_EQ(view->disabledValueLabel()->text(), "- 30");
    EXPECT_EQ(OVEventMonitor::installedCount(), 0);

    click(view, valueCentre());
    entry->selectAll();
    // A lone minus sign is accepted while typing but is no number, so Return closes the field and
    // leaves -30 in place.
    QTest::keyClicks(entry, "-");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_FALSE(view->isEditingText());
    EXPECT_DOUBLE_EQ(slider->value(), -30);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(OVEventMonitor::installedCount(), 0);

    click(view, valueCentre());
    entry->selectAll();
    QTest::keyClicks(entry, "12");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(slider->value(), 12);
    // The two abandoned edits added nothing, so these reports come from the committed 12 alone.
    EXPECT_EQ(states, (std::vector<int>{2, 4}));
}

TEST_F(SliderWidget, DoubleClickOnTheTitleResets) {
    slider->setValue(40);
    const QPointF title = QRectF(view->textLabel()->geometry()).center();
    press(view, title);
    release(view, title);
    // Qt delivers the second press of a double click as its own event type, which is why it is
    // sent differently from the first.
    doublePress(view, title);
    release(view, title);
    EXPECT_DOUBLE_EQ(slider->value(), 0);
    EXPECT_EQ(states, (std::vector<int>{2, 4, 4}));
}

TEST_F(SliderWidget, DisabledSliderIgnoresInputAndHidingEndsAGesture) {
    slider->setEnabled(false);
    click(view, bodyAt(0.9));
    EXPECT_TRUE(states.empty());
    slider->setEnabled(true);
    press(view, thumbCentre());
    // The centre is read again for each move, so the second one goes on from wherever the first
    // left the thumb.
    move(view, thumbCentre() + QPointF(5, 0));
    move(view, thumbCentre() + QPointF(5, 0));
    // No release is ever sent; hiding alone must report 4, post it and take the cursor down.
    slider->hide();
    EXPECT_EQ(states.back(), 4);
    EXPECT_EQ(posts, (std::vector<int>{2, 4}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SliderWidget, NotificationCarriesTheRepresentedObjectToTheEngine) {
    auto represented = std::make_shared<Represented>();
    slider->setRepresentedObject(represented);
    auto object = slider->notificationObject();
    auto* holder = dynamic_cast<OVRepresentedObjectHolder*>(object.get());
    ASSERT_NE(holder, nullptr);
    // An observer gets the represented object from the sender, without needing the slider.
    EXPECT_EQ(holder->representedObject(), represented);
}

TEST_F(SliderWidget, OptionsChangeTheLayout) {
    const int bodyWidth = view->bodyView()->width();
    slider->setShowOnlyBody(true);
    EXPECT_FALSE(view->textLabel()->isVisible());
    EXPECT_GT(view->bodyView()->width(), bodyWidth);
    slider->setShowOnlyBody(false);
    slider->setShowGrade(true);
    EXPECT_TRUE(view->gradeView()->isVisible());
    slider->setDefaultValue(30);
    EXPECT_FALSE(slider->showsNotch());
    slider->maximizeSliderRange();
    EXPECT_LT(view->textLabel()->width(), 96);
}

// The title and the colours decide what the track shows: a colour track for more than two colours or the
// temperature and tint titles, no value bar and no notch for the colour-track titles. The painted pixels show
// the gold of the value bar and the red end of a three-colour track.
TEST(SliderBody, TitleAndColoursDecideTrackValueBarAndNotch) {
    // One row per title and colour choice, followed by the expected track, value bar and notch.
    struct Case {
        const char* label;
        bool threeColours;
        bool track, bar, notch;
    };
    const QList<QColor> rgb = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    // Vibrance and the last Exposure row have the same three colours but differ in bar and notch,
    // so there the title decides.
    for (const Case& c : {Case{"Exposure", false, false, true, true}, Case{"Temperature", false, true, false, false},
                          Case{"Tint", false, true, false, false}, Case{"Saturation", false, false, false, false},
                          Case{"Vibrance", true, true, false, false}, Case{"Exposure", true, true, true, true}}) {
        OVSliderBodyView body;
        body.resize(200, 8);
        body.setLabel(c.label);
        if (c.threeColours) body.setColors(rgb);
        body.setShowsValueWithColor(true);
        body.setShowsNotch(true);
        body.setSliderDefaultValueNormalized(0.5);
        body.setSliderValue(0.75);  // the bar spans 102..152
        EXPECT_EQ(body.drawsColorTrack(), c.track) << c.label;
        EXPECT_EQ(body.drawsValueBar(), c.bar) << c.label;
        EXPECT_EQ(body.drawsNotch(), c.notch) << c.label;

        QImage shot(body.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is cleared before anything is painted.
        shot.fill(Qt::transparent);
        body.render(&shot);
        // Column 130 lies inside the bar's 102 to 152, and row 4 is halfway down the 8 pixel
        // height.
        const QColor inBar = shot.pixelColor(130, 4);
        // High red and green with low blue means gold. The three-colour track is between green and
        // blue here, so without a bar it fails the red limit.
        const bool gold = inBar.red() > 150 && inBar.green() > 110 && inBar.blue() < 100;
        EXPECT_EQ(gold, c.bar) << c.label << " " << inBar.name().toStdString();
        if (c.threeColours) {
            const QColor left = shot.pixelColor(8, 4);
            EXPECT_GT(left.red(), 150) << c.label << " " << left.name().toStdString();
            EXPECT_LT(left.blue(), 100) << c.label;
        }
    }
}

}  // namespace
