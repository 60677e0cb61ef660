// The Presets tab.
#include "panels/presets/OVPresetsController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "controls/OVCategorySelectView.h"
#include "controls/OVControlSupport.h"
#include "engine/OVLayerCoordinator.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVOutlineHeaderView.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPanelSupport.h"
#include "panels/OVPanelViews.h"
#include "panels/presets/OVPresetCellView.h"
#include "panels/presets/OVPresetCreationPanel.h"
#include "services/OVExtensionBuild.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVTrace.h"

namespace ov {

namespace {

// The browser's arrow keys: the active preset is its selection, so the up and down arrows activate the preset
// before or after it (group rows are passed over), as a click on that row would.
class PresetArrowKeys : public QObject {
public:
    PresetArrowKeys(QObject* parent, std::function<void(int step)> move) : QObject(parent), move_(std::move(move)) {}

protected:
    // Returning true keeps the key from the list's own handling. The keypad modifier is let
    // through because macOS sets it on arrow keys; with any other modifier, such as Shift, the key
    // goes on to the list.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) || key->modifiers() & ~Qt::KeypadModifier)
            return QObject::eventFilter(watched, event);
        move_(key->key() == Qt::Key_Up ? -1 : 1);
        return true;
    }

private:
    std::function<void(int)> move_;
};

// Reuse identifiers keep header views and preset views apart, so viewForRow gets back a view of
// the kind it asks for.
constexpr const char* kGroupIdentifier = "OVGroupIdentifier";
constexpr const char* kPresetIdentifier = "OVPresetIdentifier";
constexpr int kSelectorHeight = 34;
constexpr int kButtonsHeight = 66;

// Reads the names of collapsed groups from the defaults. A missing list gives an empty vector,
// which leaves every default group open, and entries that are not strings are skipped.
std::vector<std::string> collapsedNames() {
    std::vector<std::string> names;
    if (auto array = OVUserDefaults::standardUserDefaults().arrayForKey(kOVCollapsedItemsNamesKey))
        for (const OVPlistValue& v : *array)
            if (v.isString()) names.push_back(v.stringValue());
    return names;
}

// Replaces the whole stored list, so a caller must pass all the names and not just the one that
// changed.
void storeCollapsedNames(const std::vector<std::string>& names) {
    OVPlistArray array;
    for (const std::string& n : names) array.push_back(OVPlistValue::string(n));
    auto& defaults = OVUserDefaults::standardUserDefaults();
    defaults.setObject(OVPlistValue::array(std::move(array)), kOVCollapsedItemsNamesKey);
    defaults.synchronize();
}

// The last local file of a drag.
std::string draggedPath(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    // Walks from the end: for a file, a second file and then a web link, the second file is
    // returned. An empty string means that the drag holds no local file.
    for (auto it = urls.rbegin(); it != urls.rend(); ++it)
        if (it->isLocalFile()) return it->toLocalFile().toStdString();
    return {};
}

// A rename callback of a row: the same name is kept, an empty one refused, another one renames the file or folder
// (the store appends " 2", " 3"... while it is taken) and the row shows the final name; failures are shown.
template <class Item>
OVCellRenameCallback renameCallback(const std::shared_ptr<Item>& item, QPointer<QWidget> panel) {
    // The callback stays in a view that the list may keep for reuse, so it holds the item weakly
    // and does not keep a removed preset or group alive.
    std::weak_ptr<Item> weak = item;
    return [weak, panel](QString& name, bool& accept) {
        auto it = weak.lock();
        // Refusal is the default, so each early return below leaves the old name in place.
        accept = false;
        if (!it || !panel) return;
        std::string wanted = OVStdString(name);
        if (wanted == it->name()) {
            accept = true;
            return;
        }
        OVError error;
        // An empty name stops before setName is called, so there is no error to show for it.
        if (wanted.empty() || !it->setName(&wanted, &error)) {
            if (!wanted.empty()) OVPanelShowError(panel, error);
            return;
        }
        // setName gets a pointer to `wanted` and can change it, for example from "Warm" to "Warm
        // 2", so the name is copied back for the row.
        name = OVQString(wanted);
        accept = true;
    };
}

}  // namespace

// Without a store the shared manager is used. The views are built first, then the observers are
// set, and the stored category is restored last; the closing call of categoryChanged fills the
// list and sets the buttons.
OVPresetsController::OVPresetsController(QWidget* parent, OVPresetManagerPtr store)
    : QWidget(parent), store_(store ? std::move(store) : OVPresetManager::sharedManager()) {
    setObjectName("OVPresetsController");
    auto* background = new OVPanelBackgroundView(this);
    background->setObjectName("ovPresetsBackground");
    categorySelectView_ = new OVCategorySelectView(this);
    // The position of a name is its category number: category() returns the selected index and
    // compares it with the OVPresetCategory constants, so the order here must match theirs.
    categorySelectView_->setNames({OVLocalized("Default"), OVLocalized("Favorites"), OVLocalized("Custom")});
    categorySelectView_->setSelectedFillColor(OVInterfaceColor(OVColorRole::PresetCategoryFillSelected));
    categorySelectView_->setNormalFillColor(OVInterfaceColor(OVColorRole::PresetCategoryFill));
    outlineView_ = new OVRowListView(this);
    outlineView_->setOutlineBehavior(true);
    // The filter object is a child of the controller, so it is deleted with it and the captured
    // `this` stays valid while the controller lives.
    outlineView_->installEventFilter(new PresetArrowKeys(this, [this](int step) {
        const OVPresetPtr active = OVLayerCoordinator::sharedCoordinator()->activePreset();
        const auto count = int64_t(rows_.size());
        // Without an active row the search starts just outside the list, at -1 for down and at
        // count for up, so the first step lands on the first or last row.
        int64_t row = step > 0 ? -1 : count;
        for (int64_t i = 0; i < count; ++i)
            if (active && rows_[size_t(i)].preset == active) row = i;
        // With the rows group, A, B, group, C and B active at 2, down tries 3, a group row, and
        // stops at C in 4.
        for (row += step; row >= 0 && row < count; row += step)
            if (rows_[size_t(row)].preset) break;
        // Past either end nothing changes; the selection does not wrap around.
        if (row < 0 || row >= count) return;
        outlineView_->scrollRowToVisible(row);
        shouldSelectRow(outlineView_, row);  // activates the row's preset, as a click does
    }));
    outlineView_->setObjectName("ovPresetsOutline");
    outlineView_->setDataSource(this);
    outlineView_->setDragAndDropEnabled(true);
    presetButtonsView_ = new QWidget(this);
    addButton_ = OVPanelTextButton(presetButtonsView_, OVLocalized("New Group"), "ovPresetsAdd");
    connect(addButton_, &QAbstractButton::clicked, this, [this] { createGroup(); });
    deleteButton_ = OVPanelTextButton(presetButtonsView_, OVLocalized("Delete"), "ovPresetsDelete");
    connect(deleteButton_, &QAbstractButton::clicked, this, [this] { deleteSelectedPreset(); });
    trashView_ = new OVTrashView(presetButtonsView_);
    trashView_->setDelegate(this);

    // An added preset reloads the whole list, while a change of the active preset or layer takes
    // the lighter path in activePresetChanged.
    observations_.observe(OVPresetManagerDidAddPresetNotification, nullptr, this, &OVPresetsController::reloadData);
    for (const char* name : {OVActivePresetDidChangeNotification, OVActiveLayerDidChangeNotification})
        observations_.observe(name, nullptr, this, &OVPresetsController::activePresetChanged);
    // Coming back to the program re-reads the folders, so files added or removed elsewhere show.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        // The store must be read before the rows are, since reloadData builds them from the groups
        // and presets the store holds.
        store_->reloadData();
        reloadData();
    });

    const int64_t stored = OVUserDefaults::standardUserDefaults().integerForKey(kOVCategoryIndexKey);
    // Clamped while still 64 bits wide, so a large stored number cannot wrap when cast to int. A
    // stored 7 selects 2 and a negative number selects 0.
    categorySelectView_->setSelectedSegmentIndex(int(std::clamp<int64_t>(stored, 0, 2)));
    categorySelectView_->setTarget(this, &OVPresetsController::categoryChanged);
    resize(int(kOVRightPanelWidth), 600);
    categoryChanged(categorySelectView_);
}

OVPresetsController::~OVPresetsController() {
    // The list is a child widget, destroyed by the QWidget destructor after this class's own part
    // is gone. Detaching here keeps it from calling a data source that no longer exists.
    if (outlineView_->dataSource() == this) outlineView_->setDataSource(nullptr);
}

int64_t OVPresetsController::category() const { return categorySelectView_->selectedSegmentIndex(); }

// Runs categoryChanged itself, so a change made from code reloads and is stored just as a click on
// the selector is.
void OVPresetsController::setCategory(int64_t category) {
    categorySelectView_->setSelectedSegmentIndex(int(category));
    categoryChanged(categorySelectView_);
}

void OVPresetsController::categoryChanged(OVCategorySelectView*) {
    reloadData();
    auto& defaults = OVUserDefaults::standardUserDefaults();
    // Written only when it differs, so restoring a valid category at start stores nothing, while a
    // stored 7 that was clamped to 2 is replaced by 2.
    if (defaults.integerForKey(kOVCategoryIndexKey) != category()) {
        defaults.setInteger(category(), kOVCategoryIndexKey);
        defaults.synchronize();
    }
    addButton_->setEnabled(category() == OVPresetCategoryCustom);
}

// Favorites have no groups and give an empty list here; rebuildRows lists their presets directly.
std::vector<OVPresetGroupPtr> OVPresetsController::groups() const {
    switch (category()) {
        case OVPresetCategoryDefault:
            return store_->defaultPresetGroups();
        case OVPresetCategoryCustom:
            return store_->customPresetGroups();
        default:
            return {};
    }
}

// Builds the flat list that the row methods index. A header row has a group and no preset, a
// preset row has both, and a row in Favorites has a preset and no group. Code elsewhere tells a
// header by its null preset.
void OVPresetsController::rebuildRows() {
    rows_.clear();
    const OVPresetPtr active = OVLayerCoordinator::sharedCoordinator()->activePreset();
    if (category() == OVPresetCategoryFavorites) {
        for (const OVPresetPtr& p : store_->favoritePresets()) {
            p->setExpanded(p == active);
            rows_.push_back({nullptr, p});
        }
        return;
    }
    for (const OVPresetGroupPtr& g : groups()) {
        rows_.push_back({g, nullptr});
        for (const OVPresetPtr& p : g->presets()) {
            // Set for presets in a closed group too, so their flags are already right when the
            // group is opened and heightOfRow reads them.
            p->setExpanded(p == active);
            if (g->expanded()) rows_.push_back({g, p});
        }
    }
}

// Order matters: the expanded flags decide which rows rebuildRows makes, the list then reloads
// from those rows, and the selection step needs the final rows to set heights and scroll.
void OVPresetsController::reloadData() {
    if (category() == OVPresetCategoryDefault) {
        const auto collapsed = collapsedNames();
        // A default group is open unless its name is in the stored list, so a group not seen
        // before starts open. Custom groups keep the flag they already have.
        for (const OVPresetGroupPtr& g : store_->defaultPresetGroups())
            g->setExpanded(std::find(collapsed.begin(), collapsed.end(), g->name()) == collapsed.end());
    }
    rebuildRows();
    outlineView_->reloadData();
    validateOutlineSelection();
    OVTrace("presets-reloaded");
}

void OVPresetsController::activePresetChanged() {
    // Another layer or preset opens another row: when the list of rows stays the same, only the rows that open
    // or close are made again; the others keep their views.
    const std::vector<Row> before = rows_;
    // `before` copies only the pointers. rebuildRows changes the flags on the same preset objects,
    // so the old values must be saved first.
    std::vector<bool> wasOpen(before.size());
    for (size_t i = 0; i < before.size(); ++i) wasOpen[i] = before[i].preset && before[i].preset->expanded();
    rebuildRows();
    // Compares by identity and in order; lists of different lengths are unequal too. A row built
    // for a new object, even one with the same name, therefore leads to a full reload.
    const bool sameRows =
        std::equal(before.begin(), before.end(), rows_.begin(), rows_.end(),
                   [](const Row& a, const Row& b) { return a.group == b.group && a.preset == b.preset; });
    if (!sameRows) {
        outlineView_->reloadData();
    } else {
        // When the active preset goes from A to B, just these two rows are made again, since their
        // open state is what changed.
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].preset && rows_[i].preset->expanded() != wasOpen[i]) outlineView_->reloadRows(int64_t(i));
        // The remaining views are kept, so their state is worked out again in place; header views
        // fail the cast and are passed over.
        outlineView_->enumerateViews([](int64_t, QWidget* view) {
            if (auto* cell = qobject_cast<OVPresetCellView*>(view)) cell->validateState();
        });
    }
    validateOutlineSelection();
    OVTrace("presets-reloaded");
}

int64_t OVPresetsController::rowOfPreset(const OVPresetPtr& preset) const {
    // Header rows hold a null preset, so without this check a null argument would match the first
    // header.
    if (!preset) return -1;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].preset == preset) return int64_t(i);
    return -1;
}

void OVPresetsController::validateOutlineSelection() {
    const OVPresetPtr active = OVLayerCoordinator::sharedCoordinator()->activePreset();
    const int64_t row = rowOfPreset(active);
    // Only the active preset's row is open and selected; a preset without a row (a collapsed group, another
    // category) leaves nothing selected.
    for (size_t i = 0; i < rows_.size(); ++i) {
        const OVPresetPtr& p = rows_[i].preset;
        if (!p) continue;
        const bool open = p == active;
        if (p->expanded() != open) p->setExpanded(open);
    }
    // heightOfRow depends on the expanded flags set above, so the list is told to measure all rows
    // again before it scrolls to the active one.
    outlineView_->noteHeightOfRowsChanged(0, int64_t(rows_.size()));
    if (row >= 0) outlineView_->scrollRowToVisible(row);
    // Deletion from the button needs an active, editable preset in the Custom category; the button
    // stays off in Favorites even for an editable preset.
    deleteButton_->setEnabled(active && store_->isItemEditable(active) && category() == OVPresetCategoryCustom);
}

// Gives null when the preset has no row at the moment, for example because its group is collapsed.
OVPresetCellView* OVPresetsController::cellForPreset(const OVPresetPtr& preset) {
    const int64_t row = rowOfPreset(preset);
    return row < 0 ? nullptr : qobject_cast<OVPresetCellView*>(outlineView_->viewAtRow(row, true));
}

void OVPresetsController::headerExpantionChanged(OVCellView* cell) {
    auto* header = qobject_cast<OVOutlineHeaderView*>(cell);
    auto group = header ? std::dynamic_pointer_cast<OVPresetGroup>(header->item()) : nullptr;
    if (!group) return;
    // The header has already changed its own state when it calls here, and the group follows it.
    // When both agree, no rows are inserted or removed.
    const bool expanded = header->expanded();
    if (group->expanded() != expanded) {
        int64_t row = -1;
        // Preset rows carry their group as well, so the null preset is what singles out the
        // header.
        for (size_t i = 0; i < rows_.size(); ++i)
            if (!rows_[i].preset && rows_[i].group == group) row = int64_t(i);
        group->setExpanded(expanded);
        // rows_ must be up to date before the list is told of the change, because the list reads
        // its row count, heights and views from this class.
        rebuildRows();
        const int64_t count = int64_t(group->presets().size());
        // For a header at row 3 with 4 presets, rows 4 to 7 are inserted or removed. An empty
        // group changes no rows.
        if (row >= 0 && count > 0) {
            if (expanded) outlineView_->insertRows(row + 1, count);
            else outlineView_->removeRows(row + 1, count);
        }
    }
    const OVPresetPtr active = OVLayerCoordinator::sharedCoordinator()->activePreset();
    const auto presets = group->presets();
    if (active && std::find(presets.begin(), presets.end(), active) != presets.end()) {
        // The group of the active preset: the collapsed list is left alone.
        return;
    }
    storeCollapsedNames(OVUpdatedCollapsedNames(collapsedNames(), group->name(), expanded));
}

void OVPresetsController::createGroup() {
    // The sheet returns at once and the name arrives later, when this controller may be gone, so
    // the callback holds it through a QPointer.
    QPointer<OVPresetsController> self(this);
    OVPresetCreationPanel::runPanelForWindow(OVPanelAlertParent(this), OVLocalized("Enter group name:"),
                                             [self](bool cancelled, QString name) {
                                                 if (cancelled || !self) return;
                                                 OVError error;
                                                 // The sheet is already hidden when the callback
                                                 // runs, so a failure is shown in a message of its
                                                 // own.
                                                 if (!self->store_->createGroupWithName(OVStdString(name), &error)) {
                                                     OVPanelShowError(self, error);
                                                     return;
                                                 }
                                                 self->reloadData();
                                             });
}

void OVPresetsController::deleteSelectedPreset() {
    if (OVPresetPtr active = OVLayerCoordinator::sharedCoordinator()->activePreset()) deletePreset(active);
}

void OVPresetsController::deletePreset(const OVPresetPtr& preset) {
    // The button, the context menu and the trash all lead here, so whether the preset may be
    // removed is checked once more for all of them.
    if (!preset || !store_->isItemEditable(preset)) return;
    const QString message = QStringLiteral("%1 '%2'?").arg(OVLocalized("Remove preset"), OVQString(preset->name()));
    if (!OVPanelAsk(this, message, QString(), OVLocalized("Yes"), OVLocalized("Cancel"))) return;
    auto coordinator = OVLayerCoordinator::sharedCoordinator();
    // Cleared before the removal, so the coordinator does not go on holding a removed preset as
    // the active one.
    if (coordinator->activePreset() == preset) coordinator->activatePreset(nullptr);
    store_->removePreset(preset);
    reloadData();
}

// The index counts the store's custom groups, not the rows of the list. An index out of range is
// ignored.
void OVPresetsController::deleteGroupAtIndex(int64_t index) {
    const auto custom = store_->customPresetGroups();
    if (index < 0 || index >= int64_t(custom.size())) return;
    // This shared pointer keeps the group alive through the question and the removal.
    const OVPresetGroupPtr group = custom[size_t(index)];
    const QString message = QStringLiteral("%1 '%2'?").arg(OVLocalized("Remove group"), OVQString(group->name()));
    if (!OVPanelAsk(this, message, QString(), OVLocalized("Yes"), OVLocalized("Cancel"))) return;
    OVError error;
    if (!store_->removeGroup(group, &error)) {
        OVPanelShowError(this, error);
        return;
    }
    reloadData();
}

QMenu* OVPresetsController::contextMenuForCell(OVCellView* cell) {
    if (!cell) return nullptr;
    // An item is either a preset or a group, so at most one of the two casts succeeds and the tags
    // are chosen from whichever is not null.
    auto preset = std::dynamic_pointer_cast<OVPreset>(cell->item());
    auto group = std::dynamic_pointer_cast<OVPresetGroup>(cell->item());
    auto tags = OVPresetMenuTags(*store_, group, preset);
    if (tags.empty()) return nullptr;
    auto* menu = new QMenu(this);
    // The menu deletes itself when it closes, so a caller that shows it must not delete it or keep
    // the pointer.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A reload can destroy the cell while the menu is open; the QPointer then turns null and the
    // command does nothing.
    QPointer<OVCellView> target(cell);
    for (OVPresetMenuTag tag : tags) {
        QAction* action = menu->addAction(OVQString(OVPresetMenuTitle(tag)));
        action->setData(int(tag));
        connect(action, &QAction::triggered, this, [this, tag, target] {
            if (target) runMenuCommand(tag, target);
        });
    }
    return menu;
}

void OVPresetsController::runMenuCommand(OVPresetMenuTag tag, OVCellView* cell) {
    auto preset = std::dynamic_pointer_cast<OVPreset>(cell->item());
    auto group = std::dynamic_pointer_cast<OVPresetGroup>(cell->item());
    if (!preset && !group) return;
    const std::string path = preset ? preset->path() : group->path();
    const std::string name = preset ? preset->name() : group->name();
    switch (tag) {
        case OVPresetMenuShowInFinder:
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(OVQString(path)).absolutePath()));
            break;
        case OVPresetMenuDelete:
            // Each delete method asks for confirmation itself, so no question is put here. A group
            // is looked up by its path to get the index that deleteGroupAtIndex expects.
            if (preset) deletePreset(preset);
            else if (auto at = OVUserGroupAtPath(*store_, path)) deleteGroupAtIndex(at->index);
            break;
        case OVPresetMenuRename:
            cell->rename();
            break;
        case OVPresetMenuExport: {
            if (OVIsExtensionBuild()) break;  // no preset export in the extension
            const QString to =
                QFileDialog::getSaveFileName(OVPanelAlertParent(this), OVLocalized("Export"), OVQString(name));
            // An empty path means that the save dialog was cancelled.
            if (to.isEmpty()) break;
            // Copy errors are shown: an export that silently did nothing would look like a success.
            std::error_code ec;
            // The recursive option lets a group's folder be copied with its contents, and files
            // already at the destination are replaced. With the error code argument, file errors
            // are returned rather than thrown.
            std::filesystem::copy(path, to.toStdString(),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing,
                                  ec);
            if (ec)
                OVPanelShowError(this, OVError("com.orvane.bexley", -1,
                                               OVStdString(OVLocalized("Could not export")) + ": " + ec.message()));
            break;
        }
        case OVPresetMenuUpdate: {
            if (!preset) break;
            const OVPresetParameters parameters = OVLayerCoordinator::sharedCoordinator()->preparePresetParameters();
            // A preset is not overwritten with nothing: without parameters to store, the update
            // ends before the question.
            if (parameters.empty()) {
                OVPanelShowError(this, OVError("com.orvane.bexley", -1,
                                               OVStdString(OVLocalized("No parameters are changed"))));
                break;
            }
            const QString question =
                OVLocalized("This action will overwrite \"%1\" preset settings. Continue?").arg(OVQString(name));
            if (!OVPanelAsk(this, question, QString(), OVLocalized("OK"), OVLocalized("Cancel"))) break;
            // A copy, not a reference, since setParameters replaces the preset's own values before
            // the save is tried.
            const std::optional<OVPresetParameters> old = preset->parameters();
            preset->setParameters(&parameters);
            if (preset->save()) {
                OVLayerCoordinator::sharedCoordinator()->activatePreset(preset);
            } else {
                // The save failed, so the old values go back and the preset in memory does not
                // keep settings that were not saved. Null stands for a preset that had no
                // parameters.
                preset->setParameters(old ? &*old : nullptr);
                OVPanelShowError(this,
                                 OVError("com.orvane.bexley", -1, OVStdString(OVLocalized("Could not save preset."))));
            }
            break;
        }
    }
}

int64_t OVPresetsController::numberOfRows(OVRowListView*) { return int64_t(rows_.size()); }

// The height follows the preset's expanded flag, so code that changes the flag must have the list
// measure the row again, as validateOutlineSelection does.
double OVPresetsController::heightOfRow(OVRowListView*, int64_t row) {
    if (row < 0 || row >= int64_t(rows_.size())) return 0;
    const Row& r = rows_[size_t(row)];
    if (!r.preset) return OVOutlineHeaderView::cellHeight();
    return r.preset->expanded() ? OVPresetCellView::expandedHeight() : OVPresetCellView::cellHeight();
}

QWidget* OVPresetsController::viewForRow(OVRowListView* list, int64_t row) {
    if (row < 0 || row >= int64_t(rows_.size())) return nullptr;
    const Row& r = rows_[size_t(row)];
    if (!r.preset) {
        auto* header = qobject_cast<OVOutlineHeaderView*>(list->dequeueReusableView(kGroupIdentifier));
        // Only a new view gets its identifier, target and action. What follows this block is set
        // on every call, because a reused view still shows the row it served before.
        if (!header) {
            header = new OVOutlineHeaderView;
            OVRowListView::setReuseIdentifier(header, kGroupIdentifier);
            header->setTarget(this);
            header->setLeftItemAction(OVCellView::action(&OVPresetsController::headerExpantionChanged));
            header->setShowsRightItem(false);
        }
        header->setResetButtonHidden(true);
        header->setExpanded(r.group->expanded());
        header->setTitle(OVQString(r.group->name()));
        header->setItem(r.group);
        // The callback is bound to one group, so a reused header needs a new one; the old one
        // would rename the group shown earlier.
        header->setRenameCallback(renameCallback(r.group, QPointer<QWidget>(this)));
        return header;
    }
    // Rows scrolled out of sight come back for the rows scrolled in: making a row with its slider costs a frame.
    auto* cell = qobject_cast<OVPresetCellView*>(list->dequeueReusableView(kPresetIdentifier));
    if (!cell) {
        cell = new OVPresetCellView;
        OVRowListView::setReuseIdentifier(cell, kPresetIdentifier);
        cell->setTarget(this);
        QPointer<OVPresetsController> self(this);
        // callback_ is read at the moment of the click, so it may be set or replaced after the
        // cells have been made.
        cell->setAdjustSwitchAction([self] {
            if (self && self->callback_) self->callback_();
        });
    }
    cell->setPreset(r.preset);
    cell->setRenameCallback(renameCallback(r.preset, QPointer<QWidget>(this)));
    return cell;
}

bool OVPresetsController::shouldSelectRow(OVRowListView* list, int64_t row) {
    // Header rows have no preset to activate, so they are passed over here.
    if (row < 0 || row >= int64_t(rows_.size()) || !rows_[size_t(row)].preset) return false;
    // The row shows itself active (frame and open height); the list keeps no selection of its own, so a click on
    // the active row reaches it again and clears the preset.
    if (auto* cell = qobject_cast<OVPresetCellView*>(list->viewAtRow(row, true))) cell->activate();
    return false;
}

// Null means that the row cannot be dragged. Only presets found among the user's own, by path,
// start a drag, and not while their name is being edited.
QMimeData* OVPresetsController::mimeDataForRow(OVRowListView* list, int64_t row) {
    if (row < 0 || row >= int64_t(rows_.size())) return nullptr;
    const OVPresetPtr& preset = rows_[size_t(row)].preset;
    if (!preset || !OVUserPresetAtPath(*store_, preset->path())) return nullptr;
    auto* cell = qobject_cast<OVCellView*>(list->viewAtRow(row));
    if (cell && cell->isEditing()) return nullptr;
    auto* data = new QMimeData;
    // draggedPath reads the path back from this URL, so a row dragged within the list and a file
    // dragged from elsewhere go through the same drop code.
    data->setUrls({QUrl::fromLocalFile(OVQString(preset->path()))});
    data->setData(kOVPresetRowDragType, QByteArray::fromStdString(preset->path()));
    return data;
}

// A header proposes its group, a preset row proposes the preset with its group, and a row outside
// the list gives an empty proposal.
OVPresetDropProposal OVPresetsController::proposalForRow(int64_t row) const {
    if (row < 0 || row >= int64_t(rows_.size())) return {};
    const Row& r = rows_[size_t(row)];
    if (!r.preset) return {r.group, nullptr, nullptr};
    return {nullptr, r.preset, r.group};
}

bool OVPresetsController::validateDrop(OVRowListView* list, const QMimeData* data, bool fromThisList,
                                       OVRowDropTarget* target) {
    // A drop between rows stands for the row below it (onto rows only).
    const int64_t row = target->above && target->row >= int64_t(rows_.size()) ? -1 : target->row;
    // Runs while the drag is still moving, so a file that cannot be read just refuses the drop;
    // the reason is shown only in acceptDrop.
    const OVPresetDropVerdict verdict =
        OVValidatePresetDrop(*store_, draggedPath(data), fromThisList, proposalForRow(row), [](const std::string& p) {
            auto read = OVReadPresetForImport(p);
            return read ? read.value() : nullptr;
        });
    if (!verdict.accepted || !verdict.target) return false;
    // Whichever row of a group the pointer is on, the target becomes the group's header, and
    // acceptDrop then receives that row.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (!rows_[i].preset && rows_[i].group == verdict.target) {
            *target = OVRowDropTarget{int64_t(i), false};
            // The highlight covers the header and its visible presets: an open group at row 5 with
            // 3 presets lights 4 rows, 5 to 8, and a closed one just its header.
            list->setDropHighlightRows(
                int64_t(i), 1 + (verdict.target->expanded() ? int64_t(verdict.target->presets().size()) : 0));
            return true;
        }
    return false;
}

bool OVPresetsController::acceptDrop(OVRowListView*, const QMimeData* data, bool fromThisList,
                                     const OVRowDropTarget& target) {
    const std::string path = draggedPath(data);
    std::string message;
    // Keeps the reason a file could not be read, so that a refused drop can show it. A refusal for
    // another cause leaves the message empty and shows nothing.
    auto read = [&message](const std::string& p) -> OVPresetPtr {
        auto r = OVReadPresetForImport(p);
        if (!r) message = r.error().localizedDescription;
        return r ? r.value() : nullptr;
    };
    // The verdict reached during the drag is not stored, so the drop is checked again before
    // anything is moved or created.
    const OVPresetDropVerdict verdict =
        OVValidatePresetDrop(*store_, path, fromThisList, proposalForRow(target.row), read);
    if (!verdict.accepted || !verdict.target) {
        if (!message.empty()) OVPanelShowError(this, OVError("com.orvane.bexley", -1, message));
        return false;
    }
    OVError error;
    // A source means that the preset already belongs to the store and is moved; dropping it on its
    // own group changes nothing.
    if (verdict.source) {
        if (verdict.source->group == verdict.target) return false;
        if (!store_->movePreset(verdict.source->preset, verdict.source->group, verdict.target, &error)) {
            OVPanelShowError(this, error);
            return false;
        }
    } else if (verdict.imported) {
        // A file from elsewhere becomes a copy in the group; the original is never touched.
        const auto& parameters = verdict.imported->parameters();
        if (!parameters || !verdict.target->createPresetWithName(verdict.imported->name(), &*parameters, &error)) {
            OVPanelShowError(this,
                             OVError("com.orvane.bexley", -1, OVStdString(OVLocalized("Unable to create preset."))));
            return false;
        }
    } else {
        return false;
    }
    // Opened before the reload, because rebuildRows leaves out the presets of a closed group and
    // the dropped one would not show.
    verdict.target->setExpanded(true);
    reloadData();
    return true;
}

void OVPresetsController::contextMenuForRow(OVRowListView* list, int64_t row, const QPoint& globalPosition) {
    auto* cell = qobject_cast<OVCellView*>(list->viewAtRow(row));
    // contextMenuForCell accepts a null cell, so a row without a view simply shows no menu. popup
    // returns at once and the command runs later.
    if (QMenu* menu = contextMenuForCell(cell)) menu->popup(globalPosition);
}

bool OVPresetsController::trashViewShouldTrashInfo(OVTrashView*, const QMimeData* info) {
    const std::string path = draggedPath(info);
    return OVCanTrashPresetPath(*store_, path, true) || OVUserGroupAtPath(*store_, path).has_value();
}

// A preset is looked up first, then a group. Both delete methods ask before removing, and the drop
// counts as handled whatever the answer is.
bool OVPresetsController::trashViewPerformDragOperation(OVTrashView*, const QMimeData* info) {
    const std::string path = draggedPath(info);
    if (auto at = OVUserPresetAtPath(*store_, path)) deletePreset(at->preset);
    else if (auto g = OVUserGroupAtPath(*store_, path)) deleteGroupAtIndex(g->index);
    return true;
}

void OVPresetsController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    // The background is not kept in a member, so it is found by the object name set in the
    // constructor; the two names must stay the same.
    if (auto* background = findChild<QWidget*>("ovPresetsBackground", Qt::FindDirectChildrenOnly))
        background->setGeometry(rect());
    categorySelectView_->setGeometry(10, 6, w - 20, kSelectorHeight - 10);
    // The list takes what the selector and the buttons leave: at a height of 600 it starts at 34
    // and is 500 high. In a very low panel the height stops at 0 instead of turning negative.
    outlineView_->setGeometry(0, kSelectorHeight, w, std::max(0, h - kSelectorHeight - kButtonsHeight));
    presetButtonsView_->setGeometry(0, h - kButtonsHeight, w, kButtonsHeight);
    // The buttons and the trash are children of presetButtonsView_, so these positions count from
    // its corner and not from the panel's.
    addButton_->setGeometry(10, 6, 100, 24);
    deleteButton_->setGeometry(116, 6, 70, 24);
    trashView_->setGeometry(10, 34, std::max(0, w - 20), 28);
}

}  // namespace ov
