// Process-wide class-name table, seeded with the platform classes the archive and the panels name.
#include "foundation/OVClassNames.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "foundation/OVLog.h"

namespace ov {
namespace {

// Keeps a map from class name to superclass name and answers ancestry questions by following it
// upwards. The map is built with its seeds on first use and shared by all threads: registration
// takes the lock exclusively, queries take it shared. Loop checks, subclass tests and chain
// listing share one walk, which takes no lock itself, so its callers must hold it.
struct Table {
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::string> superclassOf;  // "" for a root class
};

Table& table() {
    // Never deleted, so lookups made while the process exits still find it. The seeds need no
    // lock, as initialization of a local static runs once while other callers wait.
    static Table* t = [] {
        auto* t = new Table;
        const std::pair<const char*, const char*> seeds[] = {
            {"NSObject", ""},
            {"NSArray", "NSObject"},
            {"NSMutableArray", "NSArray"},
            {"NSDictionary", "NSObject"},
            {"NSMutableDictionary", "NSDictionary"},
            {"NSString", "NSObject"},
            {"NSMutableString", "NSString"},
            {"NSData", "NSObject"},
            {"NSMutableData", "NSData"},
            {"NSDate", "NSObject"},
            {"OVCellView", "NSObject"},
            {"OVVignetteControlCell", "OVCellView"},
        };
        for (auto& [name, super] : seeds) t->superclassOf[name] = super;
        return t;
    }();
    return *t;
}

// Walks up from `name` while holding the lock; stops after as many steps as there are classes.
template <typename Visit>
void walk(const Table& t, const std::string& name, Visit visit) {
    std::string current = name;
    // The bound allows one visit more than there are entries, because a chain may end in a
    // superclass that was never registered: with only A under B stored, A and B are both visited.
    for (size_t steps = 0; steps <= t.superclassOf.size(); ++steps) {
        if (!visit(current)) return;
        auto it = t.superclassOf.find(current);
        if (it == t.superclassOf.end() || it->second.empty()) return;
        current = it->second;
    }
}

}  // namespace

void OVClassNames::registerClass(const std::string& name, const std::string& superclassName) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    OVParameterAssert(!name.empty());
    if (name.empty()) return;
    auto it = t.superclassOf.find(name);
    if (it != t.superclassOf.end()) {
        OVParameterAssert(it->second == superclassName);
        return;
    }
    bool loops = false;
    // The superclass may be unknown, so a loop can close later: after A under B, registering B
    // under A walks A, then B, and is refused. The exclusive lock covers both check and insertion,
    // so two threads cannot each add half a loop.
    walk(t, superclassName, [&](const std::string& c) {
        if (c == name) loops = true;
        return !loops;
    });
    OVParameterAssert(!loops);
    if (loops) return;
    t.superclassOf.emplace(name, superclassName);
}

bool OVClassNames::isRegistered(const std::string& name) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    return t.superclassOf.count(name) != 0;
}

bool OVClassNames::isSubclass(const std::string& name, const std::string& baseName) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    // A superclass that was only named, never registered, fails here even though classHierarchy
    // would list it.
    if (!t.superclassOf.count(name) || !t.superclassOf.count(baseName)) return false;
    bool found = false;
    walk(t, name, [&](const std::string& c) {
        found = c == baseName;
        return !found;
    });
    return found;
}

std::vector<std::string> OVClassNames::classHierarchy(const std::string& name) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    if (!t.superclassOf.count(name)) return {name, "NSObject"};
    std::vector<std::string> chain;
    // Most derived first: OVVignetteControlCell gives itself, OVCellView, NSObject.
    walk(t, name, [&](const std::string& c) {
        chain.push_back(c);
        return true;
    });
    return chain;
}

}  // namespace ov
