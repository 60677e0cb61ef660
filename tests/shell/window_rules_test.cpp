// The editing window's rules without a window: action states and their undo, keys, digits, pop-up placement,
// clipping, rotation, the switch button's frame, tips paging.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/OVUndoManager.h"
#include "shell/OVEditingModes.h"
#include "shell/OVMenuValidation.h"
#include "shell/OVWindowController.h"
#include "support/OVQtTestSupport.h"

using namespace ov;

namespace {

// Records what the machine asks of the window.
struct RecordingHost : OVActionStateHost {
    // Move has the value 0, Draw 1 and Erase 2; the undo tests below compare against these plain
    // numbers.
    OVActionState state = OVActionStateMove;
    bool zoomVisible = false;
    // Counts of calls, so a test can tell a step made twice from one made once, or show that
    // nothing was called.
    int discards = 0, hides = 0, posts = 0;
    std::vector<OVActionState> configured;
    OVUndoManager undo;

    OVActionState currentActionState() const override { return state; }
    // Stores the state and nothing else. The layout request arrives separately through
    // configureForActionState, so the two can be checked apart.
    void setCurrentActionState(OVActionState s) override { state = s; }
    bool isZoomPreviewVisible() const override { return zoomVisible; }
    void discardPendingGradient() override { ++discards; }
    void hideBrushContextController() override { ++hides; }
    void configureForActionState(OVActionState s) override {
        configured.push_back(s);
        // The gradient state hides the navigator; the others show it as remembered.
        zoomVisible = s == OVActionStateGradient ? false : zoomVisible;
    }
    // The interface asks for a changeable manager from a const method, hence the cast. It is sound
    // because the tests create their hosts as non-const objects.
    OVUndoManager* actionStateUndoManager() const override { return const_cast<OVUndoManager*>(&undo); }
    void postOverlayChanged() override { ++posts; }
};

}  // namespace

TEST(ActionStateLayout, TableOfStates) {
    struct Row {
        OVActionState state;
        bool zoomRemembered, general, gradient, erase, exif, brush, compare;
        std::optional<bool> showMask;
    };
    // The last two rows are values with no named state: they get the general buttons and the
    // compare controls, but neither the brush bar nor the EXIF bar. Move is the one row that gives
    // showMask a value.
    const Row rows[] = {
        {OVActionStateMove, true, true, false, false, true, false, true, false},
        {OVActionStateDraw, true, true, false, false, false, true, true, std::nullopt},
        {OVActionStateErase, true, true, false, true, false, true, true, std::nullopt},
        {OVActionStateGradient, false, false, true, false, false, true, false, std::nullopt},
        {OVActionState(7), true, true, false, false, false, false, true, std::nullopt},
        {OVActionState(-1), true, true, false, false, false, false, true, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.state));
        const OVActionStateLayout l = OVLayoutForActionState(r.state);
        EXPECT_EQ(l.zoomPreviewAsRemembered, r.zoomRemembered);
        EXPECT_EQ(l.generalButtonsEnabled, r.general);
        EXPECT_EQ(l.gradientMode, r.gradient);
        EXPECT_EQ(l.eraseMask, r.erase);
        EXPECT_EQ(l.exifBarVisible, r.exif);
        EXPECT_EQ(l.brushBarVisible, r.brush);
        EXPECT_EQ(l.compareAndLayerControlsEnabled, r.compare);
        // Compares optionals, so "no value" and "false" are different results: Move must say
        // false, and the other rows must say nothing.
        EXPECT_EQ(l.showMask, r.showMask);
    }
}

TEST(ActionStateMachine, SameStateIsANoOpWithoutNotificationOrUndo) {
    RecordingHost host;
    OVActionStateMachine machine(&host);
    for (OVActionState s : {OVActionStateMove, OVActionStateDraw, OVActionStateErase, OVActionStateGradient}) {
        // The state is set on the host directly, so the toggle that follows finds it already
        // current. The counters are not reset between rounds, so the checks after the loop cover
        // all four states.
        host.state = s;
        machine.toggleActionState(s);
    }
    EXPECT_EQ(host.posts, 0);
    EXPECT_EQ(host.discards, 0);
    EXPECT_TRUE(host.configured.empty());
    EXPECT_FALSE(host.undo.canUndo());
}

TEST(ActionStateMachine, UndoReturnsToTheStateLeftAndRedoComesBack) {
    RecordingHost host;
    OVActionStateMachine machine(&host);
    // Each change is its own user event: the run loop closes its undo group.
    machine.toggleActionState(OVActionStateDraw);
    // Without this turn of the event loop the two changes could share one undo group, and a single
    // undo() would then go past state 1.
    ovtest::spin(std::chrono::milliseconds(5));
    machine.toggleActionState(OVActionStateErase);
    ovtest::spin(std::chrono::milliseconds(5));
    // The states went 0, 1, 2, so the previous one is now 1, and two changes made two
    // notifications.
    EXPECT_EQ(machine.previousActionState(), 1);
    EXPECT_EQ(host.posts, 2);
    host.undo.undo();  // back to the state left (1), not to the state before that (0)
    EXPECT_EQ(host.state, 1);
    host.undo.redo();
    EXPECT_EQ(host.state, 2);
    host.undo.undo();
    ovtest::spin(std::chrono::milliseconds(5));
    host.undo.undo();
    EXPECT_EQ(host.state, 0);
    // Two changes, two undos: undoing must not leave new undo steps of its own behind.
    EXPECT_FALSE(host.undo.canUndo());
}

TEST(ActionStateMachine, GradientStateIsNotUndoableAndRemembersTheNavigator) {
    RecordingHost host;
    OVActionStateMachine machine(&host);
    // The navigator starts visible, so that a remembered "true" can be told from the default of a
    // host that never showed it.
    host.zoomVisible = true;
    machine.toggleActionState(OVActionStateGradient);
    EXPECT_FALSE(host.undo.canUndo());
    // The host hides the navigator while it is being configured for the gradient state. The
    // machine therefore has to read the visibility before it asks for that layout, or it would
    // remember false.
    EXPECT_TRUE(machine.zoomPreviewWasVisible());
    EXPECT_FALSE(host.zoomVisible);
    EXPECT_EQ(machine.previousActionState(), 0);
    // Leaving the special state keeps what was remembered before it and records 0 as previous.
    machine.toggleActionState(OVActionStateDraw);
    EXPECT_TRUE(machine.zoomPreviewWasVisible());
    EXPECT_EQ(machine.previousActionState(), 0);
    // The change out of the gradient state leaves no undo step either, although a change to Draw
    // from Move does.
    EXPECT_FALSE(host.undo.canUndo());
    // One discard and one hide for entering the gradient state, and one of each for leaving it.
    EXPECT_EQ(host.discards, 2);
    EXPECT_EQ(host.hides, 2);
}

TEST(KeyTable, StateByKey) {
    struct Row {
        const char* key;
        OVActionState state;
        bool brushBar;
        OVKeyDecision expected;
    };
    using E = OVKeyEffect;
    // "x" swaps Draw and Erase while the brush bar is visible. For SetOpacity the state slot stays
    // at Move and the third value is the opacity: "5" gives 50 and "0" gives 100.
    const Row rows[] = {
        {"h", OVActionStateErase, true, {E::ChangeState, OVActionStateMove}},
        {"b", OVActionStateMove, false, {E::ChangeState, OVActionStateDraw}},
        {"e", OVActionStateMove, false, {E::ChangeState, OVActionStateErase}},
        {"g", OVActionStateDraw, true, {E::ChangeState, OVActionStateGradient}},
        {"x", OVActionStateDraw, true, {E::ChangeState, OVActionStateErase}},
        {"x", OVActionStateErase, true, {E::ChangeState, OVActionStateDraw}},
        {"x",
         OVActionStateGradient,
         true,
         {E::ChangeState, OVActionStateGradient}},  // unchanged: toggling to the same state does nothing
        {"x", OVActionStateMove, false, {E::PassOn}},  // no brush bar: down the table, nothing matches
        {"5", OVActionStateDraw, true, {E::SetOpacity, OVActionStateMove, 50}},
        {"0", OVActionStateErase, true, {E::SetOpacity, OVActionStateMove, 100}},
        {"5", OVActionStateMove, false, {E::PassOn}},  // state 0: digits are passed on
        {"/", OVActionStateMove, false, {E::ShowMask}},
        {";", OVActionStateMove, false, {E::Swallow}},
        {"q", OVActionStateMove, false, {E::PassOn}},
        {"\\", OVActionStateMove, false, {E::QuickCompareOn}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " in state " + std::to_string(int(r.state)));
        OVKeySituation s;
        s.actionState = r.state;
        s.brushBarVisible = r.brushBar;
        // Sets both gradient flags from the state, so that a row for the gradient state describes
        // a consistent window.
        s.gradientModeActive = s.gradientPushed = r.state == OVActionStateGradient;
        EXPECT_EQ(OVDecideKeyDown(QString::fromUtf8(r.key), s), r.expected);
    }
}

TEST(KeyTable, ConditionsThatStopAKey) {
    using E = OVKeyEffect;
    // One situation is reused for all the checks. A condition is switched on, checked and switched
    // off again before the next, so that a single flag explains the result.
    OVKeySituation s;
    s.actionState = OVActionStateDraw;
    s.brushBarVisible = true;
    s.optionHeld = true;
    EXPECT_EQ(OVDecideKeyDown("b", s).effect, E::PassOn);  // Option held: no shortcut acts
    s.optionHeld = false;
    s.maskDrawing = true;
    EXPECT_EQ(OVDecideKeyDown("e", s).effect, E::PassOn);  // during a stroke
    s.maskDrawing = false;
    s.detailedComparePushed = true;
    EXPECT_EQ(OVDecideKeyDown("\\", s).effect, E::Swallow);  // split view on: swallowed, not passed on
    s.detailedComparePushed = false;
    // The state is still Draw with its brush bar visible, where "5" would set the opacity to 50;
    // the gradient flag alone makes the key pass on.
    s.gradientModeActive = true;
    EXPECT_EQ(OVDecideKeyDown("5", s).effect, E::PassOn);
    EXPECT_EQ(OVDecideKeyDown(";", s).effect, E::PassOn);
    s.gradientModeActive = false;
    // Stays off to the end of the test, so the "p" check below also shows that the quick compare
    // key does not depend on it.
    s.detailedCompareEnabled = false;
    EXPECT_EQ(OVDecideKeyDown(";", s).effect, E::PassOn);
    // The quick compare key depends on the interface language, and the decision uses the key held
    // in the situation: "p" for German, the backslash for English.
    s.quickCompareKey = OVQuickCompareShortcut("de");
    EXPECT_EQ(s.quickCompareKey, "p");
    EXPECT_EQ(OVDecideKeyDown("p", s).effect, E::QuickCompareOn);
    EXPECT_EQ(OVQuickCompareShortcut("en"), "\\");
}

TEST(KeyTable, DigitsToOpacity) {
    for (int d = 1; d <= 9; ++d) EXPECT_EQ(OVOpacityForDigitKey(QString::number(d)), 10.0 * d);
    EXPECT_EQ(OVOpacityForDigitKey("0"), 100.0);
    // A key that is not a digit gives no value at all, which a caller can tell apart from an
    // opacity of zero.
    EXPECT_FALSE(OVOpacityForDigitKey("a").has_value());
    EXPECT_FALSE(OVOpacityForDigitKey("").has_value());
}

TEST(BrushPopup, PlacedBesideThePointAndKeptInside) {
    const QRectF bounds(0, 0, 800, 600);
    const QSizeF size(220, 300);
    struct Row {
        QPointF point;
        QPointF origin;
    };
    // With a height of 300 the free position for (400, 400) is x = 400 - 26 = 374 and y = 400 -
    // 300 + 20 = 120. The other rows are clamped: x = -16 rises to 0, x = 764 drops to 800 - 220 =
    // 580, y = -180 rises to 0, and y = 310 drops to 600 - 300 = 300. Here y grows upwards, so a
    // small y is the bottom edge.
    const Row rows[] = {
        {{400, 400}, {374, 120}},  // (x - 26, y - h + 20)
        {{10, 400}, {0, 120}},  // left edge
        {{790, 400}, {580, 120}},  // right edge: x lowered to fit
        {{400, 100}, {374, 0}},  // bottom edge
        {{400, 590}, {374, 300}},  // top edge
    };
    for (const Row& r : rows) {
        const QRectF frame = OVBrushPopupFrame(r.point, size, bounds);
        EXPECT_EQ(frame.topLeft(), r.origin) << r.point.x() << "," << r.point.y();
        EXPECT_EQ(frame.size(), size);
    }
    // The inner rectangle is inset by 26 at the left and right and by 20 at the top and bottom,
    // the same offsets the placement uses: 100 - 52 = 48 wide and 100 - 40 = 60 high.
    EXPECT_EQ(OVBrushPopupInnerRect(QRectF(10, 10, 100, 100)), QRectF(36, 30, 48, 60));
}

TEST(SwitchButton, CentredInTheBar) {
    // The frame is 6 wider than the given size and is centred with that width: (800 - 46) / 2 =
    // 377. Halves are dropped: (30 - 17) / 2 = 6.5 becomes 6. The second line does the same with
    // odd sizes, (801 - 47) / 2 = 377.
    EXPECT_EQ(OVSwitchButtonFrame(QSize(40, 17), QSize(800, 30)), QRect(377, 6, 46, 17));
    EXPECT_EQ(OVSwitchButtonFrame(QSize(41, 18), QSize(801, 31)), QRect(377, 6, 47, 18));
}

TEST(Clipping, Cycle) {
    // Both indicators change together. Two that are on go off; any other combination, including
    // just one on, turns both on.
    EXPECT_EQ(OVNextClippingState({false, false}), (OVClippingState{true, true}));
    EXPECT_EQ(OVNextClippingState({true, true}), (OVClippingState{false, false}));
    EXPECT_EQ(OVNextClippingState({false, true}), (OVClippingState{true, true}));
    EXPECT_EQ(OVNextClippingState({true, false}), (OVClippingState{true, true}));
}

TEST(Rotation, CyclesAndMirroredOrientations) {
    int32_t o = 1;
    const int32_t right[] = {6, 3, 8, 1};
    // The result is fed back as the next input, so the loop walks the whole cycle of upright
    // turns: 1, 6, 3, 8 and back to 1. The two checks below go through the same cycle backwards.
    for (int32_t expected : right) EXPECT_EQ(o = OVRotatedOrientation(o, 1), expected);
    EXPECT_EQ(OVRotatedOrientation(1, -1), 8);
    EXPECT_EQ(OVRotatedOrientation(8, -1), 3);
    // Mirrored pictures turn and stay mirrored; four turns come back.
    for (int32_t start : {2, 4, 5, 7}) {
        int32_t m = start;
        for (int i = 0; i < 4; ++i) {
            m = OVRotatedOrientation(m, 1);
            // The four mirrored values form a cycle of their own, so a turn must never lead out of
            // it to 1, 3, 6 or 8.
            EXPECT_TRUE(m == 2 || m == 4 || m == 5 || m == 7);
        }
        EXPECT_EQ(m, start);
        EXPECT_EQ(OVRotatedOrientation(OVRotatedOrientation(start, 1), -1), start);
    }
    // Values outside EXIF's range start from upright rather than reading outside the table.
    for (int32_t bad : {0, 9, -3, 1000}) EXPECT_EQ(OVRotatedOrientation(bad, 1), 6);
}

TEST(TipsPaging, Wraps) {
    EXPECT_EQ(OVWrapTipIndex(7), 0);  // next from the last page (6)
    // The remainder operator in C++ keeps the sign, so -1 % 7 is -1; a negative index needs its
    // own handling to reach page 6.
    EXPECT_EQ(OVWrapTipIndex(-1), 6);  // previous from the first
    EXPECT_EQ(OVWrapTipIndex(3), 3);
    EXPECT_EQ(OVWrapTipIndex(7 % kOVTipsPageCount), 0);  // the eighth opening starts on page 0
}

TEST(MenuValidation, Rows) {
    using A = OVMenuAction;
    // The starting point of the rows: a document is open, the brush bar is visible and there is
    // something to undo. Fields not set here keep their defaults, which is why Redo and
    // PasteLayerMask are off until a row allows them.
    OVMenuSituation normal;
    normal.hasDocument = true;
    normal.brushBarVisible = true;
    normal.canUndo = true;
    struct Row {
        const char* what;
        OVMenuAction action;
        std::function<void(OVMenuSituation&)> change;
        bool enabled;
    };
    // A row names what differs from the normal situation. The File rows come as a set: being in
    // the File menu leaves Export on, and it goes off when the mask cannot be edited as well.
    const Row rows[] = {
        {"no document: all off", A::Other, [](auto& s) { s.hasDocument = false; }, false},
        {"no document: undo off", A::Undo, [](auto& s) { s.hasDocument = false; }, false},
        {"sheet shown", A::ZoomIn, [](auto& s) { s.modalOrSheet = true; }, false},
        {"gradient disables File", A::Export, [](auto& s) { s.inFileMenu = true, s.canEditMask = false; }, false},
        {"gradient disables File submenus", A::Other, [](auto& s) { s.inFileMenu = true, s.canEditMask = false; },
         false},
        {"File otherwise on", A::Export, [](auto& s) { s.inFileMenu = true; }, true},
        {"zoom in gradient", A::ZoomIn, [](auto& s) { s.gradientMode = true; }, false},
        {"zoom", A::FitToScreen, [](auto&) {}, true},
        {"navigator follows its button", A::ShowNavigator, [](auto& s) { s.zoomPreviewButtonEnabled = false; }, false},
        {"brush size without brush bar", A::IncreaseBrushSize, [](auto& s) { s.brushBarVisible = false; }, false},
        {"brush softness", A::DecreaseBrushSoftness, [](auto&) {}, true},
        {"invert in gradient", A::InvertMask, [](auto& s) { s.gradientMode = true; }, false},
        {"undo", A::Undo, [](auto&) {}, true},
        {"undo while drawing", A::Undo, [](auto& s) { s.maskDrawing = true; }, false},
        {"undo in the special state", A::Undo, [](auto& s) { s.specialModeActive = true; }, false},
        {"redo with nothing to redo", A::Redo, [](auto&) {}, false},
        {"paste mask without a copy", A::PasteLayerMask, [](auto&) {}, false},
        {"paste mask", A::PasteLayerMask, [](auto& s) { s.canPasteMask = true; }, true},
        {"paste mask in gradient", A::PasteLayerMask, [](auto& s) { s.canPasteMask = true, s.canEditMask = false; },
         false},
        {"copy mask in gradient", A::CopyLayerMask, [](auto& s) { s.canEditMask = false; }, false},
        {"paste settings", A::PasteLayerSettings, [](auto& s) { s.canPasteParameters = true; }, true},
        {"split compare follows its button", A::ToggleDetailedCompare,
         [](auto& s) { s.detailedCompareButtonEnabled = false; }, false},
        {"Lightroom unknown", A::ExportToLightroom, [](auto&) {}, false},
        {"Lightroom known", A::ExportToLightroom, [](auto& s) { s.lightroomKnown = true; }, true},
        {"single view always", A::ToggleSingleViewMode, [](auto& s) { s.gradientMode = true; }, true},
    };
    for (const Row& r : rows) {
        // A fresh copy for each row, so that one row's change cannot carry over into the next.
        OVMenuSituation s = normal;
        r.change(s);
        EXPECT_EQ(OVValidateMenuAction(r.action, s), r.enabled) << r.what;
    }
}

// The window's remembered frame: read back only when well formed, and restored inside a screen that exists now.
TEST(WindowFrame, RememberedFrameIsReadBackAndKeptOnAScreen) {
    // The negative x checks that the sign survives the text form; a window may start to the left
    // of the main screen.
    EXPECT_EQ(OVWindowFrameFromString(OVStringFromWindowFrame(QRect(-20, 30, 1200, 800))), QRect(-20, 30, 1200, 800));
    // Refused are a wrong count of numbers, too few or too many, a part that is not a number, and
    // a width or height that is not positive.
    for (const char* bad : {"", "1 2 3", "1 2 3 x", "0 0 0 500", "0 0 500 -1", "1 2 3 4 5"})
        EXPECT_FALSE(OVWindowFrameFromString(bad).has_value()) << bad;

    // The second screen stands to the right of the first and covers x from 1920 to 3200. A frame
    // 1000 wide at x = 2800 would end at 3800, so it moves left to 3200 - 1000 = 2200.
    const QList<QRect> screens{QRect(0, 0, 1920, 1200), QRect(1920, 0, 1280, 1024)};
    // A stored 300 x 200 grows to this size with its corner kept at (10, 10).
    const QSize minimum(900, 560);
    struct Case {
        const char* what;
        QRect stored;
        // No value means that the stored frame touches none of the screens: x = 4000 lies beyond
        // 3200.
        std::optional<QRect> expected;
    } cases[] = {
        {"inside the first screen", QRect(100, 80, 1200, 800), QRect(100, 80, 1200, 800)},
        {"partly off the right edge of the second", QRect(2800, 100, 1000, 700), QRect(2200, 100, 1000, 700)},
        {"larger than the screen it is on", QRect(1900, -50, 2000, 1500), QRect(1920, 0, 1280, 1024)},
        {"smaller than the window allows", QRect(10, 10, 300, 200), QRect(10, 10, 900, 560)},
        {"on a screen that is gone", QRect(4000, 0, 1000, 700), std::nullopt},
    };
    // The oversized case also shows which screen is chosen: the frame from x = 1900 to 3900 covers
    // a strip 20 wide of the first screen and the full width of the second, so it is fitted to the
    // second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OVRestoredWindowFrame(c.stored, screens, minimum), c.expected);
    }
}
