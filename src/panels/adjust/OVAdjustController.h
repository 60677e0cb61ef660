// OVAdjustController: the Adjust tab of the right-hand panel. The active layer's groups as an outline of group
// headers (enable checkbox, reset, disclosure) over their parameter rows (sliders, separators, a tab selector for
// tabbed groups), a single-view mode that keeps one group open, resets of a group or of the whole layer, adding the
// changed parameters to the presets, and a collapsible histogram section with the two clipping buttons.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controls/OVRowListView.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"
#include "panels/adjust/OVAdjustOutlineModel.h"

class QAbstractButton;
class QLabel;
class QVariantAnimation;

namespace ov {

class OVCellView;
class OVGroup;
class OVHistogramView;
class OVLayerController;
class OVOutlineDisclosureView;
class OVOutlineHeaderView;

// The user default that keeps single-view mode across restarts.
inline constexpr const char* kOVSingleViewModeKey = "OVSingleViewMode";

class OVAdjustController : public QWidget, public OVRowListDataSource {
    Q_OBJECT
public:
    explicit OVAdjustController(QWidget* parent = nullptr);
    ~OVAdjustController() override;

    bool singleViewMode() const;
    // Stored in the user defaults; turning it on closes every group but the one single-view mode keeps.
    void setSingleViewMode(bool on);
    OVHistogramView* histogramView() const { return histogramView_; }

    // Rebuilds the rows of the active layer: tab containers anew, then every group open (normal mode) or only the
    // second (single-view mode). A layer without groups changes nothing; no active layer empties the outline.
    void reloadOutlineView();
    // The rows of every open group are made again (when the tab is shown).
    void reloadExpandedRows();

    // Opens or closes a group's rows and records the flag in the group.
    void setItemExpanded(const std::shared_ptr<OVGroup>& group, bool expanded);
    // In single-view mode, closes every group but `group`.
    void validateSingleModeState(const std::shared_ptr<OVGroup>& group);

    // Row actions.
    void groupExpantionChanged(OVCellView* header);
    void groupActivityChanged(OVCellView* header);
    void resetGroupParameters(OVCellView* header);
    void tabContainerHeightChanged(OVParametersContainer* container);

    // Panel actions.
    void reset();
    void addToPresets();
    void toggleHistogram();
    void toggleShadowsPeak();
    void toggleHighlightsPeak();
    void validateClipping();

    std::shared_ptr<OVLayerController> layerController() const;
    OVRowListView* outlineView() const { return outlineView_; }
    const std::vector<OVAdjustItem>& rows() const { return rows_; }
    // The header row of a group (made when out of sight), or null.
    OVOutlineHeaderView* headerForGroup(const std::shared_ptr<OVGroup>& group);
    int64_t rowOfGroup(const std::shared_ptr<OVGroup>& group) const;
    const std::map<std::string, std::shared_ptr<OVParametersContainer>>& tabContainers() const {
        return tabContainers_;
    }
    QAbstractButton* shadowsClipButton() const { return shadowsClipButton_; }
    QAbstractButton* highlightsClipButton() const { return highlightsClipButton_; }
    QAbstractButton* resetButton() const { return resetButton_; }
    QAbstractButton* addToPresetsButton() const { return addToPresetsButton_; }
    bool histogramExpanded() const;
    // The histogram section's height when open or shut at the panel's present height (a short panel gives the
    // histogram less room so the outline keeps its minimum); a toggle slides it between the two over this time.
    int histogramSectionHeight(bool expanded) const;
    // The least height at which the panel shows its bars, a small histogram and the outline's minimum.
    static int minimumHeight();
    static constexpr int kHistogramAnimationMilliseconds = 200;
    QWidget* histogramContainerView() const { return histogramContainerView_; }

    // OVRowListDataSource
    int64_t numberOfRows(OVRowListView* list) override;
    double heightOfRow(OVRowListView* list, int64_t row) override;
    QWidget* viewForRow(OVRowListView* list, int64_t row) override;
    bool shouldSelectRow(OVRowListView* list, int64_t row) override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<std::shared_ptr<OVGroup>> groups() const;
    // The rows of the groups from their expansion flags.
    std::vector<OVAdjustItem> flattenRows() const;
    std::vector<OVAdjustItem> childrenOf(const std::shared_ptr<OVGroup>& group) const;
    void imageChanged(const OVNotification& notification);
    void layoutParts();
    int histogramBodyHeight() const;

    std::vector<OVAdjustItem> rows_;
    std::map<std::string, std::shared_ptr<OVParametersContainer>> tabContainers_;

    QWidget* histogramContainerView_ = nullptr;
    QWidget* histogramHeaderView_ = nullptr;
    OVOutlineDisclosureView* histogramDisclosureView_ = nullptr;
    QLabel* histogramTitleLabel_ = nullptr;
    QWidget* histogramBottomPartView_ = nullptr;
    OVHistogramView* histogramView_ = nullptr;
    QPointer<QVariantAnimation> histogramAnimation_;
    int histogramSectionHeight_ = 0;
    QAbstractButton* shadowsClipButton_ = nullptr;
    QAbstractButton* highlightsClipButton_ = nullptr;
    OVRowListView* outlineView_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    QAbstractButton* resetButton_ = nullptr;
    QAbstractButton* addToPresetsButton_ = nullptr;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
