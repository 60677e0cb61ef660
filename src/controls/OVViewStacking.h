// Child views re-stacked and numbered in the order of their list.
#pragma once
#include <QList>
#include <cstdint>

class QWidget;

namespace ov {

// Re-stacks the view's children, depth first, so that they are drawn in the order of the child list.
void OVFixZPositions(QWidget* view);
// Numbers the views and their children depth first, in list order, starting at current + 1 (the number is kept
// in the widget property "ovZPosition"); returns the next free number.
uint64_t fixZPositionsForViews(const QList<QWidget*>& views, uint64_t currentZPosition);
// The view gets number 1 and its children are numbered from there.
void fixSublayersPositions(QWidget* view);

}  // namespace ov
