// OVParametersContainer: a group's parameter list split into tabs at its tab separators, the selected tab and
// the height of the composite row that shows it; told of every parameter's "enabled" change.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/OVParameter.h"
#include "foundation/OVObservable.h"
#include "foundation/OVObservationSet.h"

namespace ov {

// What shows a container's rows: told when a parameter's "enabled" changes.
class OVParameterStateReceiver {
public:
    virtual ~OVParameterStateReceiver() = default;
    virtual void validateParameterState(const OVParameterPtr& parameter) = 0;
};

// Observable keys: "selectedTabIndex", "currentHeight".
class OVParametersContainer : public OVObservable {
public:
    using Action = std::function<void(OVParametersContainer* container)>;

    // Splits the list (see the .cpp); with showAllSection an extra tab named allSectionName() holds the whole
    // list, separators included. The action is told when a tab change changes the height.
    OVParametersContainer(std::vector<OVParameterPtr> parameters, Action action, bool showAllSection);
    ~OVParametersContainer() override;
    OVParametersContainer(const OVParametersContainer&) = delete;
    OVParametersContainer& operator=(const OVParametersContainer&) = delete;

    static std::string allSectionName();

    const std::vector<OVParameterPtr>& allParameters() const { return allParameters_; }
    // The untabbed parameters; none while the all-parameters tab is selected.
    std::optional<std::vector<OVParameterPtr>> loseParameters() const;
    const std::vector<std::string>& tabNames() const { return tabNames_; }
    const std::map<std::string, std::vector<OVParameterPtr>>& tabParameters() const { return tabParameters_; }
    std::vector<OVParameterPtr> currentTabParameters() const;

    int64_t selectedTabIndex() const { return selectedTabIndex_; }
    void setSelectedTabIndex(int64_t index);
    // 50 (tab strip) + the current tab's rows + (untabbed rows + a 22-point separator, when there are any) + 7.
    double currentHeight() const;
    static double heightOfParameter(const OVParameterPtr& parameter);

    void setAction(Action action) { action_ = std::move(action); }
    OVParameterStateReceiver* ownerCell() const { return ownerCell_; }
    void setOwnerCell(OVParameterStateReceiver* cell) { ownerCell_ = cell; }

private:
    bool allTabSelected() const;

    std::vector<OVParameterPtr> allParameters_;
    std::vector<OVParameterPtr> loseParameters_;
    std::vector<std::string> tabNames_;
    std::map<std::string, std::vector<OVParameterPtr>> tabParameters_;
    bool hasAllSection_ = false;
    int64_t selectedTabIndex_ = 0;
    Action action_;
    OVParameterStateReceiver* ownerCell_ = nullptr;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
