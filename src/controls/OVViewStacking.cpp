// Child views re-stacked and numbered in the order of their list.
#include "controls/OVViewStacking.h"

#include <QVariant>
#include <QWidget>

namespace ov {

namespace {
// Restacks or numbers child widgets depth first, leaving out children that are windows. Both walks
// work on the copied list made here, which matters because raise() reorders the parent's own child
// list.
QList<QWidget*> childWidgets(QWidget* view) {
    QList<QWidget*> out;
    for (QObject* o : view->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) out.append(w);
    return out;
}
}  // namespace

void OVFixZPositions(QWidget* view) {
    if (!view) return;
    const QList<QWidget*> children = childWidgets(view);
    for (QWidget* child : children) child->raise();
    for (QWidget* child : children) OVFixZPositions(child);
}

uint64_t fixZPositionsForViews(const QList<QWidget*>& views, uint64_t currentZPosition) {
    uint64_t next = currentZPosition + 1;
    for (QWidget* view : views) {
        if (!view) continue;
        view->setProperty("ovZPosition", QVariant::fromValue<qulonglong>(next++));
        // Passing next - 1 makes the first child take next: a view numbered 2 has children from 3,
        // and its sibling follows the last descendant.
        next = fixZPositionsForViews(childWidgets(view), next - 1);
    }
    return next;
}

void fixSublayersPositions(QWidget* view) {
    if (!view) return;
    view->setProperty("ovZPosition", QVariant::fromValue<qulonglong>(1));
    fixZPositionsForViews(childWidgets(view), 1);
}

}  // namespace ov
