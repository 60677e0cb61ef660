// Undo manager: grouping, grouping by event, redo, levels, disabled registration, removal by target, names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"

using namespace ov;

namespace {

// A value with an undoable setter, the way engine objects register their inverses.
struct Counter {
    // Borrowed, not owned: each set() calls through this pointer, so the manager must still exist
    // whenever set() runs.
    OVUndoManager* undo;
    int value = 0;
    void set(int v) {
        // Copied before the assignment so the closure holds the value to go back to: set(1) then
        // set(2) from 0 register closures holding 0 and 1.
        int old = value;
        // The inverse is set() itself, so running it during an undo registers the opposite change,
        // and that registration is what redo later runs. The closure holds this, so the Counter
        // must outlive any undo or redo that could still reach it. Passing this as the target lets
        // its actions be removed by address.
        undo->registerUndo(this, [this, old] { set(old); });
        value = v;
    }
};

class OVUndoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests end a turn themselves by calling runUntilIdle, so no executor is installed,
        // and blocks left by an earlier test are drained before the first registration.
        OVMainQueue::setExecutor({});
        OVMainQueue::runUntilIdle();
    }
    // Runs before the fixture's members are destroyed, so a close still waiting in the queue finds
    // um alive.
    void TearDown() override { OVMainQueue::runUntilIdle(); }
    OVUndoManager um;
};

TEST_F(OVUndoManagerTest, NestedGroupIsOneStepAndActionsRunInReverse) {
    um.setGroupsByEvent(false);
    std::vector<int> order;
    um.beginUndoGrouping();
    um.registerUndo(nullptr, [&] { order.push_back(1); });
    um.beginUndoGrouping();
    EXPECT_EQ(um.groupingLevel(), 2u);
    um.registerUndo(nullptr, [&] { order.push_back(2); });
    um.endUndoGrouping();
    um.registerUndo(nullptr, [&] { order.push_back(3); });
    um.endUndoGrouping();
    EXPECT_EQ(um.groupingLevel(), 0u);
    ASSERT_TRUE(um.canUndo());
    um.undo();
    // One undo runs the whole outer group backwards: action 3, then the nested group's action 2 in
    // its place, then action 1.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    // These actions only append to order and register nothing, and the nested group left no step
    // of its own behind.
    EXPECT_FALSE(um.canUndo());
}

TEST_F(OVUndoManagerTest, EmptyGroupIsDropped) {
    um.beginUndoGrouping();
    um.endUndoGrouping();
    EXPECT_FALSE(um.canUndo());
}

TEST_F(OVUndoManagerTest, RegistrationsWithinOneMainQueueTurnFormOneGroup) {
    Counter c{&um};
    c.set(1);
    c.set(2);
    // The first set opened a group without any explicit begin, and the second joined it instead of
    // nesting, so the level is 1 and not 2.
    EXPECT_EQ(um.groupingLevel(), 1u);
    OVMainQueue::runUntilIdle();  // the turn ends
    EXPECT_EQ(um.groupingLevel(), 0u);
    c.set(3);
    OVMainQueue::runUntilIdle();
    um.undo();
    // The turn that ended split the changes into {1, 2} and {3}. The first undo takes 3 back to 2;
    // the next runs set(1) and set(0) together.
    EXPECT_EQ(c.value, 2);
    um.undo();
    EXPECT_EQ(c.value, 0);
}

TEST_F(OVUndoManagerTest, UndoClosesAnOpenEventGroupFirst) {
    Counter c{&um};
    c.set(4);
    c.set(5);
    um.undo();  // no main-queue turn in between
    // Both changes sat in the one open group, so a single undo runs set(4) and then set(0);
    // undoing only the last change would have stopped at 4.
    EXPECT_EQ(c.value, 0);
    EXPECT_EQ(um.groupingLevel(), 0u);
    OVMainQueue::runUntilIdle();  // the stale close finds nothing to do
    // The undo registered set(5) and then set(4). Redo runs them in reverse, set(4) first, so the
    // value ends at 5.
    um.redo();
    EXPECT_EQ(c.value, 5);
}

TEST_F(OVUndoManagerTest, UndoAndRedoAlternateThroughTheRegistrationsTheyMake) {
    Counter c{&um};
    um.setGroupsByEvent(false);
    // Leaves three closed groups whose inverses restore 0, 10 and 20, from oldest to newest.
    for (int v : {10, 20, 30}) {
        um.beginUndoGrouping();
        c.set(v);
        um.endUndoGrouping();
    }
    um.undo();
    um.undo();
    EXPECT_EQ(c.value, 10);
    EXPECT_TRUE(um.canRedo());
    // Runs set(20) while the value is 10, which registers set(10) as the next undo. That is why
    // the following undo lands on 10 again.
    um.redo();
    EXPECT_EQ(c.value, 20);
    um.undo();
    EXPECT_EQ(c.value, 10);
    um.redo();
    um.redo();
    EXPECT_EQ(c.value, 30);
    EXPECT_FALSE(um.canRedo());
    um.undo();
    um.undo();
    um.undo();
    EXPECT_EQ(c.value, 0);
    EXPECT_FALSE(um.canUndo());
}

TEST_F(OVUndoManagerTest, NewChangeClearsRedoButRedoDoesNot) {
    Counter c{&um};
    um.setGroupsByEvent(false);
    auto step = [&](int v) {
        um.beginUndoGrouping();
        c.set(v);
        um.endUndoGrouping();
    };
    step(1);
    step(2);
    um.undo();
    um.undo();
    um.redo();  // registers into the undo stack without touching the remaining redo
    EXPECT_TRUE(um.canRedo());
    // At this point the value is 1 and one redo, back to 2, is left. A fresh change registers
    // set(1) and discards that redo, so the undo below returns to 1.
    step(7);
    EXPECT_FALSE(um.canRedo());
    um.undo();
    EXPECT_EQ(c.value, 1);
}

TEST_F(OVUndoManagerTest, LevelsKeepOnlyTheNewestGroups) {
    Counter c{&um};
    um.setGroupsByEvent(false);
    // Five groups are made with inverses 0, 1, 2, 3 and 4. A limit of 3 drops the two oldest, so
    // the undos run set(4), set(3) and set(2), and the value cannot get below 2.
    um.setLevelsOfUndo(3);
    for (int v = 1; v <= 5; ++v) {
        um.beginUndoGrouping();
        c.set(v);
        um.endUndoGrouping();
    }
    int undos = 0;
    while (um.canUndo()) {
        um.undo();
        ++undos;
    }
    EXPECT_EQ(undos, 3);
    EXPECT_EQ(c.value, 2);
    // Shrinking the limit trims the redo stack too, from its oldest end.
    um.setLevelsOfUndo(1);
    // Three undos left redos for 5, 4 and 3, with 3 the most recent. The trim to one level keeps
    // that one, so a single redo gives 3 and empties the stack.
    um.redo();
    EXPECT_FALSE(um.canRedo());
    EXPECT_EQ(c.value, 3);
}

TEST_F(OVUndoManagerTest, DisabledRegistrationNestsAndDropsActions) {
    Counter c{&um};
    um.setGroupsByEvent(false);
    um.disableUndoRegistration();
    um.disableUndoRegistration();
    um.enableUndoRegistration();
    // Disabling counts: two disables and one enable leave one outstanding, so registration is
    // still off.
    EXPECT_FALSE(um.isUndoRegistrationEnabled());
    um.beginUndoGrouping();
    c.set(1);
    um.endUndoGrouping();
    // The value did change to 1, but its inverse was dropped, so the group closed empty and left
    // no step.
    EXPECT_FALSE(um.canUndo());
    um.enableUndoRegistration();
    EXPECT_TRUE(um.isUndoRegistrationEnabled());
    um.beginUndoGrouping();
    c.set(2);
    um.endUndoGrouping();
    EXPECT_TRUE(um.canUndo());
}

TEST_F(OVUndoManagerTest, RemovingATargetStripsItsActionsAndEmptiedGroups) {
    um.setGroupsByEvent(false);
    Counter a{&um}, b{&um};
    um.beginUndoGrouping();
    a.set(1);
    b.set(1);
    um.endUndoGrouping();
    um.beginUndoGrouping();
    a.set(2);
    um.endUndoGrouping();
    // The first group loses a's action and keeps b's. The second held only a's action, so it
    // disappears and one undo step remains.
    um.removeAllActionsWithTarget(&a);
    ASSERT_TRUE(um.canUndo());
    um.undo();  // only b's part of the first group is left
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 0);
    EXPECT_FALSE(um.canUndo());
    // Undoing b registered its inverse on the redo stack under the same target, so removal has to
    // reach that stack as well.
    um.removeAllActionsWithTarget(&b);
    EXPECT_FALSE(um.canRedo());
}

TEST_F(OVUndoManagerTest, ActionNamesFollowTheGroupToRedoAndBack) {
    Counter c{&um};
    c.set(1);
    um.setActionName("Brush");
    // The event group is still open here, so the name is already readable before the group closes.
    EXPECT_EQ(um.undoActionName(), "Brush");
    OVMainQueue::runUntilIdle();
    EXPECT_EQ(um.undoActionName(), "Brush");
    um.undo();
    EXPECT_EQ(um.undoActionName(), "");
    EXPECT_EQ(um.redoActionName(), "Brush");
    um.redo();
    EXPECT_EQ(um.undoActionName(), "Brush");
}

TEST_F(OVUndoManagerTest, UndoingStateIsVisibleToActions) {
    um.setGroupsByEvent(false);
    // sawRedoing starts out true, so finding it false afterwards proves that the action ran and
    // wrote it.
    bool sawUndoing = false, sawRedoing = true;
    um.beginUndoGrouping();
    um.registerUndo(nullptr, [&] {
        sawUndoing = um.isUndoing();
        sawRedoing = um.isRedoing();
    });
    um.endUndoGrouping();
    um.undo();
    EXPECT_TRUE(sawUndoing);
    EXPECT_FALSE(sawRedoing);
    EXPECT_FALSE(um.isUndoing());
}

TEST_F(OVUndoManagerTest, ClosingAfterTheManagerIsGoneIsHarmless) {
    {
        OVUndoManager local;
        local.registerUndo(nullptr, [] {});
    }
    // The registration queued a close for the end of the turn, and the manager was destroyed
    // first. The block still runs and is counted, so it must cope with a manager that no longer
    // exists.
    EXPECT_EQ(OVMainQueue::runUntilIdle(), 1u);
}

TEST_F(OVUndoManagerTest, RemoveAllActionsEmptiesBothStacks) {
    Counter c{&um};
    c.set(1);
    OVMainQueue::runUntilIdle();
    c.set(2);
    OVMainQueue::runUntilIdle();
    // Leaves one group on each stack, so the clear below has something to remove from both.
    um.undo();
    um.removeAllActions();
    EXPECT_FALSE(um.canUndo());
    EXPECT_FALSE(um.canRedo());
}

TEST(UndoManagerChanges, ObserversHearDoneUndoneRedoneOncePerGroup) {
    ov::OVUndoManager undo;
    undo.setGroupsByEvent(false);
    std::vector<ov::OVUndoChange> heard;
    const uint64_t token = undo.addChangeObserver([&](ov::OVUndoChange c) {
        heard.push_back(c);
        // Observers may call back into the manager.
        (void)undo.canUndo();
    });
    int value = 0;
    std::function<void(int)> set = [&](int v) {
        const int old = value;
        value = v;
        // The closure refers to set by reference because it calls the very function being defined;
        // set and value must therefore outlive the registered actions.
        undo.registerUndo(&value, [&, old] { set(old); });
    };
    undo.beginUndoGrouping();
    set(1);
    set(2);
    // Registering is not reported by itself. Done is sent once, when the outermost group closes,
    // however many actions it holds.
    EXPECT_TRUE(heard.empty());
    undo.endUndoGrouping();
    undo.undo();
    undo.redo();
    EXPECT_EQ(value, 2);
    EXPECT_EQ(heard, (std::vector<ov::OVUndoChange>{ov::OVUndoChange::Done, ov::OVUndoChange::Undone,
                                                    ov::OVUndoChange::Redone}));
    // An empty group is no change; a removed observer hears nothing.
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    undo.removeChangeObserver(token);
    undo.beginUndoGrouping();
    set(3);
    undo.endUndoGrouping();
    // Still the three earlier entries: neither the empty group nor the change made after removal
    // added one.
    EXPECT_EQ(heard.size(), 3u);
}

TEST(UndoManagerChanges, AGroupOpenedByARegistrationIsReportedWhenItClosesAtTheTurnsEnd) {
    ov::OVUndoManager undo;
    int done = 0;
    undo.addChangeObserver([&](ov::OVUndoChange c) { done += c == ov::OVUndoChange::Done; });
    int target = 0;
    undo.registerUndo(&target, [] {});
    EXPECT_EQ(done, 0);
    ov::OVMainQueue::runUntilIdle();
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(undo.canUndo());
}

}  // namespace
