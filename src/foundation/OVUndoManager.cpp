// Undo and redo stacks of grouped actions.
//
// Registrations go into the open group. While undoing, the manager itself holds a group open whose actions form
// the redo group, and while redoing one whose actions form the undo group. Actions run with the lock released,
// so an action may register again, or wait on another thread that registers, without deadlock.
#include "foundation/OVUndoManager.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"

namespace ov {

namespace {

struct Action {
    const void* target;
    std::function<void()> fn;
};

struct Group {
    std::vector<Action> actions;
    std::string name;
};

}  // namespace

struct OVUndoManager::Impl {
    mutable std::recursive_mutex mutex;
    std::deque<Group> undoStack;  // back is the newest
    std::deque<Group> redoStack;
    Group open;
    size_t level = 0;
    bool byEventOpen = false;  // the open level-1 group was opened by a registration and closes at the turn's end
    bool groupsByEvent = true;
    bool undoing = false;
    bool redoing = false;
    size_t levels = 0;
    size_t disableCount = 0;
    std::vector<std::pair<uint64_t, ChangeObserver>> observers;
    uint64_t nextObserverToken = 1;
    // Set by end() when a group of new changes reached the undo stack; reported once the lock is released.
    bool pendingDone = false;
    // Lets a pending by-event close find out that the manager has gone.
    std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);

    void trim(std::deque<Group>& stack) {
        if (levels == 0) return;
        while (stack.size() > levels) stack.pop_front();
    }

    void begin() {
        if (level++ == 0) open = Group{};
    }

    // Closes one level; at level 0 the group goes to the stack its origin calls for, unless it is empty.
    void end() {
        if (level == 0) return;
        if (--level > 0) return;
        byEventOpen = false;
        Group g = std::move(open);
        open = Group{};
        if (g.actions.empty()) return;
        auto& stack = undoing ? redoStack : undoStack;
        stack.push_back(std::move(g));
        trim(stack);
        if (!undoing && !redoing) pendingDone = true;
    }

    // Takes the observers to call for the pending change, if any (under the lock).
    std::vector<ChangeObserver> takeDoneObservers() {
        if (!pendingDone) return {};
        pendingDone = false;
        return observerList();
    }

    std::vector<ChangeObserver> observerList() const {
        std::vector<ChangeObserver> out;
        out.reserve(observers.size());
        for (const auto& [token, fn] : observers) out.push_back(fn);
        return out;
    }

    void closeByEventGroup() {
        if (!byEventOpen) return;
        if (level != 1) {
            OVLog("Undo group opened for an event is still nested %zu levels deep at the end of the event", level);
            return;
        }
        end();
    }

    bool openGroupIsUndo() const { return level > 0 && !undoing && !open.actions.empty(); }

    // Runs the newest group of one stack in reverse, collecting what its actions register into a group
    // for the other stack.
    void replay(bool isRedo) {
        Group g;
        {
            std::unique_lock<std::recursive_mutex> lock(mutex);
            if (undoing || redoing) return;
            closeByEventGroup();
            if (auto done = takeDoneObservers(); !done.empty()) {
                lock.unlock();
                notify(done, OVUndoChange::Done);
                lock.lock();
                if (undoing || redoing) return;
            }
            if (level > 0) {
                OVLog("%s was called with %zu nested undo groups open", isRedo ? "redo" : "undo", level);
                return;
            }
            auto& stack = isRedo ? redoStack : undoStack;
            if (stack.empty()) return;
            g = std::move(stack.back());
            stack.pop_back();
            (isRedo ? redoing : undoing) = true;
            begin();
            open.name = g.name;
        }
        for (auto it = g.actions.rbegin(); it != g.actions.rend(); ++it) it->fn();
        std::vector<ChangeObserver> toCall;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            end();
            (isRedo ? redoing : undoing) = false;
            toCall = observerList();
        }
        notify(toCall, isRedo ? OVUndoChange::Redone : OVUndoChange::Undone);
    }

    static void notify(const std::vector<ChangeObserver>& list, OVUndoChange change) {
        for (const auto& fn : list) fn(change);
    }
};

OVUndoManager::OVUndoManager() : impl_(std::make_unique<Impl>()) {}
OVUndoManager::~OVUndoManager() = default;

void OVUndoManager::registerUndo(const void* target, std::function<void()> action) {
    if (!action) return;
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    Impl& m = *impl_;
    if (m.disableCount > 0) return;
    if (m.level == 0) {
        if (!m.groupsByEvent) {
            OVLog("Undo registration with no open group and grouping by event off was dropped");
            return;
        }
        m.begin();
        m.byEventOpen = true;
        std::weak_ptr<Impl*> weak = m.self;
        OVMainQueue::async([weak] {
            auto alive = weak.lock();
            if (!alive) return;
            std::vector<ChangeObserver> done;
            {
                std::lock_guard<std::recursive_mutex> l((*alive)->mutex);
                (*alive)->closeByEventGroup();
                done = (*alive)->takeDoneObservers();
            }
            Impl::notify(done, OVUndoChange::Done);
        });
    }
    // A fresh change makes what was undone unreachable.
    if (!m.undoing && !m.redoing) m.redoStack.clear();
    m.open.actions.push_back(Action{target, std::move(action)});
}

void OVUndoManager::beginUndoGrouping() {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->begin();
}

void OVUndoManager::endUndoGrouping() {
    std::vector<ChangeObserver> done;
    {
        std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
        OVParameterAssert(impl_->level > 0);
        impl_->end();
        done = impl_->takeDoneObservers();
    }
    Impl::notify(done, OVUndoChange::Done);
}

size_t OVUndoManager::groupingLevel() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->level;
}

bool OVUndoManager::groupsByEvent() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->groupsByEvent;
}

void OVUndoManager::setGroupsByEvent(bool on) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->groupsByEvent = on;
}

void OVUndoManager::undo() { impl_->replay(false); }
void OVUndoManager::redo() { impl_->replay(true); }

bool OVUndoManager::canUndo() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return !impl_->undoStack.empty() || impl_->openGroupIsUndo();
}

bool OVUndoManager::canRedo() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return !impl_->redoStack.empty();
}

bool OVUndoManager::isUndoing() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->undoing;
}

bool OVUndoManager::isRedoing() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->redoing;
}

void OVUndoManager::setActionName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    Impl& m = *impl_;
    if (m.level > 0) m.open.name = name;
    else if (!m.undoStack.empty()) m.undoStack.back().name = name;
}

std::string OVUndoManager::undoActionName() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    if (impl_->openGroupIsUndo()) return impl_->open.name;
    return impl_->undoStack.empty() ? std::string() : impl_->undoStack.back().name;
}

std::string OVUndoManager::redoActionName() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->redoStack.empty() ? std::string() : impl_->redoStack.back().name;
}

size_t OVUndoManager::levelsOfUndo() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->levels;
}

void OVUndoManager::setLevelsOfUndo(size_t levels) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->levels = levels;
    impl_->trim(impl_->undoStack);
    impl_->trim(impl_->redoStack);
}

void OVUndoManager::disableUndoRegistration() {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    ++impl_->disableCount;
}

void OVUndoManager::enableUndoRegistration() {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    OVParameterAssert(impl_->disableCount > 0);
    if (impl_->disableCount > 0) --impl_->disableCount;
}

bool OVUndoManager::isUndoRegistrationEnabled() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->disableCount == 0;
}

void OVUndoManager::removeAllActions() {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    Impl& m = *impl_;
    m.undoStack.clear();
    m.redoStack.clear();
    m.pendingDone = false;
    // An undo or redo in progress keeps its own group open; anything else open is discarded.
    if (!m.undoing && !m.redoing) {
        m.open = Group{};
        m.level = 0;
        m.byEventOpen = false;
    }
}

void OVUndoManager::removeAllActionsWithTarget(const void* target) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    Impl& m = *impl_;
    auto strip = [target](std::vector<Action>& actions) {
        actions.erase(std::remove_if(actions.begin(), actions.end(),
                                     [target](const Action& a) { return a.target == target; }),
                      actions.end());
    };
    for (auto* stack : {&m.undoStack, &m.redoStack}) {
        for (auto& g : *stack) strip(g.actions);
        stack->erase(std::remove_if(stack->begin(), stack->end(), [](const Group& g) { return g.actions.empty(); }),
                     stack->end());
    }
    strip(m.open.actions);
}

uint64_t OVUndoManager::addChangeObserver(ChangeObserver observer) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    const uint64_t token = impl_->nextObserverToken++;
    if (observer) impl_->observers.emplace_back(token, std::move(observer));
    return token;
}

void OVUndoManager::removeChangeObserver(uint64_t token) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    auto& list = impl_->observers;
    list.erase(std::remove_if(list.begin(), list.end(), [token](const auto& entry) { return entry.first == token; }),
               list.end());
}

}  // namespace ov
