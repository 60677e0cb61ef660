// Process-wide table of class names and their superclasses, for checks by name ("is this cell class an
// OVCellView?") and for the class chains a keyed archive records.
#pragma once
#include <string>
#include <vector>

namespace ov {

class OVClassNames {
public:
    // Records `name` as a direct subclass of `superclassName` (empty for a root class). Registering the same pair
    // again is harmless; giving a known class another superclass, or a superclass chain that would loop, is a
    // programming error (asserted) and is ignored.
    static void registerClass(const std::string& name, const std::string& superclassName);

    static bool isRegistered(const std::string& name);

    // True when `name` is `baseName` or inherits from it. Unknown names are subclasses of nothing.
    static bool isSubclass(const std::string& name, const std::string& baseName);

    // `name`, its superclass, and so on up to the root; just {name, "NSObject"} for an unregistered name, which is
    // what the platform's archiver would record for a plain object.
    static std::vector<std::string> classHierarchy(const std::string& name);
};

}  // namespace ov
