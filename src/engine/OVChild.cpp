// OVChild: the weak parent link of layers, groups and effects, and the climb to the undo manager.
#include "engine/OVChild.h"

#include "foundation/OVUndoManager.h"

namespace ov {

std::shared_ptr<OVChildDelegate> OVChild::parent() const {
    std::lock_guard<std::mutex> lock(parentMutex_);
    return parent_.lock();
}

void OVChild::setParent(const std::shared_ptr<OVChildDelegate>& parent) {
    std::lock_guard<std::mutex> lock(parentMutex_);
    parent_ = parent;
}

void OVChild::clearParent() {
    std::lock_guard<std::mutex> lock(parentMutex_);
    parent_.reset();
}

std::shared_ptr<OVUndoManager> OVChild::undoManager() const {
    auto p = parent();
    return p ? p->undoManager() : nullptr;
}

}  // namespace ov
