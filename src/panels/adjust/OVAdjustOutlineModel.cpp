// Items and heights of the adjustment outline.
#include "panels/adjust/OVAdjustOutlineModel.h"

#include <typeinfo>

#include "panels/OVPanelMetrics.h"

namespace ov {

// Builds the adjustment outline's rows and row heights without touching a widget. A group either
// yields one container row or one row per parameter, whose kind is chosen here from its exact
// dynamic type; the height function then switches on that kind. The functions keep no state, so a
// container's height is read afresh on each call and follows its selected tab.
OVAdjustItemKind OVAdjustKindOfParameter(const OVParameterPtr& parameter) {
    if (!parameter) return OVAdjustItemKind::Slider;
    const std::type_info& type = typeid(*parameter);
    if (type == typeid(OVSepparatorParameter)) return OVAdjustItemKind::Separator;
    if (type == typeid(OVCustomCellParameter)) return OVAdjustItemKind::CustomCell;
    return OVAdjustItemKind::Slider;
}

std::vector<OVAdjustItem> OVAdjustChildrenOfGroup(const OVGroupPtr& group,
                                                  const std::shared_ptr<OVParametersContainer>& container) {
    std::vector<OVAdjustItem> out;
    if (!group) return out;
    // A container replaces the parameter rows altogether, since it lays out its parameters inside
    // its own row.
    if (container) {
        out.push_back({OVAdjustItemKind::Container, group, nullptr, container});
        return out;
    }
    for (const OVParameterPtr& p : group->parameters()) out.push_back({OVAdjustKindOfParameter(p), group, p, nullptr});
    return out;
}

double OVAdjustHeightOfItem(const OVAdjustItem& item,
                            const std::function<double(const std::string& cellClass)>& customCellHeight) {
    switch (item.kind) {
        case OVAdjustItemKind::Group:
            return kOVOutlineHeaderHeight;
        case OVAdjustItemKind::Container:
            return item.container ? item.container->currentHeight() : 0;
        case OVAdjustItemKind::Separator:
            return kOVSepparatorCellHeight;
        case OVAdjustItemKind::CustomCell: {
            auto* cell = dynamic_cast<const OVCustomCellParameter*>(item.parameter.get());
            // A parameter of another type, or an empty height function, gives a row of height 0.
            return cell && customCellHeight ? customCellHeight(cell->cellClass()) : 0;
        }
        case OVAdjustItemKind::Slider:
            break;
    }
    double height = kOVSliderCellHeight;
    if (item.group) {
        const auto& list = item.group->parameters();
        // Pointers are compared, so only the very first and last parameters count. If the group
        // starts with a separator, that row has already returned its fixed height and no slider
        // gets the top offset.
        if (!list.empty() && list.front() == item.parameter) height += kOVSliderViewTopEdgeOffset;
        if (!list.empty() && list.back() == item.parameter) height += kOVSliderViewBottomEdgeOffset;
    }
    return height;
}

std::optional<size_t> OVSingleViewGroupIndex(size_t groupCount) {
    if (groupCount >= 2) return 1;
    if (groupCount == 1) return 0;
    return std::nullopt;
}

}  // namespace ov
