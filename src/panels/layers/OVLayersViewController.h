// OVLayersViewController: the collapsible layers panel at the bottom of the right-hand panel. It lists the open
// document's adjustment layers top layer first, makes a layer active, adds and removes layers, reorders them by
// dragging (undoably), renames them, and runs mask and settings commands from each row's menu. OVTableView is
// its list of rows.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "controls/OVRowListView.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"
#include "panels/layers/OVLayersModel.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QPropertyAnimation;

namespace ov {

class OVLayer;
class OVLayerController;
class OVLayerTableCellView;

// The panel's list of rows; a row's name field takes the keyboard like any text field.
class OVTableView : public OVRowListView {
    Q_OBJECT
public:
    using OVRowListView::OVRowListView;
};

// The row menu's commands, in menu order.
enum class OVLayerMenuCommand { CopyMask, PasteMask, CopySettings, PasteSettings, InvertMask, ClearMask, FillMask };

class OVLayersViewController : public QWidget, public OVRowListDataSource {
    Q_OBJECT
public:
    explicit OVLayersViewController(QWidget* parent = nullptr);
    ~OVLayersViewController() override;

    std::shared_ptr<OVLayerController> layerController() const { return layerController_; }
    void setLayerController(const std::shared_ptr<OVLayerController>& controller);
    bool controlsEnabled() const { return controlsEnabled_; }
    void setControlsEnabled(bool enabled);
    // Told (animated or not) whenever the panel's required height may have changed.
    void setHeightChangeCallback(std::function<void(bool animated)> callback) { heightChangeCallback_ = callback; }
    double requiredHeight() const;
    // The least height the panel can be given on a short screen: header and separator, and one row of the
    // table when open (the table then scrolls).
    double minimumHeight() const;
    double tableContainerHeight() const;
    bool isExpanded() const { return expanded_; }

    void addLayer();
    void removeLayer();
    void toggleExpand();
    void selectLayer(const std::shared_ptr<OVLayer>& layer);
    // Moves the layer at `from` to directly above the layer at `to`, recording the inverse move for undo; the
    // table follows without reloading. Moves that change nothing or would move the bottom layer are ignored.
    void moveLayerFromIndex(int64_t from, int64_t to);
    void validateControls();
    void layoutTableViewAnimated(bool animated);
    // Renames through the undo manager (one step; an unchanged name records nothing).
    void setLayerName(const std::shared_ptr<OVLayer>& layer, const std::string& name);

    // The row menu: whether a command is on, and running it for a layer.
    bool validateMenuCommand(OVLayerMenuCommand command) const;
    void runMenuCommand(OVLayerMenuCommand command, const std::shared_ptr<OVLayer>& layer);
    QMenu* menuForLayer(const std::shared_ptr<OVLayer>& layer);

    OVTableView* tableView() const { return tableView_; }
    QAbstractButton* addLayerButton() const { return addLayerButton_; }
    QAbstractButton* removeLayerButton() const { return removeLayerButton_; }
    QWidget* headerView() const { return headerView_; }
    QWidget* tableViewContainer() const { return tableViewContainer_; }
    OVLayerTableCellView* cellForLayer(const std::shared_ptr<OVLayer>& layer) const;

    // OVRowListDataSource
    int64_t numberOfRows(OVRowListView* list) override;
    double heightOfRow(OVRowListView* list, int64_t row) override;
    QWidget* viewForRow(OVRowListView* list, int64_t row) override;
    bool shouldSelectRow(OVRowListView* list, int64_t row) override;
    void selectionDidChange(OVRowListView* list) override;
    void setViewSelected(OVRowListView* list, QWidget* view, bool selected) override;
    QMimeData* mimeDataForRow(OVRowListView* list, int64_t row) override;
    bool validateDrop(OVRowListView* list, const QMimeData* data, bool fromThisList, OVRowDropTarget* target) override;
    bool acceptDrop(OVRowListView* list, const QMimeData* data, bool fromThisList,
                    const OVRowDropTarget& target) override;
    void contextMenuForRow(OVRowListView* list, int64_t row, const QPoint& globalPosition) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The table takes the height the panel has below its header, up to all its rows.
    void fitTableView();

private:
    void layerCountDidChange(const OVNotification& notification);
    std::vector<std::shared_ptr<OVLayer>> layers() const;
    int64_t layerCount() const;
    void layoutHeader();
    void fixZPositions();

    std::shared_ptr<OVLayerController> layerController_;
    std::function<void(bool)> heightChangeCallback_;
    bool controlsEnabled_ = true;
    bool expanded_ = false;

    QWidget* headerView_ = nullptr;
    QAbstractButton* disclosureView_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QAbstractButton* addLayerButton_ = nullptr;
    QAbstractButton* removeLayerButton_ = nullptr;
    QWidget* separatorView_ = nullptr;
    QWidget* tableViewContainer_ = nullptr;
    OVTableView* tableView_ = nullptr;
    QPointer<QPropertyAnimation> containerAnimation_;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
