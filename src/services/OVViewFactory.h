// Views built in code and picked by class name: where a controller "loads the interface file named after its
// class", it asks this registry for the builder of that name.
#pragma once
#include <functional>
#include <string>

class QObject;
class QWidget;

namespace ov {

// Builds a view for `owner` (the controller that loads it, may be null) inside `parent`.
using OVViewBuilder = std::function<QWidget*(QObject* owner, QWidget* parent)>;

class OVViewFactory {
public:
    // Registers (or replaces) the builder for `name`.
    static void registerBuilder(const std::string& name, OVViewBuilder builder);
    static bool hasBuilder(const std::string& name);
    // The built view, or null (logged) when no builder has that name.
    static QWidget* loadView(const std::string& name, QObject* owner, QWidget* parent);
};

// Registers a builder at start-up. Put it in the .cpp of the class it builds: that file is linked whenever the
// class is used, so the registration is too.
struct OVViewRegistration {
    OVViewRegistration(const char* name, OVViewBuilder builder) {
        OVViewFactory::registerBuilder(name, std::move(builder));
    }
};

}  // namespace ov
