// The adjustment outline's items and row heights without a window: a group's children (its tab container or its
// parameters), the kind of row each parameter gets, and the group single-view mode opens.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/OVGroup.h"
#include "engine/OVParameter.h"
#include "panels/adjust/OVParametersContainer.h"

namespace ov {

enum class OVAdjustItemKind { Group, Container, Separator, CustomCell, Slider };

struct OVAdjustItem {
    OVAdjustItemKind kind = OVAdjustItemKind::Group;
    OVGroupPtr group;  // the group itself, or the group the row belongs to
    OVParameterPtr parameter;  // separator, custom-cell and slider rows
    std::shared_ptr<OVParametersContainer> container;  // the container row
    bool operator==(const OVAdjustItem&) const = default;
};

// Exactly a separator or exactly a custom cell (subclasses are slider rows); any other parameter is a slider row.
OVAdjustItemKind OVAdjustKindOfParameter(const OVParameterPtr& parameter);

// The children of a group: one container when it has tabs (`container`), else its parameters in order.
std::vector<OVAdjustItem> OVAdjustChildrenOfGroup(const OVGroupPtr& group,
                                                  const std::shared_ptr<OVParametersContainer>& container);

// A row's height: headers kOVOutlineHeaderHeight, containers their current height, separators 22, custom cells
// their class's height, slider rows kOVSliderCellHeight plus 10 for the group's first parameter and 7 for its
// last (a group of one slider: 17 more than a middle row).
double OVAdjustHeightOfItem(const OVAdjustItem& item,
                            const std::function<double(const std::string& cellClass)>& customCellHeight);

// The group single-view mode keeps open: the second group when there are two or more, the only one of a
// one-group layer, none for a layer without groups.
std::optional<size_t> OVSingleViewGroupIndex(size_t groupCount);

}  // namespace ov
