// OVObject: the common base of reference-counted model objects (held by std::shared_ptr), so that
// notifications and observation can carry any of them and callers can down-cast safely.
#pragma once
#include <memory>

namespace ov {

class OVObject : public std::enable_shared_from_this<OVObject> {
public:
    virtual ~OVObject() = default;

    template <typename T>
    std::shared_ptr<T> sharedAs() {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }
    template <typename T>
    std::shared_ptr<const T> sharedAs() const {
        return std::dynamic_pointer_cast<const T>(shared_from_this());
    }
};

using OVObjectPtr = std::shared_ptr<OVObject>;

}  // namespace ov
