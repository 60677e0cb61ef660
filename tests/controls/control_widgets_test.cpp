// The other controls in a window: row renaming ended by Return and by outside clicks, the info-bar controls'
// title drag, typed entry, pop-up slider and zoom menu, the buttons' states, the backgrounds, dimming and
// overlays, the indicators, text fields, choice controls, outline, trash, drag and drop views.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include "controls/OVBackgroundView.h"
#include "controls/OVButton.h"
#include "controls/OVCategorySelectView.h"
#include "controls/OVCellView.h"
#include "controls/OVDropView.h"
#include "controls/OVOutlineDisclosureView.h"
#include "controls/OVOutlineView.h"
#include "controls/OVOverlayWindow.h"
#include "controls/OVProgressIndicator.h"
#include "controls/OVSlider.h"
#include "controls/OVSliderControlView.h"
#include "controls/OVSliderParts.h"
#include "controls/OVTextField.h"
#include "controls/controls_test_support.h"
#include "foundation/OVLog.h"
#include "services/OVImages.h"
#include "services/OVViewFactory.h"
#include "support/OVQtTestSupport.h"

using namespace ov;
using namespace ovtest;
using namespace std::chrono_literals;

namespace {

// A shown, active window holding the widgets under test; checks that nothing is left behind.
class ControlWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The window must be active, not just visible, because several tests give fields the
        // keyboard focus and send keys. A fatal failure here keeps the test body from running.
        window = std::make_unique<QWidget>();
        window->resize(480, 320);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        // The window goes first, and with it every child widget still parented to it. The checks
        // after it then see what destruction left behind: an event monitor not taken out, or an
        // override cursor not popped, fails the test that caused it.
        window.reset();
        EXPECT_EQ(OVEventMonitor::installedCount(), 0);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    // Owns the widgets that the tests make with a plain new and give it as parent, so those need
    // no delete of their own.
    std::unique_ptr<QWidget> window;
};

// --- Rows ----------------------------------------------------------------------------------------------------

class TestRow : public OVCellView {
    Q_OBJECT
public:
    // The field covers x 4 to 154 of a row 200 wide. The tests use the free strip to its right to
    // press inside the row but outside the field.
    explicit TestRow(QWidget* parent = nullptr) : OVCellView(parent) {
        resize(200, 24);
        auto* field = new OVTextField(this);
        field->setGeometry(4, 2, 150, 20);
        field->setText("Warm");
        setTextField(field);
    }
    int menus = 0;
    // Returning null means no menu opens, so a test can count the requests without a pop-up taking
    // over the event loop.
    QMenu* menuForEvent(QContextMenuEvent*) override {
        ++menus;
        return nullptr;
    }
};

// Raised by the factory function below and not by the constructor, so it counts rows built by name
// through the factory, and a TallRow does not add to it.
int gTestRowsBuilt = 0;
// The registration is a namespace-scope object, so its constructor has run before the first test
// asks for a row of this type.
OVViewRegistration registerTestRow("TestRow", [](QObject*, QWidget* parent) -> QWidget* {
    ++gTestRowsBuilt;
    return new TestRow(parent);
});

// A taller row of its own class: its height is cached under its own name, not its base's.
class TallRow : public TestRow {
    Q_OBJECT
public:
    // The base constructor has already made the row 200 by 24. This later resize is the one that
    // lasts, which gives the class a height that differs from its base's.
    explicit TallRow(QWidget* parent = nullptr) : TestRow(parent) { resize(200, 40); }
};
OVViewRegistration registerTallRow("TallRow",
                                   [](QObject*, QWidget* parent) -> QWidget* { return new TallRow(parent); });

class Rows : public ControlWindow {
protected:
    void SetUp() override {
        ControlWindow::SetUp();
        // The row is built through the view factory, as in the program, with the window as parent.
        // Null would mean the factory could not make it, and the lines below would then
        // dereference it.
        row = OVCellView::cell<TestRow>(window.get());
        ASSERT_NE(row, nullptr);
        row->move(10, 10);
        row->show();
        outside = new QWidget(window.get());
        // The row covers y 10 to 34 and this widget y 200 to 250, so a click here cannot fall on
        // the row.
        outside->setGeometry(10, 200, 100, 50);
        outside->show();
        // The name is passed by reference and works both ways: it arrives as typed and may be
        // changed before the row shows it. It is recorded before the suffix is added, so the list
        // holds what the user typed and not what was shown in the end.
        row->setRenameCallback([this](QString& name, bool& accept) {
            proposed.push_back(name);
            accept = acceptNames;
            if (accept && !suffix.isEmpty()) name += suffix;
        });
    }
    QLineEdit* field() const { return row->textField(); }
    // Inserting into a line edit replaces its selection, so the old name is gone whatever its
    // length. No key events are sent, which leaves Return and Escape as the only keys the row sees
    // in these tests.
    void typeName(const QString& text) {
        field()->selectAll();
        field()->insert(text);
    }

    // Belongs to the window. The callback set on it captures the fixture, which outlives it
    // because the window is destroyed in the tear-down.
    TestRow* row = nullptr;
    QWidget* outside = nullptr;
    QStringList proposed;
    // What the callback answers. It is read at each call, so a test can set it after the row is
    // set up.
    bool acceptNames = true;
    QString suffix;
};

TEST_F(Rows, HeightIsMeasuredOncePerClass) {
    // The set-up has already built one row, so only the difference counts. At most one is allowed,
    // not exactly one, because the height may have been cached earlier in the same process.
    const int before = gTestRowsBuilt;
    EXPECT_EQ(OVCellView::cellHeight<TestRow>(), 24);
    EXPECT_EQ(OVCellView::cellHeight<TestRow>(), 24);
    EXPECT_LE(gTestRowsBuilt - before, 1);
    EXPECT_EQ(OVCellView::cellHeight<TallRow>(), 40);
    // Asked again after the taller class, to show that the second cached height did not replace
    // the first: 24, then 40, then 24 again.
    EXPECT_EQ(OVCellView::cellHeight<TestRow>(), 24);
}

TEST_F(Rows, ReturnOnABlankNameKeepsEditingWithTheTextSelected) {
    row->rename();
    ASSERT_TRUE(row->isEditing());
    // Three spaces count as blank. The row turns them down itself, before the callback, which is
    // why the list of proposed names stays empty.
    typeName("   ");
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(row->isEditing());
    EXPECT_TRUE(proposed.isEmpty());
    // The whole text is selected, so the next typing replaces the spaces and does not add to them.
    EXPECT_EQ(field()->selectedText(), "   ");
    typeName("Cool");
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(row->isEditing());
    EXPECT_EQ(proposed, QStringList{"Cool"});
    // The monitor went with the edit: a later outside click calls nothing.
    click(outside, QPointF(5, 5));
    EXPECT_EQ(proposed.size(), 1);
}

TEST_F(Rows, RefusedNamesStayInTheFieldOnReturnAndGoBackOnAnOutsideClick) {
    acceptNames = false;
    row->rename();
    typeName("Taken");
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(row->isEditing());
    EXPECT_EQ(field()->text(), "Taken");
    click(outside, QPointF(5, 5));
    EXPECT_FALSE(row->isEditing());
    EXPECT_EQ(field()->text(), "Warm");
    // The same name is offered twice: once at Return, where a refusal keeps the field open, and
    // once at the outside click, where a refusal ends the edit and puts the old name back.
    EXPECT_EQ(proposed, (QStringList{"Taken", "Taken"}));
}

TEST_F(Rows, OutsideClicksCheckBlanksAndShowTheCallbacksName) {
    row->rename();
    // On an outside click a blank name ends the edit and restores the old one, while Return keeps
    // the field open. In both cases the callback is not asked.
    typeName("  ");
    click(outside, QPointF(5, 5));
    EXPECT_FALSE(row->isEditing());
    EXPECT_EQ(field()->text(), "Warm");
    EXPECT_TRUE(proposed.isEmpty());

    // The typed name equals the present one and is still put to the callback, which accepts it and
    // appends to it: "Warm" becomes "Warm 2". The field must show the changed text and not the
    // typed one.
    suffix = " 2";
    row->rename();
    typeName("Warm");
    // At x 180 the press misses the field, which ends at 154, but is still within the row's 200,
    // so the row's bounds and not the field's decide what counts as outside.
    press(row, QPointF(180, 10));  // inside the row: editing goes on
    EXPECT_TRUE(row->isEditing());
    // The right button ends the edit just as the left one does.
    click(outside, QPointF(5, 5), Qt::RightButton);
    EXPECT_FALSE(row->isEditing());
    EXPECT_EQ(field()->text(), "Warm 2");
}

TEST_F(Rows, NoContextMenuWhileEditingAndActionsReachTheTarget) {
    row->rename();
    // One event object serves both sends. It lives on the stack, and sendEvent delivers it at once
    // without taking ownership.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(row, &menu);
    EXPECT_EQ(row->menus, 0);
    QTest::keyClick(field(), Qt::Key_Escape);
    click(outside, QPointF(1, 1));
    // The edit is over by now, so the same event that was held back before reaches the menu
    // function.
    QApplication::sendEvent(row, &menu);
    EXPECT_EQ(row->menus, 1);

    int left = 0, right = 0;
    auto target = std::make_unique<QObject>();
    row->setTarget(target.get());
    row->setLeftItemAction([&](QObject*, OVCellView*) { ++left; });
    row->sendLeftAction();
    // Sending an action that was not set is allowed and does nothing.
    row->sendRightAction();  // none set
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 0);
    // The row must notice that its target is gone: the action is still set, yet sending it now has
    // to be harmless and leave the count at 1.
    target.reset();  // the target is not kept alive
    row->sendLeftAction();
    EXPECT_EQ(left, 1);
}

// --- Info-bar controls ---------------------------------------------------------------------------------------

class InfoBar : public ControlWindow {
protected:
    template <class T>
    T* make(double min, double max, double value, const QString& unit = "%") {
        // The range is set before the value so that the value lies within it when it arrives. The
        // action is set last, so that nothing sent during the set-up can appear in the recorded
        // values.
        auto* c = OVCellView::cell<T>(window.get());
        c->setMinValue(min, max, min);
        c->setTitle("Size");
        c->setSpecialSymbol(unit);
        c->sizeToFit();
        c->setValue(value);
        c->move(20, 20);
        c->show();
        c->setTarget(window.get());
        c->setLeftItemAction(
            [this](QObject*, OVCellView* cell) { sent.push_back(static_cast<OVSliderControlView*>(cell)->value()); });
        return c;
    }
    // The values in the order they were sent, read from the control at the time of each action.
    // Comparing the whole list also catches extra sends.
    std::vector<double> sent;
};

TEST_F(InfoBar, TitleDragMovesOneUnitAPoint) {
    auto* c = make<OVInfoBarControlView>(1, 100, 50);
    // The label is a child of the control, so its geometry is already in the coordinates that the
    // mouse helpers expect.
    const QPointF title = QRectF(c->titleLabel()->geometry()).center();
    press(c, title);
    EXPECT_TRUE(c->changeValueMode());
    // The distance is counted from the press and not from the last move: 10 points give 50 + 10 =
    // 60, and 30 points give 50 + 30 = 80. Adding each move to the value before it would end at
    // 90.
    move(c, title + QPointF(10, 0));
    move(c, title + QPointF(30, 0));
    EXPECT_EQ(c->valueLabel()->text(), "80%");
    EXPECT_EQ(sent, (std::vector<double>{60, 80}));
    // Unclamped this would be 50 - 300 = -250. The control stops at its minimum of 1.
    move(c, title + QPointF(-300, 0));
    release(c, title + QPointF(-300, 0));
    EXPECT_EQ(c->value(), 1);
    EXPECT_FALSE(c->changeValueMode());
}

TEST_F(InfoBar, TypedValuesAreClampedAndEscapeRestores) {
    auto* c = make<OVInfoBarControlView>(0, 360, 90, "");
    OVTextField* field = c->valueLabel();
    // Taking the focus is what starts the entry. No separate call is needed.
    field->setFocus();
    ASSERT_TRUE(c->isEnteringValue());
    field->selectAll();
    QTest::keyClicks(field, "500");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "360");
    // Return sends a single action, with the value after clamping: 500 typed, 360 sent. The
    // keystrokes themselves send nothing.
    EXPECT_EQ(sent, std::vector<double>{360});
    EXPECT_FALSE(c->isEnteringValue());

    sent.clear();
    // Lets events left from the first entry run before the field takes the focus again.
    spin(20ms);
    field->setFocus();
    ASSERT_TRUE(c->isEnteringValue());
    field->selectAll();
    QTest::keyClicks(field, "12");
    QTest::keyClick(field, Qt::Key_Escape);
    // Escape brings back the value from before the entry, here the 360 reached above and not the
    // 90 the control started with.
    EXPECT_EQ(field->text(), "360");
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(c->isEnteringValue());

    field->setFocus();
    ASSERT_TRUE(c->isEnteringValue());
    // This point is inside the 480 by 320 window but far from the control at (20, 20). Leaving the
    // entry this way sends nothing either.
    click(window.get(), QPointF(400, 300));  // outside the value: cancels
    EXPECT_FALSE(c->isEnteringValue());
    EXPECT_TRUE(sent.empty());
}

TEST_F(InfoBar, ValuesShowRoundedAndReadBackAsShown) {
    auto* c = make<OVInfoBarControlView>(25, 300, 100);
    c->setValue(33.6);
    EXPECT_EQ(c->valueLabel()->text(), "34%");
    // Reading gives the rounded number, not the 33.6 that was set, so the control and its owner
    // agree on what the user sees.
    EXPECT_EQ(c->value(), 34);
}

TEST_F(InfoBar, PopUpSliderOpensUnderTheControlAndClosesOnItsButtonOrEscape) {
    auto* c = make<OVSliderControlView>(0, 100, 40);
    c->buttonPressed();
    ASSERT_TRUE(c->isPopUpOpen());
    OVSlider* s = c->slider();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->showOnlyBody());
    EXPECT_DOUBLE_EQ(s->value(), 40);
    const QRect panel = c->backgroundView()->geometry();
    // The bottom of a QRect is its last row, so the added 1 gives the edge just below the control.
    // The panel starts 10 points above that edge and overlaps the control. The two rectangles
    // compare directly because both are in window coordinates.
    EXPECT_EQ(panel.top(), c->geometry().bottom() + 1 - 10);
    // Centred under the control where there is room; here the window's left edge holds it inside.
    const QRect area = c->window()->rect();
    EXPECT_TRUE(area.contains(panel));
    // The origin is compared with the rule function for the same inputs, so the test holds for
    // whatever size the panel has.
    EXPECT_EQ(panel.topLeft(),
              OVInfoBarControlRules::popupOrigin(c->mapTo(c->window(), QPoint(0, 0)), c->size(), panel.size(), area));

    // Moving the pop-up slider shows its value and sends the row action.
    s->setValue(70);
    s->sendEvent();
    EXPECT_EQ(c->valueLabel()->text(), "70%");
    EXPECT_EQ(sent.back(), 70);

    // A click on the drop-down button closes the pop-up and is swallowed: it does not open it again.
    click(c->dropdownButton(), QPointF(4, 4));
    EXPECT_FALSE(c->isPopUpOpen());
    EXPECT_EQ(c->slider(), s);  // kept after closing
    c->hideSlider();  // already closed: nothing happens

    c->buttonPressed();
    ASSERT_TRUE(c->isPopUpOpen());
    // The key goes to the window and not to the slider, so the pop-up must close wherever the
    // keyboard focus is.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(c->isPopUpOpen());

    c->buttonPressed();
    c->hideSlider();
    EXPECT_FALSE(c->isPopUpOpen());
    // The slider stays reachable after closing until its deferred deletion is handled. The test is
    // not inside an event loop, so it delivers those deletions itself before it looks for null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(c->slider(), nullptr);
}

TEST_F(InfoBar, OwnerMayCloseThePopUpFromTheSlidersOwnAction) {
    auto* c = make<OVSliderControlView>(0, 100, 40);
    std::vector<int> states;
    // Replaces the action set by the helper, so the recorded values stay empty here. The slider
    // may be gone, so it is tested for null first, and -1 in the list would show that this
    // happened.
    c->setLeftItemAction([&](QObject*, OVCellView*) {
        const int state = c->slider() ? c->slider()->state() : -1;
        states.push_back(state);
        // This hides the slider from within a call the slider itself made. Its deletion has to
        // wait until that call has returned, which is why the pointer is tested for null only
        // after the deferred deletions have run.
        if (state == OVSliderStateReleased) c->hideSlider();  // what the brush bar does when the user lets go
    });
    c->buttonPressed();
    OVSliderView* view = c->slider()->sliderView();
    const QPointF thumb = QRectF(view->thumbView()->geometry()).center();
    // Two moves are needed to see every state: the press reports 1, the first move 2, the second 3
    // and the release 4.
    press(view, thumb);
    move(view, thumb + QPointF(8, 0));
    move(view, thumb + QPointF(16, 0));
    release(view, thumb + QPointF(16, 0));
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(c->isPopUpOpen());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(c->slider(), nullptr);
}

TEST_F(InfoBar, ZoomMenuListsTheLevelsAndSendsTheChoice) {
    auto* c = make<OVInfoBarZoomControlView>(25, 300, 100);
    QMenu* menu = c->zoomMenu();
    QStringList titles;
    for (QAction* a : menu->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"25%", "50%", "100%", "150%", "200%", "300%"}));
    // The index counts from zero, so 3 is the fourth title, 150%. Triggering the action takes the
    // same path as picking the entry, without opening the menu.
    menu->actions()[3]->trigger();
    EXPECT_EQ(sent, std::vector<double>{150});
    EXPECT_EQ(c->valueLabel()->text(), "150%");
}

TEST_F(InfoBar, SizeControlDragsWithItsSlidingCursor) {
    auto* c = make<OVInfoBarSizeControlView>(1, 500, 20, "");
    c->setSlidingCursor(QCursor(Qt::ClosedHandCursor));
    EXPECT_EQ(c->changeValueCursor().shape(), Qt::ClosedHandCursor);
    const QPointF title = QRectF(c->titleLabel()->geometry()).center();
    press(c, title);
    // A fatal check, because the next line dereferences the cursor.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    // The release must take the cursor off again. The fixture's tear-down fails the test if it is
    // still there.
    release(c, title);
}

// --- Buttons -------------------------------------------------------------------------------------------------

TEST_F(ControlWindow, SButtonMadeInCodeIsSetUpOnTheMainQueue) {
    // The constructor only queues the set-up, so properties given right after it, such as the
    // title, are in place when the set-up runs.
    auto* b = new OVSButton(window.get());
    b->setTitle("Apply");
    EXPECT_FALSE(b->isInitialized());
    ASSERT_TRUE(runUntil([&] { return b->isInitialized(); }));
    EXPECT_FALSE(b->defaultImage().isNull());
    // No alternate title was given, so the set-up takes over the normal one.
    EXPECT_EQ(b->alternateTitle(), "Apply");
}

TEST_F(ControlWindow, SButtonStatesFollowItsPictures) {
    auto* plain = new OVSButton(window.get());
    // Calling this directly does the set-up at once, so the test need not wait for the queue.
    plain->awakeFromNib();
    plain->setEnabled(true);  // the same value: nothing happens
    // The call is qualified because the button has an enabled state of its own beside the
    // widget's. The two can differ, as the pictured button below shows.
    EXPECT_TRUE(plain->QWidget::isEnabled());
    plain->highlightOnMouse(true);  // no highlighted picture: the highlight is dropped
    EXPECT_FALSE(plain->isHighlighted());
    plain->setEnabled(false);  // no disabled picture: the dimmed look
    EXPECT_FALSE(plain->QWidget::isEnabled());
    EXPECT_DOUBLE_EQ(plain->iconAlpha(), 0.5);

    auto* pictured = new OVSButton(window.get());
    // The pictures are named before the set-up, so that they are there when it runs.
    pictured->setDisabledImageName("button_center_on");
    pictured->setHighlightedImageName("button_center_on");
    pictured->awakeFromNib();
    pictured->highlightOnMouse(true);
    EXPECT_TRUE(pictured->isHighlighted());
    pictured->setEnabled(false);  // disabling clears the highlight; the picture stands for the state
    EXPECT_FALSE(pictured->isHighlighted());
    // With a disabled picture the widget stays enabled and only the button's own state changes, so
    // Qt does not draw its disabled look over the picture. Code that asks whether the button can
    // be used must ask the button and not the QWidget.
    EXPECT_TRUE(pictured->QWidget::isEnabled());
    EXPECT_FALSE(pictured->isEnabled());

    // Disabled before its set-up, a button made in code stays disabled.
    auto* early = new OVSButton(window.get());
    early->setEnabled(false);
    ASSERT_TRUE(runUntil([&] { return early->isInitialized(); }));
    EXPECT_FALSE(early->isEnabled());
}

TEST_F(ControlWindow, SButtonPressBehaviours) {
    // Shared by two buttons: the first adds 1 and the last adds 10, so the final 11 shows that
    // each action ran exactly once.
    int actions = 0;
    auto* toggle = new OVSButton(window.get());
    toggle->resize(80, 24);
    toggle->setMomentaryAction(true);
    toggle->awakeFromNib();
    toggle->setTarget(window.get(), [&](QObject*, OVSButton*) { ++actions; });
    toggle->show();
    // With this setting the action and the change of state come with the press. The release that
    // follows must not send a second time.
    press(toggle, QPointF(10, 10));
    EXPECT_EQ(actions, 1);  // at the press
    EXPECT_EQ(toggle->state(), 1);
    release(toggle, QPointF(10, 10));
    EXPECT_EQ(actions, 1);

    auto* momentary = new OVSButton(window.get());
    momentary->resize(80, 24);
    momentary->setHasMomentaryStyle(true);
    momentary->setHighlightedImageName("button_center_on");
    momentary->awakeFromNib();
    momentary->show();
    // In this style the state lasts only while the mouse is down: 1 at the press, back to 0 at the
    // release, and the highlight follows it.
    press(momentary, QPointF(10, 10));
    EXPECT_EQ(momentary->state(), 1);
    EXPECT_TRUE(momentary->isHighlighted());
    release(momentary, QPointF(10, 10));
    EXPECT_EQ(momentary->state(), 0);
    EXPECT_FALSE(momentary->isHighlighted());

    auto* plain = new OVSButton(window.get());
    plain->resize(80, 24);
    plain->awakeFromNib();
    plain->setTarget(window.get(), [&](QObject*, OVSButton*) { actions += 10; });
    plain->show();
    // A plain button acts on a full click, and adds its 10 to the 1 already counted.
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(actions, 11);
}

TEST_F(ControlWindow, SButtonIconAndTitleAreCentredTogether) {
    auto* b = new OVSButton(window.get());
    b->resize(120, 24);
    b->setIconImageName("disclosure_arrow");
    b->setTitle("Mask");
    b->awakeFromNib();
    // The width of the text depends on the machine's font, so it is measured and not written down.
    // For a width of 30 the icon would start at ceil(60 - 15 - 5) + 1 = 41 and the title at 5 + 45
    // + 2 = 52.
    const double tw = QFontMetricsF(b->font()).horizontalAdvance("Mask");
    EXPECT_EQ(b->titleAlignment(), Qt::AlignLeft);
    EXPECT_DOUBLE_EQ(b->iconFrame().x(), std::ceil(60 - tw / 2 - 5) + 1);
    EXPECT_DOUBLE_EQ(b->titleIndent(), 5 + std::round((120 - tw) / 2) + 2);

    auto* d = new OVSButton(window.get());
    d->resize(100, 24);
    d->setDropDown(true);
    d->setTitle("Brush");
    d->awakeFromNib();
    EXPECT_EQ(d->titleAlignment(), Qt::AlignLeft);
    EXPECT_EQ(d->titleIndent(), 10);
    // The arrow ends 10 points before the right edge of the 100, matching the title's indent of 10
    // on the left.
    EXPECT_EQ(d->dropDownArrowFrame().right(), 100 - 10);
}

TEST_F(ControlWindow, MouseOverAndLocalizedButtons) {
    auto* b = new OVMouseOverButton(window.get());
    const QPixmap normal = OVImageNamed("dropdown_arrow"), over = OVImageNamed("dropdown_arrow_over");
    b->setNormalImage(normal);
    b->setMouseOverImage(over);
    // Enter and leave are sent by hand, so the result does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(b, &enter);
    // Equal cache keys mean that both pixmaps share the same data, so this shows which picture is
    // used without comparing pixels.
    EXPECT_EQ(b->shownImage().cacheKey(), over.cacheKey());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    EXPECT_EQ(b->shownImage().cacheKey(), normal.cacheKey());

    // These two live on the stack though they have a parent. They are destroyed at the end of the
    // test, before the window, and take themselves off its list of children, so nothing is deleted
    // twice.
    OVNSLocalizedButton l("Cancel", window.get());
    EXPECT_EQ(l.text(), "Cancel");
    OVButton styled(window.get());
    EXPECT_EQ(styled.behavior(), OVAbstractButton::OVButtonBehaviorMomentaryPushIn);
    EXPECT_EQ(styled.textOffset(), QPointF(0, 2));
    EXPECT_FALSE(styled.shadow().has_value());
}

// --- Backgrounds ---------------------------------------------------------------------------------------------

TEST_F(ControlWindow, BackgroundColourWinsOverThePattern) {
    OVBackgroundView view;
    view.resize(20, 20);
    view.setPatternImageName("back_dark_grey");
    view.setBackgroundColor(QColor(200, 10, 10));
    // Both a pattern and a colour are set at this point. The middle pixel must have the exact
    // colour, with nothing of the pattern showing through.
    const QImage shot = grabWidget(view);
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(200, 10, 10));
    view.setDrawsSelectionFrame(true);
    // Samples the first column halfway down, where only the frame's left edge is drawn.
    EXPECT_EQ(grabWidget(view).pixelColor(0, 10), QColor(201, 174, 110));
}

class MenuCatcher : public OVBackgroundView {
public:
    int menus = 0;

protected:
    // Accepting the event ends it here, so it does not travel on to the window and the count stays
    // at one for each click.
    void contextMenuEvent(QContextMenuEvent* e) override {
        ++menus;
        e->accept();
    }
};

TEST_F(ControlWindow, ControlClickOnABackgroundIsARightClick) {
    auto* view = new MenuCatcher();
    // Setting a parent hides a widget, so the show further down is needed even though the window
    // is already visible.
    view->setParent(window.get());
    view->resize(50, 50);
    view->show();
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    EXPECT_EQ(view->menus, 1);
    OVUIImageView image;
    EXPECT_TRUE(image.mouseDownCanMoveWindow());
    image.setIsMouseDownCanMoveWindow(false);
    EXPECT_FALSE(image.mouseDownCanMoveWindow());
}

TEST_F(ControlWindow, MenuViewWithoutBorderDrawsNoEdge) {
    OVMenuView view;
    view.resize(30, 20);
    QImage shot = grabWidget(view);
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(92, 93, 94));
    // The edges are flags and can be combined. Both samples are taken away from the corner, where
    // the left and top edges meet, and the top edge is checked for its second line as well.
    view.setBorder(OVMenuView::Left | OVMenuView::Top);
    shot = grabWidget(view);
    EXPECT_EQ(shot.pixelColor(0, 10), QColor(39, 40, 41));
    EXPECT_EQ(shot.pixelColor(10, 0), QColor(36, 38, 39));
    EXPECT_EQ(shot.pixelColor(10, 1), QColor(110, 111, 111));
}

// --- Dimming and overlays ------------------------------------------------------------------------------------

TEST_F(ControlWindow, UndimmingWithAnimationKeepsTheViewUntilTheFadeEnds) {
    OVDimmWindow w;
    w.resize(200, 100);
    w.show();
    // The second argument turns the fade on or off. Without it the view is there and fills the
    // window as soon as the call returns.
    w.setDimmed(true, false);
    ASSERT_NE(w.dimmView(), nullptr);
    EXPECT_EQ(w.dimmView()->geometry(), w.rect());
    w.setDimmed(false, true);
    // The state changes at once, while the view stays for the fade. Code that needs to know
    // whether the window is dimmed must ask the state and not look for the view.
    EXPECT_FALSE(w.dimmed());
    EXPECT_NE(w.dimmView(), nullptr);
    ASSERT_TRUE(runUntil([&] { return w.dimmView() == nullptr; }));
    ASSERT_TRUE(runUntil([&] { return w.dimmingViewCount() == 0; }));
    // Without a pattern the window has no background of its own, whatever the dimming did.
    EXPECT_FALSE(w.autoFillBackground());
}

TEST_F(ControlWindow, DimmingAgainDuringTheFadeStaysDimmed) {
    OVDimmWindow w;
    w.resize(200, 100);
    w.show();
    w.setDimmed(true, true);
    w.setDimmed(false, true);
    // Long enough for the fade-out to be under way, so that the next call interrupts it.
    spin(60ms);
    w.setDimmed(true, true);
    OVBackgroundView* again = w.dimmView();
    ASSERT_NE(again, nullptr);
    // Waits a full fade plus a margin. If the interrupted fade-out still ran to its end, it would
    // have removed the view or left it transparent by now.
    spin(std::chrono::milliseconds(OVDimmWindow::kFadeMilliseconds + 150));
    EXPECT_TRUE(w.dimmed());
    EXPECT_EQ(w.dimmView(), again);
    EXPECT_EQ(w.dimmingViewCount(), 1);
    EXPECT_DOUBLE_EQ(again->opacity(), 1.0);
}

TEST_F(ControlWindow, PatternIsDarkenedWhileDimmed) {
    OVDimmWindow w;
    w.resize(64, 64);
    const QPixmap pattern = OVImageNamed("back_dark_grey", 1.0);
    w.setPatternImage(pattern);
    EXPECT_TRUE(w.autoFillBackground());
    // Reads the brush out of the palette, so the pattern can be compared without painting the
    // window.
    const QColor plain = w.palette().window().texture().toImage().pixelColor(5, 5);
    w.setDimmed(true);
    const QColor dark = w.palette().window().texture().toImage().pixelColor(5, 5);
    // Only the order is checked, so the strength of the darkening can change without breaking the
    // test.
    EXPECT_LT(dark.value(), plain.value());
    w.setDimmed(true);  // unchanged: only the background is refreshed
    EXPECT_EQ(w.dimmingViewCount(), 1);
}

class TestOverlay : public OVOverlayWindow {
    Q_OBJECT
public:
    // The size takes part in the expected position of the overlay test below.
    explicit TestOverlay(QWidget* parent = nullptr) : OVOverlayWindow(parent) { resize(120, 60); }
};
OVViewRegistration registerTestOverlay("TestOverlay",
                                       [](QObject*, QWidget* parent) -> QWidget* { return new TestOverlay(parent); });

TEST_F(ControlWindow, OverlayDimsItsParentRunsModallyAndRunsItsCompletionOnce) {
    OVDimmWindow parent;
    parent.setGeometry(100, 100, 400, 300);
    parent.show();
    bool dimmedDuring = false;
    QPoint placed;
    int completions = 0;
    // The timer must be set first, because showing the overlay does not return until it is closed.
    // It fires inside the modal loop, looks at the state there and closes the overlay. The
    // variables it captures are still alive, since the test is waiting in that call.
    QTimer::singleShot(50, [&] {
        auto* overlay = qobject_cast<TestOverlay*>(QApplication::activeModalWidget());
        ASSERT_NE(overlay, nullptr);
        dimmedDuring = parent.dimmed();
        placed = overlay->pos();
        overlay->close();
    });
    const int code = OVOverlayWindow::showInWindow<TestOverlay>(&parent, [&] { ++completions; });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dimmedDuring);
    EXPECT_EQ(placed, OVOverlayWindow::centredOrigin(parent.geometry(), QSize(120, 60)));
    // The same position worked out by hand: (400 - 120) / 2 = 140 across and (300 - 60) / 2 = 120
    // down, added to the parent's origin at 100, 100.
    EXPECT_EQ(placed, QPoint(100 + 140, 100 + 120));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(parent.dimmed());
    // The failed lookup would write to the log, so it is silenced for this one call and the former
    // setting is put back. The -1 tells the failure from the 0 of a normal close.
    const bool quiet = OVLogSetQuiet(true);
    EXPECT_EQ(OVOverlayWindow::showInWindow<OVOverlayWindow>(&parent), -1);  // nothing registered under that name
    OVLogSetQuiet(quiet);
}

// --- Indicators ----------------------------------------------------------------------------------------------

TEST_F(ControlWindow, ProgressIndicatorAnimatesOnTheGuiThreadAndStopsAtOnce) {
    auto* p = new OVProgressIndicator(window.get());
    p->resize(32, 32);
    p->show();
    p->setColor(Qt::white);
    p->startAnimation();
    EXPECT_TRUE(p->isAnimating());
    const int start = p->fins().position();
    ASSERT_TRUE(runUntil([&] { return p->fins().position() != start; }, 1000ms));
    p->stopAnimation();
    EXPECT_FALSE(p->isAnimating());
    const int stopped = p->fins().position();
    // Gives a timer that was still running the time to move the fins.
    spin(120ms);
    EXPECT_EQ(p->fins().position(), stopped);

    // A stopped, displayed indicator shows every fin faintly.
    QImage shot(p->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    // Without the background flag the render leaves the image transparent except for what the
    // indicator itself paints, so the alpha of a pixel tells how strongly a fin was drawn.
    p->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    // Holds the highest alpha found, not a number of pixels. Between 10 and 60 out of 255 means
    // drawn, but faint.
    int lit = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) lit = std::max(lit, qAlpha(shot.pixel(x, y)));
    EXPECT_GT(lit, 10);
    EXPECT_LT(lit, 60);

    p->setDoubleValue(40);  // leaves the spinning mode
    EXPECT_FALSE(p->isIndeterminate());
    // An indicator that shows a value has nothing to spin, so starting it is ignored until the
    // indeterminate mode is back.
    p->startAnimation();
    EXPECT_FALSE(p->isAnimating());
    p->setIndeterminate(true);
    // With this off, visibility follows the animation: hidden at once because it is stopped, shown
    // by the start and hidden again by the stop.
    p->setDisplayedWhenStopped(false);
    EXPECT_FALSE(p->isVisible());
    p->startAnimation();
    EXPECT_TRUE(p->isVisible());
    p->setUsesThreadedAnimation(false);  // restarts in the other way, still animating
    EXPECT_TRUE(p->isAnimating());
    p->stopAnimation();
    EXPECT_FALSE(p->isVisible());
}

TEST_F(ControlWindow, SpinnerTurnsThroughItsFrames) {
    auto* s = new OVSpinner(window.get());
    s->resize(16, 16);
    s->show();
    // Collects the distinct frames seen while polling. Three different ones show that it goes on
    // turning and does not just flip between two.
    std::set<int> seen;
    runUntil(
        [&] {
            seen.insert(s->currentFrame());
            return seen.size() >= 3;
        },
        1500ms);
    EXPECT_GE(seen.size(), 3u);
}

TEST_F(ControlWindow, DisclosureTurnsAQuarterAndRevertsFromWhereItIs) {
    auto* d = new OVOutlineDisclosureView(window.get());
    d->resize(10, 10);
    d->setImageName("disclosure_arrow");
    d->show();
    d->setExpanded(true, false);
    // The second call asks for the state it already has and must not turn the arrow another
    // quarter.
    d->setExpanded(true, false);
    EXPECT_DOUBLE_EQ(d->angle(), 90);
    d->setExpanded(false, true);
    // Catches the turn partway, between 80 and 0 degrees, so that the reversal starts from a real
    // intermediate angle.
    ASSERT_TRUE(runUntil([&] { return d->angle() < 80 && d->angle() > 0; }, 1000ms));
    const double midway = d->angle();
    d->setExpanded(true, true);
    spin(10ms);
    // The arrow must go back from where it was and not jump to the start. The 15 degrees allow for
    // a step taken between reading the angle and turning round.
    EXPECT_GE(d->angle(), midway - 15);
    ASSERT_TRUE(runUntil([&] { return d->angle() == 90; }, 1000ms));
}

// --- Text fields ---------------------------------------------------------------------------------------------

class DoubleClickDelegate : public QObject, public OVAttributedTextFieldDelegate {
public:
    int clicks = 0;
    void doubleClickFromTextField(OVAttributedTextField*) override { ++clicks; }
};

TEST_F(ControlWindow, AttributedFieldIsStyledOnceItHasTextAndPassesDoubleClicks) {
    auto* f = new OVAttributedTextField(window.get());
    // An empty text leaves the field unstyled. The first text with characters in it brings the
    // style.
    f->setStringValue("");
    EXPECT_FALSE(f->isStyled());
    f->setStringValue("Title");
    EXPECT_TRUE(f->isStyled());
    f->resize(100, 20);
    f->show();
    DoubleClickDelegate delegate;
    f->setTextFieldDelegate(&delegate);
    // Follows the order in which Qt delivers a double click: press, release, double-click press,
    // release.
    auto doubleClick = [&] {
        click(f, QPointF(10, 10));
        doublePress(f, QPointF(10, 10));
        release(f, QPointF(10, 10));
    };
    doubleClick();
    EXPECT_EQ(delegate.clicks, 1);
    // With the delegate removed, the double click goes to the line edit's own handling, which the
    // selected word at the end shows.
    f->setTextFieldDelegate(nullptr);
    doubleClick();
    EXPECT_EQ(delegate.clicks, 1);
    EXPECT_EQ(f->selectedText(), "Title");  // a plain field's double click selects the word
}

// --- Choice controls -----------------------------------------------------------------------------------------

TEST_F(ControlWindow, CategoryClicksSendOnlyForANewSegment) {
    auto* c = new OVCategorySelectView(window.get());
    c->resize(240, 22);
    c->setNames({"Default", "Favorites", "Custom"});
    c->show();
    int actions = 0, changes = 0;
    c->setTarget(window.get(), [&](QObject*, OVCategorySelectView*) { ++actions; });
    // The signal and the action are counted apart: the click raises both, the change from code
    // raises the signal alone, so the test ends with two changes and one action.
    QObject::connect(c, &OVCategorySelectView::selectedSegmentIndexChanged, [&](int) { ++changes; });
    click(c, QPointF(5, 10));  // the selected first segment
    EXPECT_EQ(actions, 0);
    // Near the right end of the 240, so it falls in the last of the three segments, index 2.
    click(c, QPointF(235, 10));
    EXPECT_EQ(c->selectedSegmentIndex(), 2);
    EXPECT_EQ(actions, 1);
    c->setSelectedSegmentIndex(1);  // from code: observed, no action
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(changes, 2);
}

TEST_F(ControlWindow, PageControlSendsEvenForTheSelectedDot) {
    auto* pc = new OVPageControl(window.get());
    pc->resize(100, 10);
    pc->setNumberOfItems(3);
    pc->show();
    int actions = 0;
    pc->setTarget(window.get());
    pc->setAction([&](QObject*, OVPageControl*) { ++actions; });
    // The middle of the width is the middle of three dots, index 1. The second click at the same
    // place changes no selection but still sends, giving two actions.
    click(pc, QPointF(50, 5));
    EXPECT_EQ(pc->selectedIndex(), 1);
    click(pc, QPointF(50, 5));
    EXPECT_EQ(actions, 2);
    click(pc, QPointF(5, 5));  // between no dots
    EXPECT_EQ(actions, 2);
}

// --- Outline, trash, scroller, drag view ---------------------------------------------------------------------

TEST_F(ControlWindow, OutlinePassesKeysOnAndTakesTheKeyboardOnlyWhenNobodyTypes) {
    auto* outline = new OVOutlineView(window.get());
    outline->setGeometry(0, 0, 200, 200);
    std::vector<QWidget*> rows;
    for (int i = 0; i < 4; ++i) {
        auto* r = new QWidget();
        // Four rows of 24 take 96 of the outline's 200, so all of them are in view and can be
        // pressed.
        r->setFixedHeight(24);
        rows.push_back(r);
    }
    outline->setRows(rows);
    outline->show();
    auto* editor = new QLineEdit(window.get());
    editor->setGeometry(0, 250, 100, 20);
    editor->show();

    editor->setFocus();
    outline->setBecomeFirstResponderOnMouseOver(true);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), outline->mapToGlobal(QPointF(5, 5)));
    // The editor has the focus, so the pointer coming in must not take the keyboard from someone
    // typing. Once the editor has let go, the same event hands it to the outline.
    QApplication::sendEvent(outline, &enter);
    EXPECT_TRUE(editor->hasFocus());
    editor->clearFocus();
    QApplication::sendEvent(outline, &enter);
    EXPECT_TRUE(outline->hasFocus());

    // Nothing is selected at first, so the first key selects row 0 and the second row 1.
    QTest::keyClick(outline, Qt::Key_Down);
    QTest::keyClick(outline, Qt::Key_Down);
    EXPECT_EQ(outline->selectedRow(), 1);
    // Built by hand so that its accepted flag can be read after the delivery. Key events start out
    // accepted, so false means that the outline turned it down.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(outline, &letter);
    EXPECT_FALSE(letter.isAccepted());  // on to the window
    EXPECT_EQ(outline->selectedRow(), 1);
    // The press goes to the row's own widget, and the outline still has to select that row.
    press(rows[3], QPointF(5, 5));
    EXPECT_EQ(outline->selectedRow(), 3);
    EXPECT_TRUE(outline->frameOfOutlineCellAtRow(0).isEmpty());
}

class Trasher : public QObject, public OVTrashViewDelegate {
public:
    // The answer the delegate gives. The tests change it between two otherwise equal drags.
    bool allow = true;
    int asked = 0, trashed = 0;
    // Counts the questions as well as answering them, so a test can tell a refusal by the view
    // from one by the delegate.
    bool trashViewShouldTrashInfo(OVTrashView*, const QMimeData*) override {
        ++asked;
        return allow;
    }
    bool trashViewPerformDragOperation(OVTrashView*, const QMimeData*) override {
        ++trashed;
        return true;
    }
};

TEST_F(ControlWindow, TrashTakesOnlyThisProgramsPresetRows) {
    auto* trash = new OVTrashView(window.get());
    trash->resize(200, 40);
    trash->show();
    QMimeData row;
    row.setData(kOVPresetRowDragType, "Vivid");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/anything.preset")});
    // Stands for the widget where the drag began. Qt gives a null source for a drag that comes
    // from another program.
    QWidget source;

    EXPECT_FALSE(trash->acceptsDrag(&row, &source));  // no delegate: refused
    Trasher delegate;
    trash->setDelegate(&delegate);
    EXPECT_FALSE(trash->acceptsDrag(&files, &source));  // files are never presets rows
    EXPECT_FALSE(trash->acceptsDrag(&row, nullptr));  // dragged in from another program
    // Both refusals came before the delegate was asked: it is consulted only once the data type
    // and the source are right.
    EXPECT_EQ(delegate.asked, 0);
    EXPECT_TRUE(trash->acceptsDrag(&row, &source));
    delegate.allow = false;
    EXPECT_FALSE(trash->acceptsDrag(&row, &source));

    delegate.allow = true;
    // The drop is sent without a drag entering first, so it tests the check made at the drop
    // itself. The delegate would agree here, and still nothing may be trashed.
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(trash, &drop);
    EXPECT_EQ(delegate.trashed, 0);
}

TEST_F(ControlWindow, ScrollerIsAsWideAsItsSlotPicture) {
    auto* s = new OVScroller(window.get());
    s->setRange(0, 300);
    s->setPageStep(100);
    s->resize(s->width(), 200);
    s->show();
    EXPECT_EQ(s->width(), 9);
    // The knob takes the page's share of the whole content: 100 / (300 + 100) is a quarter, and a
    // quarter of the 200 track is 50. At the maximum its lower end meets the end of the track.
    EXPECT_DOUBLE_EQ(s->knobRect().height(), 50);
    s->setValue(300);
    EXPECT_DOUBLE_EQ(s->knobRect().bottom(), 200);
}

TEST_F(ControlWindow, DragViewMovesByItsHandleAndStopsAtTheEdge) {
    auto* d = new OVDragView(window.get());
    d->setGeometry(100, 100, 120, 80);
    d->show();
    press(d, QPointF(10, 40));  // below the handle strip
    move(d, QPointF(60, 40));
    release(d, QPointF(60, 40));
    EXPECT_EQ(d->pos(), QPoint(100, 100));
    press(d, QPointF(10, 10));
    // Positions are relative to the view. The pointer goes from 10 to -500, which would put the
    // left edge at 100 - 510 = -410, so the view stops at 0. The height does not change because y
    // stayed at 10.
    move(d, QPointF(-500, 10));
    EXPECT_EQ(d->pos(), QPoint(0, 100));
    release(d, QPointF(0, 10));
    EXPECT_FALSE(d->isDragging());
}

TEST_F(ControlWindow, DropViewSwallowsClicksAndKeepsItsFrame) {
    int beneath = 0;
    // A class inside a function cannot use that function's local variables, so it gets a pointer
    // to the counter.
    class Counter : public QWidget {
    public:
        int* n;
        explicit Counter(int* count, QWidget* p) : QWidget(p), n(count) {}
        void mousePressEvent(QMouseEvent*) override { ++*n; }
    };
    auto* under = new Counter(&beneath, window.get());
    under->setGeometry(0, 0, 300, 200);
    // The drop view is a child of the counter and covers it completely. Qt hands an ignored mouse
    // press to the parent, so a count of zero proves that the view accepted both buttons.
    auto* drop = new OVDropView(under);
    drop->setGeometry(0, 0, 300, 200);
    // Showing the parent shows the drop view too. A child added to a window that is already
    // visible stays hidden until this is done.
    under->show();
    click(drop, QPointF(50, 50));
    click(drop, QPointF(50, 50), Qt::RightButton);
    EXPECT_EQ(beneath, 0);

    drop->setTonguePositionFlag(kTongueOnRightCenter);
    const QPixmap frame = drop->framePixmap(2.0);
    EXPECT_EQ(frame.deviceIndependentSize().toSize(), QSize(300, 200));
    grabWidget(*drop, 2.0);
    grabWidget(*drop, 2.0);
    // The earlier request for the frame used the same scale of 2, so it is part of this count: one
    // request and two paints share a single composed picture.
    EXPECT_EQ(drop->composeCount(), 1);  // painted twice, composed once
    // The tongue points out of the right edge: its tip is drawn near the right edge's middle only.
    const QImage img = frame.toImage();
    // Pixels here are device pixels at twice the size: the image is 600 by 400, so the samples lie
    // 3 points from the right edge, at half height and at 20 points from the top.
    EXPECT_GT(qAlpha(img.pixel(img.width() - 6, img.height() / 2)), 0);
    EXPECT_EQ(qAlpha(img.pixel(img.width() - 6, 40)), 0);
}

}  // namespace

#include "control_widgets_test.moc"
