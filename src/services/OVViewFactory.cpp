// The registry of view builders by class name.
#include "services/OVViewFactory.h"

#include <map>
#include <mutex>

#include "foundation/OVLog.h"

namespace ov {

namespace {

// Keeps a map from names to view builders behind a mutex; registration fills it and loading looks
// a name up and runs the builder found. The registry is allocated once and never freed, so it can
// still be used while static objects are destroyed.
struct Registry {
    std::mutex mutex;
    std::map<std::string, OVViewBuilder> builders;
};

// Made on first use: registrations run from static initialisers in any order.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

void OVViewFactory::registerBuilder(const std::string& name, OVViewBuilder builder) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.builders[name] = std::move(builder);
}

bool OVViewFactory::hasBuilder(const std::string& name) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.builders.count(name) != 0;
}

QWidget* OVViewFactory::loadView(const std::string& name, QObject* owner, QWidget* parent) {
    OVViewBuilder builder;
    {
        // The builder is copied out and the lock released before it runs; a builder that itself
        // loads or registers a view would otherwise lock the same non-recursive mutex again.
        auto& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.builders.find(name);
        if (it != r.builders.end()) builder = it->second;
    }
    // Covers an unknown name and also a name registered with an empty function.
    if (!builder) {
        OVLog("No view is registered under the name %s", name.c_str());
        return nullptr;
    }
    return builder(owner, parent);
}

}  // namespace ov
