// Splitting a group's parameters into tabs, and the composite row's height.
#include "panels/adjust/OVParametersContainer.h"

#include <typeinfo>

#include "foundation/OVLocalization.h"
#include "panels/OVPanelMetrics.h"

namespace ov {

namespace {

// Exactly a separator (the class, not a subclass), as the split reads it.
const OVSepparatorParameter* exactSeparator(const OVParameterPtr& p) {
    auto* s = dynamic_cast<const OVSepparatorParameter*>(p.get());
    // The cast alone would also accept subclasses; the typeid test drops them, so a subclass joins
    // a tab or the untabbed list like an ordinary parameter. A null pointer yields null here too.
    return s && typeid(*s) == typeid(OVSepparatorParameter) ? s : nullptr;
}

}  // namespace

OVParametersContainer::OVParametersContainer(std::vector<OVParameterPtr> parameters, Action action, bool showAllSection)
    : allParameters_(std::move(parameters)), action_(std::move(action)) {
    for (const OVParameterPtr& p : allParameters_) {
        if (!p) continue;
        std::weak_ptr<OVParameter> weak = p;
        // The handler holds the parameter weakly, so observing does not keep it alive. It reads
        // ownerCell_ when the change arrives, so a cell set after construction is still told and a
        // null one is skipped.
        observations_.observe(p, "enabled", [this, weak](const OVObservedChange&) {
            if (auto param = weak.lock(); param && ownerCell_) ownerCell_->validateParameterState(param);
        });
    }
    // In list order: a tab separator names the current tab (an unnamed one ends it), a plain separator ends it,
    // anything else joins the current tab or, without one, the untabbed list.
    std::string current;
    // For example a, tab "X", b, plain separator, c, tab "Y", d gives untabbed a and c, X with b
    // and Y with d. The separators themselves go into no list.
    for (const OVParameterPtr& p : allParameters_) {
        if (!p) continue;
        if (const OVSepparatorParameter* s = exactSeparator(p)) {
            if (s->representsTab()) {
                current = s->name();
                if (!current.empty()) tabNames_.push_back(current);
            } else {
                current.clear();
            }
            continue;
        }
        if (current.empty()) loseParameters_.push_back(p);
        else tabParameters_[current].push_back(p);
    }
    // This must follow the split: allTabSelected() recognises the extra tab by its being the last
    // name.
    if (showAllSection) {
        hasAllSection_ = true;
        tabNames_.push_back(allSectionName());
        tabParameters_[allSectionName()] = allParameters_;
    }
}

OVParametersContainer::~OVParametersContainer() = default;

std::string OVParametersContainer::allSectionName() {
    return OVSLocalization::localizedStringForKey("    All    ", "    All    ");
}

bool OVParametersContainer::allTabSelected() const {
    return hasAllSection_ && selectedTabIndex_ == int64_t(tabNames_.size()) - 1;
}

std::optional<std::vector<OVParameterPtr>> OVParametersContainer::loseParameters() const {
    // The extra tab already lists the untabbed parameters, so returning them here as well would
    // count them twice in currentHeight().
    if (allTabSelected()) return std::nullopt;
    return loseParameters_;
}

std::vector<OVParameterPtr> OVParametersContainer::currentTabParameters() const {
    // Covers a group without tabs, where the initial index 0 is already out of range, since
    // setSelectedTabIndex() accepts any index.
    if (selectedTabIndex_ < 0 || selectedTabIndex_ >= int64_t(tabNames_.size())) return {};
    auto it = tabParameters_.find(tabNames_[size_t(selectedTabIndex_)]);
    // A tab separator with no parameters after it has a name but no map entry, and so gives an
    // empty list.
    return it == tabParameters_.end() ? std::vector<OVParameterPtr>{} : it->second;
}

void OVParametersContainer::setSelectedTabIndex(int64_t index) {
    if (index == selectedTabIndex_) return;
    // Taken before the index moves, because the height is computed from the selected tab and not
    // stored.
    const double oldHeight = currentHeight();
    willChangeValueForKey("currentHeight");
    willChangeValueForKey("selectedTabIndex");
    selectedTabIndex_ = index;
    didChangeValueForKey("selectedTabIndex");
    didChangeValueForKey("currentHeight");
    // Runs after both keys are announced, so observers have the new tab before the action reacts.
    // Tabs of equal height do not trigger it.
    if (currentHeight() != oldHeight && action_) action_(this);
}

double OVParametersContainer::heightOfParameter(const OVParameterPtr& parameter) {
    return dynamic_cast<const OVSepparatorParameter*>(parameter.get()) ? kOVSepparatorCellHeight : kOVSliderCellHeight;
}

double OVParametersContainer::currentHeight() const {
    double height = kOVTabStripHeight;
    for (const OVParameterPtr& p : currentTabParameters()) height += heightOfParameter(p);
    // The added separator is the row drawn above the untabbed ones. Two tab sliders and one
    // untabbed slider make the strip, three slider heights, one separator and the bottom offset.
    if (auto lose = loseParameters(); lose && !lose->empty()) {
        for (const OVParameterPtr& p : *lose) height += heightOfParameter(p);
        height += kOVSepparatorCellHeight;
    }
    return height + kOVSliderViewBottomEdgeOffset;
}

}  // namespace ov
