// Building a view by the name its builder is registered under.
#pragma once
#include <QList>
#include <string>

class QObject;
class QWidget;

namespace ov {

// Builds the view registered under `name` (OVViewFactory) for the owner, inside `parent` when given. On success
// the built view is the one top-level object handed back through `topLevelObjects` (when not null). False, with
// nothing handed back, when no builder has the name or it builds nothing.
bool customLoadNibNamed(const std::string& name, QObject* owner, QList<QObject*>* topLevelObjects,
                        QWidget* parent = nullptr);

}  // namespace ov
