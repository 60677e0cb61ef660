// OVPresetsController: the Presets tab of the right-hand panel. A category selector (Default, Favorites, Custom)
// over an outline of preset groups and their presets (the favourites alone in Favorites). Clicking a preset applies
// it to the active layer (clicking the active one clears it); the active preset's row opens to show its amount.
// User groups and presets can be created, renamed, deleted (also onto the trash), exported, revealed, updated with
// the current settings, moved between groups, and preset files from elsewhere are imported as copies by dropping.
#pragma once
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "controls/OVOutlineView.h"
#include "controls/OVRowListView.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"
#include "panels/presets/OVPresetsModel.h"

class QAbstractButton;
class QMenu;

namespace ov {

class OVCategorySelectView;
class OVCellView;
class OVPresetCellView;

inline constexpr const char* kOVCategoryIndexKey = "OVCategoryIndexKey";
inline constexpr const char* kOVCollapsedItemsNamesKey = "OVCollapsedItemsNames";

class OVPresetsController : public QWidget, public OVRowListDataSource, public OVTrashViewDelegate {
    Q_OBJECT
public:
    // `store`: the preset store (the shared one when empty).
    explicit OVPresetsController(QWidget* parent = nullptr, OVPresetManagerPtr store = nullptr);
    ~OVPresetsController() override;

    // Asked to show the Adjust tab (a preset row's adjust button).
    void setCallback(std::function<void()> callback) { callback_ = std::move(callback); }
    const OVPresetManagerPtr& store() const { return store_; }

    int64_t category() const;
    void setCategory(int64_t category);
    // Rebuilds the rows of the selected category and shows the active preset.
    void reloadData();
    void validateOutlineSelection();
    // The active layer or its preset changed: the rows that open or close are made again.
    void activePresetChanged();

    void headerExpantionChanged(OVCellView* header);
    void createGroup();
    void deleteSelectedPreset();
    void deletePreset(const OVPresetPtr& preset);
    void deleteGroupAtIndex(int64_t index);
    void runMenuCommand(OVPresetMenuTag tag, OVCellView* cell);
    QMenu* contextMenuForCell(OVCellView* cell);

    // The rows: a group header (preset empty) or a preset (with the group it is listed under, if any).
    struct Row {
        OVPresetGroupPtr group;
        OVPresetPtr preset;
    };
    const std::vector<Row>& rows() const { return rows_; }
    int64_t rowOfPreset(const OVPresetPtr& preset) const;
    OVRowListView* outlineView() const { return outlineView_; }
    OVCategorySelectView* categorySelectView() const { return categorySelectView_; }
    OVTrashView* trashView() const { return trashView_; }
    QAbstractButton* addButton() const { return addButton_; }
    QAbstractButton* deleteButton() const { return deleteButton_; }
    OVPresetCellView* cellForPreset(const OVPresetPtr& preset);

    // OVRowListDataSource
    int64_t numberOfRows(OVRowListView* list) override;
    double heightOfRow(OVRowListView* list, int64_t row) override;
    QWidget* viewForRow(OVRowListView* list, int64_t row) override;
    bool shouldSelectRow(OVRowListView* list, int64_t row) override;
    void setViewSelected(OVRowListView* list, QWidget* view, bool selected) override {}
    QMimeData* mimeDataForRow(OVRowListView* list, int64_t row) override;
    bool validateDrop(OVRowListView* list, const QMimeData* data, bool fromThisList, OVRowDropTarget* target) override;
    bool acceptDrop(OVRowListView* list, const QMimeData* data, bool fromThisList,
                    const OVRowDropTarget& target) override;
    void contextMenuForRow(OVRowListView* list, int64_t row, const QPoint& globalPosition) override;

    // OVTrashViewDelegate
    bool trashViewShouldTrashInfo(OVTrashView* trashView, const QMimeData* info) override;
    bool trashViewPerformDragOperation(OVTrashView* trashView, const QMimeData* info) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void categoryChanged(OVCategorySelectView* selector);
    void rebuildRows();
    std::vector<OVPresetGroupPtr> groups() const;
    OVPresetDropProposal proposalForRow(int64_t row) const;

    OVPresetManagerPtr store_;
    std::vector<Row> rows_;
    std::function<void()> callback_;
    OVCategorySelectView* categorySelectView_ = nullptr;
    OVRowListView* outlineView_ = nullptr;
    QWidget* presetButtonsView_ = nullptr;
    QAbstractButton* addButton_ = nullptr;
    QAbstractButton* deleteButton_ = nullptr;
    OVTrashView* trashView_ = nullptr;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
