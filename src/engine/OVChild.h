// OVChild, the base of layers, groups and effects, and the parent protocols through which a change climbs from
// a parameter to the layer controller.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/OVObject.h"

namespace ov {

class OVChild;
class OVEffect;
class OVGroup;
class OVUndoManager;

// Implemented by the layer controller, the layer and the group. Messages go child to parent.
class OVChildDelegate {
public:
    virtual ~OVChildDelegate() = default;
    virtual void childDidChangeState(OVChild* child) = 0;
    virtual void childDidToggleModifying(OVChild* child) = 0;
    // The undo manager engine changes register with: the layer controller's, reached through the parents.
    // None for a tree without a controller (a thumbnail tree, a batch controller, a detached layer).
    virtual std::shared_ptr<OVUndoManager> undoManager() const = 0;
};

// Implemented by the layer: what its groups report.
class OVGroupDelegate : public OVChildDelegate {
public:
    virtual void groupDidToggleEnabled(OVGroup* group, bool didToggleEnabled) = 0;
    virtual void groupDidChangeEffectAtIndex(OVGroup* group, int64_t didChangeEffectAtIndex) = 0;
    virtual void groupEffectDidChangeModifyingState(OVGroup* group, OVEffect* effectDidChangeModifyingState) = 0;
};

class OVChild : public OVObject {
public:
    // The parent, or none. A child never owns its parent.
    std::shared_ptr<OVChildDelegate> parent() const;
    void setParent(const std::shared_ptr<OVChildDelegate>& parent);
    void clearParent();

    // The parent's undo manager, or none.
    virtual std::shared_ptr<OVUndoManager> undoManager() const;

private:
    // Parents are set on the main thread or the image-processing queue and read on both.
    mutable std::mutex parentMutex_;
    std::weak_ptr<OVChildDelegate> parent_;
};

}  // namespace ov
