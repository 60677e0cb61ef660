// OVUndoManager: undo and redo stacks of grouped actions, with levels, registration switches and removal by
// target. Actions registered while undoing become redo actions; while redoing, undo actions.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov {

// What happened to the stacks: a group of new changes closed, a group undone, a group redone. Documents count
// their unsaved changes with these (the platform's did-close-group, did-undo and did-redo notices).
enum class OVUndoChange { Done, Undone, Redone };

class OVUndoManager {
public:
    OVUndoManager();
    ~OVUndoManager();

    // Registers the inverse of a change. `target` identifies the object for removeAllActionsWithTarget.
    // Dropped while registration is disabled. Without an open group, and with groupsByEvent on (the default),
    // a group is opened and closed at the end of the current main run-loop turn (the next main-queue turn).
    void registerUndo(const void* target, std::function<void()> action);

    void beginUndoGrouping();
    void endUndoGrouping();
    size_t groupingLevel() const;
    bool groupsByEvent() const;
    void setGroupsByEvent(bool on);

    void undo();  // closes an open by-event group first
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const;
    bool isRedoing() const;

    void setActionName(const std::string& name);
    std::string undoActionName() const;
    std::string redoActionName() const;

    size_t levelsOfUndo() const;  // 0 = unlimited
    void setLevelsOfUndo(size_t levels);

    void disableUndoRegistration();  // nests: each disable needs an enable
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const;

    void removeAllActions();
    void removeAllActionsWithTarget(const void* target);

    // Observers of changes, called on the thread that closed, undid or redid the group, after the manager's
    // own state is updated and with no lock held (an observer may call back into the manager).
    using ChangeObserver = std::function<void(OVUndoChange)>;
    uint64_t addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(uint64_t token);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
