// The layers panel.
#include "panels/layers/OVLayersViewController.h"

#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QTransform>
#include <algorithm>

#include "controls/OVControlSupport.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVMask.h"
#include "foundation/OVUndoManager.h"
#include "panels/OVPanelHost.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPanelSupport.h"
#include "panels/layers/OVLayerTableCellView.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVTrace.h"

namespace ov {

namespace {

// Shows one controller's layers as rows under a collapsible header and turns clicks, drags and
// menu choices into calls on that controller, the shared layer coordinator or a layer's mask.
// Methods fetch the layer list anew, so no copy of it can go stale between calls. A change in the
// layer count arrives as a notification that lays out, reloads and selects, while a drag shifts a
// single table row directly. The active layer lives in the coordinator; the expanded and enabled
// flags kept here decide which controls work.
constexpr int kHeaderHeight = 28;
constexpr int kSeparatorHeight = 2;
// The same 6 that OVLayersRequiredHeight adds for an open panel. The two must change together, or
// the table no longer fits the height the panel asks for.
constexpr int kContainerBottomGap = 6;
constexpr const char* kRowIdentifier = "identifier";

QToolButton* imageButton(QWidget* parent, const char* image, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(QIcon(OVImageNamed(image)));
    b->setIconSize(QSize(18, 18));
    // A click leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The header's strip and the thin line under it.
class OVLayersHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(rect(), OVImageNamed("header"));
    }
};

class OVLayersLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), OVInterfaceColor(OVColorRole::HairlineDark));
        // At the separator's height of 2 this fills the one pixel left under the hairline.
        p.fillRect(QRect(0, 1, width(), height() - 1), OVInterfaceColor(OVColorRole::LayersHeaderBackground));
    }
};

}  // namespace

OVLayersViewController::OVLayersViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("OVLayersViewController");
    headerView_ = new OVLayersHeader(this);
    disclosureView_ = imageButton(headerView_, "arrow_group", "ovLayersDisclosure");
    disclosureView_->setIconSize(QSize(12, 12));
    connect(disclosureView_, &QAbstractButton::clicked, this, [this] { toggleExpand(); });
    titleLabel_ = new QLabel(OVLocalized("Layers"), headerView_);
    titleLabel_->setFont(OVInterfaceFont(13, QFont::DemiBold));
    QPalette pal = titleLabel_->palette();
    pal.setColor(QPalette::WindowText, OVInterfaceColor(OVColorRole::PanelTitleText));
    titleLabel_->setPalette(pal);
    addLayerButton_ = imageButton(headerView_, "layer_add", "ovAddLayer");
    addLayerButton_->setToolTip(OVLocalized("Add Layer"));
    removeLayerButton_ = imageButton(headerView_, "layer_remove", "ovRemoveLayer");
    removeLayerButton_->setToolTip(OVLocalized("Remove Layer"));
    connect(addLayerButton_, &QAbstractButton::clicked, this, [this] { addLayer(); });
    connect(removeLayerButton_, &QAbstractButton::clicked, this, [this] { removeLayer(); });
    separatorView_ = new OVLayersLine(this);

    tableViewContainer_ = new QWidget(this);
    tableView_ = new OVTableView(tableViewContainer_);
    tableView_->setObjectName("ovLayersTable");
    // All rows show unless the screen is too short for them; then the table scrolls.
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setDragAndDropEnabled(true);
    tableView_->setDataSource(this);

    // Loading: controls on, the disclosure flipped once from its initial (collapsed) state.
    controlsEnabled_ = true;
    // Comes after the widgets are made because it uses the disclosure, both buttons and the table.
    // The panel is not visible yet, so even the animated layout sets its geometry at once, and
    // there is no height callback to call.
    toggleExpand();
    fixZPositions();
}

OVLayersViewController::~OVLayersViewController() {
    // The table is a child widget, destroyed by the QWidget base destructor when this class's own
    // members are already gone. It must have no data source to call by then.
    tableView_->setDataSource(nullptr);
    // This reaches the undo manager of the current controller. Steps recorded under a controller
    // shown earlier may remain, so the undo closures hold a QPointer to the panel and can work
    // without it.
    if (OVUndoManager* undo = OVPanelUndoManager(layerController_)) undo->removeAllActionsWithTarget(this);
}

std::vector<std::shared_ptr<OVLayer>> OVLayersViewController::layers() const {
    return layerController_ ? layerController_->layers() : std::vector<std::shared_ptr<OVLayer>>{};
}

int64_t OVLayersViewController::layerCount() const { return int64_t(layers().size()); }

void OVLayersViewController::setLayerController(const std::shared_ptr<OVLayerController>& controller) {
    if (controller == layerController_) return;
    // Dropped before the switch, so that count changes of the former controller no longer reach
    // this panel.
    observations_.clear();
    layerController_ = controller;
    if (layerController_)
        observations_.observe(OVLayerControllerLayerCountDidChangeNotification, layerController_.get(), this,
                              &OVLayersViewController::layerCountDidChange);
    // Called before the layout, which reads height(): if the callback resizes the panel, the frame
    // below is computed from the new size. layerCountDidChange keeps the same order.
    if (heightChangeCallback_) heightChangeCallback_(false);
    layoutTableViewAnimated(false);
    tableView_->reloadData();
    const auto list = layers();
    // Index 0 is the bottom layer, so a newly shown document starts with its last row's layer
    // active.
    if (!list.empty()) selectLayer(list.front());
    // Still needed when the list is empty: then no layer is selected, and the buttons would keep
    // the state they had for the previous controller.
    validateControls();
}

void OVLayersViewController::setControlsEnabled(bool enabled) {
    if (enabled == controlsEnabled_) return;
    controlsEnabled_ = enabled;
    validateControls();
}

double OVLayersViewController::tableContainerHeight() const {
    return OVLayersTableContainerHeight(kOVLayerRowHeight, layerCount());
}

double OVLayersViewController::requiredHeight() const {
    return OVLayersRequiredHeight(expanded_, tableContainerHeight(), kHeaderHeight, kSeparatorHeight);
}

double OVLayersViewController::minimumHeight() const {
    // With no layers the container is only 2 high, and the minimum stays at that. With one or more
    // it is a single row plus the same 2.
    const double row = std::min(tableContainerHeight(), kOVLayerRowHeight + 2);
    return OVLayersRequiredHeight(expanded_, row, kHeaderHeight, kSeparatorHeight);
}

void OVLayersViewController::addLayer() {
    // The button's state doubles as the guard, so a direct call is refused whenever a click would
    // be.
    if (!layerController_ || !addLayerButton_->isEnabled()) return;
    OVTrace("layers-add");
    layerController_->addLayerAboveLayer(OVLayerCoordinator::sharedCoordinator()->activeLayer());
}

void OVLayersViewController::removeLayer() {
    auto active = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    if (!layerController_ || !active || !removeLayerButton_->isEnabled()) return;
    layerController_->removeLayer(active);
}

void OVLayersViewController::toggleExpand() {
    expanded_ = !expanded_;
    // Loaded afresh on each toggle, so the rotation starts from the unrotated arrow and does not
    // add up.
    QPixmap arrow = OVImageNamed("arrow_group");
    if (expanded_) arrow = arrow.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
    disclosureView_->setIcon(QIcon(arrow));
    validateControls();
    layoutTableViewAnimated(true);
    // Called once the animation is under way. A resize made by the callback then finds it in
    // resizeEvent and refits the table without replacing the animation.
    if (heightChangeCallback_) heightChangeCallback_(true);
}

void OVLayersViewController::layoutTableViewAnimated(bool animated) {
    const int h = int(std::lround(tableContainerHeight()));
    const int y = expanded_ ? height() - kContainerBottomGap - h : height();
    // The container hangs from the panel's bottom edge but never rises over the header. When a
    // panel still 30 high opens with a container of 122, 30 - 6 - 122 gives -98, so y becomes 30.
    // Collapsed, it starts at the bottom edge, outside the visible area.
    const QRect frame(0, std::max(y, kHeaderHeight + kSeparatorHeight), width(), h);
    // A running animation would go on writing its own geometry over the new frame.
    if (containerAnimation_) containerAnimation_->stop();
    if (animated && isVisible()) {
        auto* animation = new QPropertyAnimation(tableViewContainer_, "geometry", this);
        animation->setDuration(200);
        animation->setStartValue(tableViewContainer_->geometry());
        animation->setEndValue(frame);
        containerAnimation_ = animation;
        // The animation deletes itself when it ends, which also clears the QPointer that
        // resizeEvent tests.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        tableViewContainer_->setGeometry(frame);
    }
    fitTableView();
}

void OVLayersViewController::fitTableView() {
    const int h = int(std::lround(tableContainerHeight()));
    const int room = height() - kHeaderHeight - kSeparatorHeight - kContainerBottomGap;
    // The inner min keeps the lower bound from exceeding h, as std::clamp requires, even with no
    // layers and h at 2. With rows of 40 and h at 122, a room of 80 gives a table of 80 that
    // scrolls, and a room of 10 gives 40. Collapsed, the table keeps its full height.
    tableView_->setGeometry(0, 0, width(), expanded_ ? std::clamp(room, std::min(h, int(kOVLayerRowHeight)), h) : h);
}

void OVLayersViewController::layoutHeader() {
    headerView_->setGeometry(0, 0, width(), kHeaderHeight);
    disclosureView_->setGeometry(6, (kHeaderHeight - 16) / 2, 16, 16);
    // 64 is held back on the right: the two buttons take the last 56 and 8 stay free before them.
    // The max keeps the width from going negative in a very narrow panel.
    titleLabel_->setGeometry(26, 0, std::max(0, width() - 26 - 64), kHeaderHeight);
    removeLayerButton_->setGeometry(width() - 30, (kHeaderHeight - 24) / 2, 24, 24);
    addLayerButton_->setGeometry(width() - 56, (kHeaderHeight - 24) / 2, 24, 24);
    separatorView_->setGeometry(0, kHeaderHeight, width(), kSeparatorHeight);
}

void OVLayersViewController::resizeEvent(QResizeEvent*) {
    layoutHeader();
    // While an animation runs it owns the container's geometry, so a resize refits the table
    // inside and leaves the container alone.
    if (!containerAnimation_) layoutTableViewAnimated(false);
    else fitTableView();
}

// Qt stacks later children on top. The table container is made after the header and the separator,
// so without this it would cover them wherever they overlap.
void OVLayersViewController::fixZPositions() {
    headerView_->raise();
    separatorView_->raise();
}

void OVLayersViewController::selectLayer(const std::shared_ptr<OVLayer>& layer) {
    const auto list = layers();
    auto it = std::find(list.begin(), list.end(), layer);
    // Null, or a layer that is not in this controller's list, changes neither the selection nor
    // the active layer.
    if (!layer || it == list.end()) return;
    const int64_t count = int64_t(list.size());
    // A lone layer is made active without a highlighted row, in line with shouldSelectRow, which
    // refuses selection below two layers.
    if (count == 1) tableView_->deselectAll();
    else tableView_->selectRow(OVRowForLayerIndex(int64_t(it - list.begin()), count));
    OVLayerCoordinator::sharedCoordinator()->activateLayer(layer);
    validateControls();
}

void OVLayersViewController::validateControls() {
    const auto list = layers();
    const auto active = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    auto it = std::find(list.begin(), list.end(), active);
    // -1 means that the active layer is missing or belongs to another controller. Removal needs an
    // index above 0, so it is then off, as it is for the bottom layer.
    const int64_t activeIndex = it == list.end() ? -1 : int64_t(it - list.begin());
    addLayerButton_->setEnabled(OVCanAddLayer(expanded_, int64_t(list.size()), controlsEnabled_));
    removeLayerButton_->setEnabled(OVCanRemoveLayer(expanded_, activeIndex, controlsEnabled_));
    tableView_->setEnabled(controlsEnabled_);
    // This updates the row views that exist now; a view made or reused later takes the flag in
    // viewForRow.
    tableView_->enumerateViews([this](int64_t, QWidget* view) {
        if (auto* row = qobject_cast<OVLayerTableRowView*>(view)) row->cell()->setCellEnabled(controlsEnabled_);
    });
}

void OVLayersViewController::layerCountDidChange(const OVNotification& notification) {
    if (heightChangeCallback_) heightChangeCallback_(false);
    layoutTableViewAnimated(false);
    tableView_->reloadData();
    double index = -1;
    const auto list = layers();
    // The index arrives as a double and is checked against the list before it is converted. An
    // index of 3 with three layers left is out of range, so the selection stays as it is and just
    // the controls are refreshed.
    if (OVUserInfoNumber(notification.userInfo, OVChangedIndexKey, &index) && index >= 0 && index < double(list.size()))
        selectLayer(list[size_t(index)]);
    else validateControls();
    fixZPositions();
    OVTrace("layers-count-changed");
}

void OVLayersViewController::moveLayerFromIndex(int64_t from, int64_t to) {
    const auto list = layers();
    const int64_t count = int64_t(list.size());
    const OVLayerMove move{from, to};
    if (!layerController_ || !OVLayerMoveIsValid(move, count)) return;
    if (OVUndoManager* undo = OVPanelUndoManager(layerController_)) {
        // With four layers {3, 0} records {1, 3}. Undoing calls this method again, which records
        // {3, 0} in turn, and that becomes the redo.
        const OVLayerMove back = OVInverseLayerMove(move);
        QPointer<OVLayersViewController> self(this);
        // Held weakly, so that a recorded step does not keep a closed document's controller alive.
        std::weak_ptr<OVLayerController> weakController = layerController_;
        undo->registerUndo(this, [self, weakController, back] {
            // The indices mean something only in the controller they were recorded for, hence the
            // comparison. If both sides are null, the call ends at its own controller check.
            if (self && self->layerController_ == weakController.lock())
                return self->moveLayerFromIndex(back.from, back.to);
            // The panel shows another document or is gone: move in the engine, recording the redo there.
            auto controller = weakController.lock();
            if (!controller) return;
            const auto layers = controller->layers();
            // Checked again against the present list, because nothing here ensures that the layer
            // count is still the one from the time of recording.
            if (!OVLayerMoveIsValid(back, int64_t(layers.size()))) return;
            if (OVUndoManager* u = controller->undoManager().get()) {
                const OVLayerMove again = OVInverseLayerMove(back);
                // Registered without a target, since the panel may no longer exist; removing the
                // panel's own actions by target does not touch this step.
                u->registerUndo(nullptr, [weakController, again] {
                    if (auto c = weakController.lock(); c && OVLayerMoveIsValid(again, int64_t(c->layers().size())))
                        c->moveLayer(c->layers()[size_t(again.from)], again.to);
                });
            }
            controller->moveLayer(layers[size_t(back.from)], back.to);
        });
    }
    layerController_->moveLayer(list[size_t(from)], to);
    // A move neither adds nor removes a layer, so the count taken before it still converts indices
    // to rows correctly.
    const OVRowMove rows = OVRowMoveForLayerMove(move, count);
    tableView_->moveRow(rows.from, rows.to);
    OVTrace("layers-moved");
}

void OVLayersViewController::setLayerName(const std::shared_ptr<OVLayer>& layer, const std::string& name) {
    // An empty name is ignored, so the layer keeps the one it has.
    if (!layer || name.empty()) return;
    const std::string old = layer->name();
    if (old == name) return;
    if (OVUndoManager* undo = OVPanelUndoManager(layerController_)) {
        QPointer<OVLayersViewController> self(this);
        std::weak_ptr<OVLayer> weak = layer;
        undo->registerUndo(this, [self, weak, old] {
            auto l = weak.lock();
            if (!l) return;
            // Going through the panel records the opposite rename for redo and refreshes the row.
            // If the panel is gone, the name is set on the layer directly.
            if (self) return self->setLayerName(l, old);
            l->setName(old);
        });
    }
    layer->setName(name);
    // A layer without a row view at the moment has no cell to refresh.
    if (OVLayerTableCellView* cell = cellForLayer(layer)) cell->refreshName();
}

OVLayerTableCellView* OVLayersViewController::cellForLayer(const std::shared_ptr<OVLayer>& layer) const {
    OVLayerTableCellView* found = nullptr;
    tableView_->enumerateViews([&](int64_t, QWidget* view) {
        if (auto* row = qobject_cast<OVLayerTableRowView*>(view); row && row->cell()->cellLayer() == layer)
            found = row->cell();
    });
    return found;
}

// --- Row menu --------------------------------------------------------------------------------------------------

bool OVLayersViewController::validateMenuCommand(OVLayerMenuCommand command) const {
    OVPanelHost* host = OVPanelHost::shared();
    // Without a panel host there is nothing to forbid mask editing, so it counts as allowed.
    const bool canEditMask = !host || host->canEditMask();
    auto coordinator = OVLayerCoordinator::sharedCoordinator();
    switch (command) {
        case OVLayerMenuCommand::PasteSettings:
            return coordinator->canPasteParameters();
        case OVLayerMenuCommand::CopyMask:
        case OVLayerMenuCommand::FillMask:
        case OVLayerMenuCommand::InvertMask:
        case OVLayerMenuCommand::ClearMask:
            return canEditMask;
        case OVLayerMenuCommand::PasteMask:
            return canEditMask && coordinator->canPasteMask();
        case OVLayerMenuCommand::CopySettings:
            return true;
    }
    return true;
}

void OVLayersViewController::runMenuCommand(OVLayerMenuCommand command, const std::shared_ptr<OVLayer>& layer) {
    // Checked again on running, because the menu's items were enabled when it was built and the
    // state may have changed while it was open.
    if (!layer || !validateMenuCommand(command)) return;
    auto coordinator = OVLayerCoordinator::sharedCoordinator();
    switch (command) {
        case OVLayerMenuCommand::CopyMask:
            coordinator->copyLayerMaskFromLayer(layer);
            break;
        case OVLayerMenuCommand::PasteMask:
            coordinator->pasteLayerMaskIntoLayer(layer);
            break;
        case OVLayerMenuCommand::CopySettings:
            coordinator->copyLayerParametersFromLayer(layer);
            break;
        case OVLayerMenuCommand::PasteSettings:
            coordinator->pasteLayerParametersIntoLayer(layer);
            break;
        case OVLayerMenuCommand::InvertMask:
            // A layer without a mask makes this command do nothing, as with the two below.
            if (auto m = layer->mask()) m->invert();
            break;
        case OVLayerMenuCommand::ClearMask:
            if (auto m = layer->mask()) m->clear();
            break;
        case OVLayerMenuCommand::FillMask:
            if (auto m = layer->mask()) m->fillMask();
            break;
    }
}

// The menu belongs to the panel and lives as long as it does unless the caller disposes of it
// sooner, as contextMenuForRow does by having it deleted on closing.
QMenu* OVLayersViewController::menuForLayer(const std::shared_ptr<OVLayer>& layer) {
    auto* menu = new QMenu(this);
    menu->setObjectName("ovLayerMenu");
    // An open menu does not keep a removed layer alive; choosing an item for a layer that is gone
    // does nothing.
    std::weak_ptr<OVLayer> weak = layer;
    const auto add = [&](const char* title, OVLayerMenuCommand command) {
        QAction* action = menu->addAction(OVLocalized(title));
        action->setData(int(command));
        action->setEnabled(validateMenuCommand(command));
        QPointer<OVLayersViewController> self(this);
        connect(action, &QAction::triggered, this, [self, weak, command] {
            if (auto l = weak.lock(); self && l) self->runMenuCommand(command, l);
        });
    };
    add("Copy Mask", OVLayerMenuCommand::CopyMask);
    add("Paste Mask", OVLayerMenuCommand::PasteMask);
    menu->addSeparator();
    add("Copy Settings", OVLayerMenuCommand::CopySettings);
    add("Paste Settings", OVLayerMenuCommand::PasteSettings);
    menu->addSeparator();
    add("Invert Mask", OVLayerMenuCommand::InvertMask);
    add("Clear Mask", OVLayerMenuCommand::ClearMask);
    add("Fill Mask", OVLayerMenuCommand::FillMask);
    return menu;
}

// --- Rows ------------------------------------------------------------------------------------------------------

int64_t OVLayersViewController::numberOfRows(OVRowListView*) { return layerCount(); }

double OVLayersViewController::heightOfRow(OVRowListView*, int64_t) { return kOVLayerRowHeight; }

QWidget* OVLayersViewController::viewForRow(OVRowListView* list, int64_t row) {
    const auto all = layers();
    const int64_t count = int64_t(all.size());
    // The cast relies on this identifier being given to no other kind of view in this list.
    auto* view = static_cast<OVLayerTableRowView*>(list->dequeueReusableView(kRowIdentifier));
    if (!view) {
        view = new OVLayerTableRowView;
        OVRowListView::setReuseIdentifier(view, kRowIdentifier);
        QPointer<OVLayersViewController> self(this);
        // Set once for the life of the view. The handler is passed the layer at each call, so it
        // stays right when the view is reused for another row.
        view->cell()->setRenameHandler([self](const std::shared_ptr<OVLayer>& layer, const std::string& name) {
            if (self) self->setLayerName(layer, name);
        });
    }
    OVLayerTableCellView* cell = view->cell();
    // A reused view still carries its former row's values, so each of these is set again every
    // time.
    cell->setLayerController(layerController_);
    cell->setCellLayer(all[size_t(OVLayerIndexForRow(row, count))]);
    // The last row is the bottom layer, which is treated apart here as in dragging and removal.
    cell->setCanDisableLayer(row != count - 1);
    cell->setCellEnabled(controlsEnabled_);
    view->setDrawsSeparator(row != count - 1);
    return view;
}

bool OVLayersViewController::shouldSelectRow(OVRowListView*, int64_t) { return layerCount() >= 2; }

void OVLayersViewController::selectionDidChange(OVRowListView* list) {
    const auto all = layers();
    const int64_t row = list->selectedRow();
    // A cleared selection reports a negative row and leaves the active layer as it is.
    if (row < 0 || row >= int64_t(all.size())) return;
    selectLayer(all[size_t(OVLayerIndexForRow(row, int64_t(all.size())))]);
}

void OVLayersViewController::setViewSelected(OVRowListView*, QWidget* view, bool selected) {
    if (auto* row = qobject_cast<OVLayerTableRowView*>(view)) row->setSelected(selected);
}

QMimeData* OVLayersViewController::mimeDataForRow(OVRowListView*, int64_t row) {
    const int64_t count = layerCount();
    // With two layers the top row is the only one that may move, and both gaps open to it touch
    // that row. No drop could change the order, so no drag data is made.
    if (!OVCanDragLayerRow(row, count)) return nullptr;
    auto* data = new QMimeData;
    data->setText(OVQString(OVLayerDragString(OVLayerIndexForRow(row, count))));
    return data;
}

bool OVLayersViewController::validateDrop(OVRowListView*, const QMimeData* data, bool fromThisList,
                                          OVRowDropTarget* target) {
    if (!data || !target) return false;
    return OVValidateLayerDrop(fromThisList, OVStdString(data->text()), target->row, target->above, layerCount())
        .has_value();
}

bool OVLayersViewController::acceptDrop(OVRowListView*, const QMimeData* data, bool fromThisList,
                                        const OVRowDropTarget& target) {
    const int64_t count = layerCount();
    // Validated again at the drop itself, since the index comes from the drag text and is used to
    // address the list.
    const auto i = OVValidateLayerDrop(fromThisList, OVStdString(data->text()), target.row, target.above, count);
    if (!i) return false;
    // With four layers, dragging row 0 into the gap above row 3 gives {3, 0}: the top layer goes
    // directly above the bottom one and ends in row 2.
    const OVLayerMove move = OVLayerMoveForDrop(*i, target.row, count);
    moveLayerFromIndex(move.from, move.to);
    return true;
}

void OVLayersViewController::contextMenuForRow(OVRowListView*, int64_t row, const QPoint& globalPosition) {
    const auto all = layers();
    if (row < 0 || row >= int64_t(all.size())) return;
    QMenu* menu = menuForLayer(all[size_t(OVLayerIndexForRow(row, int64_t(all.size())))]);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

}  // namespace ov
