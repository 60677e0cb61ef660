// Building a view by the name its builder is registered under.
#include "controls/OVViewLoading.h"

#include <QWidget>

#include "services/OVViewFactory.h"

namespace ov {

bool customLoadNibNamed(const std::string& name, QObject* owner, QList<QObject*>* topLevelObjects, QWidget* parent) {
    if (!OVViewFactory::hasBuilder(name)) return false;
    QWidget* view = OVViewFactory::loadView(name, owner, parent);
    if (!view) return false;
    if (topLevelObjects) *topLevelObjects = QList<QObject*>{view};
    return true;
}

}  // namespace ov
