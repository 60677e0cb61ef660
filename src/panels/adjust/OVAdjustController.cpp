// The Adjust tab.
#include "panels/adjust/OVAdjustController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "controls/OVControlSupport.h"
#include "controls/OVOutlineDisclosureView.h"
#include "engine/OVGroup.h"
#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVParameter.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVOutlineHeaderView.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPanelSupport.h"
#include "panels/OVPanelViews.h"
#include "panels/adjust/OVHistogramView.h"
#include "panels/adjust/OVParameterCells.h"
#include "panels/adjust/OVVignetteControlCell.h"
#include "panels/presets/OVPresetCreationPanel.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVTrace.h"
#include "services/OVViewFactory.h"

namespace ov {

namespace {

// Shows the active layer's parameter groups as a flat list of rows under a collapsible histogram.
// reloadOutlineView makes the tab containers, sets the groups' expanded flags and flattens both
// into rows_, from which the data source methods answer the outline view. The expanded flag lives
// in the group, so rows_ must be rebuilt whenever it changes and before the list is told. Edits in
// header rows come back through the cell actions and go on to the group and the layer coordinator.
// Notifications are handled on the main thread and refresh rows, histogram and clipping buttons.
constexpr const char* kHeaderIdentifier = "OVHeaderIdentifier";
constexpr const char* kCellIdentifier = "OVCellIdentifier";
constexpr int kHistogramHeaderHeight = 26;
constexpr int kHistogramBodyHeight = 118;
constexpr int kBottomBarHeight = 34;

// A strip drawn from the "header" image that reports clicks (the histogram section's header).
class OVSectionHeader : public QWidget {
public:
    // Acts on the press of the left button, not on the release. Child widgets that take mouse
    // events themselves, such as the clipping buttons, keep their clicks from reaching it.
    explicit OVSectionHeader(std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), onClick_(std::move(onClick)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(rect(), OVImageNamed("header"));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

// The button is checkable, so Qt has already flipped isChecked() when clicked arrives; the toggle
// methods read the new state from it.
QToolButton* clipButton(QWidget* parent, const char* image, const char* name, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setIcon(QIcon(OVImageNamed(image)));
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolTip(tip);
    return b;
}

}  // namespace

OVAdjustController::OVAdjustController(QWidget* parent) : QWidget(parent) {
    setObjectName("OVAdjustController");
    auto* background = new OVPanelBackgroundView(this);
    background->lower();
    background->setObjectName("ovAdjustBackground");

    // Histogram section: a header strip (disclosure, title, clipping buttons) over the histogram.
    histogramContainerView_ = new QWidget(this);
    histogramHeaderView_ = new OVSectionHeader([this] { toggleHistogram(); }, histogramContainerView_);
    histogramDisclosureView_ = new OVOutlineDisclosureView(histogramHeaderView_);
    histogramDisclosureView_->setImageName("arrow_group");
    // Starts open and without animation. This is the only record of whether the section is open,
    // so it must be set before layoutParts first asks for it.
    histogramDisclosureView_->setExpanded(true, false);
    // The arrow and the title let the mouse through, so a press on them reaches the header strip
    // and toggles the section.
    histogramDisclosureView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    histogramTitleLabel_ = new QLabel(OVLocalized("Histogram"), histogramHeaderView_);
    histogramTitleLabel_->setFont(OVInterfaceFont(13, QFont::DemiBold));
    histogramTitleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette pal = histogramTitleLabel_->palette();
    pal.setColor(QPalette::WindowText, OVInterfaceColor(OVColorRole::PanelTitleText));
    histogramTitleLabel_->setPalette(pal);
    shadowsClipButton_ =
        clipButton(histogramHeaderView_, "clip_shadows", "ovShadowsClip", OVLocalized("Show shadows clipping"));
    connect(shadowsClipButton_, &QAbstractButton::clicked, this, [this] { toggleShadowsPeak(); });
    highlightsClipButton_ = clipButton(histogramHeaderView_, "clip_highlights", "ovHighlightsClip",
                                       OVLocalized("Show highlights clipping"));
    connect(highlightsClipButton_, &QAbstractButton::clicked, this, [this] { toggleHighlightsPeak(); });
    histogramBottomPartView_ = new QWidget(histogramContainerView_);
    histogramView_ = new OVHistogramView(histogramBottomPartView_);

    outlineView_ = new OVRowListView(this);
    outlineView_->setObjectName("ovAdjustOutline");
    // The list may ask for rows from now on; rows_ is still empty and gives none until the reload
    // at the end of the constructor.
    outlineView_->setDataSource(this);

    bottomBar_ = new QWidget(this);
    resetButton_ = OVPanelTextButton(bottomBar_, OVLocalized("Reset All"), "ovAdjustReset");
    connect(resetButton_, &QAbstractButton::clicked, this, [this] { reset(); });
    addToPresetsButton_ = OVPanelTextButton(bottomBar_, OVLocalized("Add to Presets"), "ovAddToPresets");
    connect(addToPresetsButton_, &QAbstractButton::clicked, this, [this] { addToPresets(); });

    // On the main thread: these may be posted from the render threads.
    observations_.observeOnMain(OVLayerControllerNewImageIsSetNotification, nullptr, this,
                                &OVAdjustController::reloadOutlineView);
    observations_.observeOnMain(OVActiveLayerDidChangeNotification, nullptr, this,
                                &OVAdjustController::reloadOutlineView);
    observations_.observeOnMain(OVLayerControllerDidGenerateImagesNotification, nullptr, this,
                                &OVAdjustController::imageChanged);
    observations_.observeOnMain(OVLayerControllerClippingModeChangedNotification, nullptr, this,
                                &OVAdjustController::validateClipping);

    resize(int(kOVRightPanelWidth), 600);
    // Laid out by hand, because Qt holds back the resize event until the widget is shown. This
    // comes before the reload, since composite rows are built to the width of the list's viewport.
    layoutParts();
    reloadOutlineView();
}

OVAdjustController::~OVAdjustController() {
    // The outline is a child and is deleted later, in the QWidget base destructor, when this
    // object can no longer answer as its data source. It is therefore detached now, unless another
    // source has taken over.
    if (outlineView_->dataSource() == this) outlineView_->setDataSource(nullptr);
}

bool OVAdjustController::singleViewMode() const {
    return OVUserDefaults::standardUserDefaults().boolForKey(kOVSingleViewModeKey);
}

// Turning the mode on closes the groups other than the one OVSingleViewGroupIndex picks, or all of
// them if it picks none. The picked group isn't opened here, and turning the mode off leaves the
// rows as they are.
void OVAdjustController::setSingleViewMode(bool on) {
    OVUserDefaults::standardUserDefaults().setBool(on, kOVSingleViewModeKey);
    if (!on) return;
    const auto all = groups();
    const auto keep = OVSingleViewGroupIndex(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        if (!keep || i != *keep) setItemExpanded(all[i], false);
}

std::shared_ptr<OVLayerController> OVAdjustController::layerController() const { return OVPanelLayerController(); }

// Read from the active layer at each call and not cached, so a layer change can make the result
// differ from rows_ until the next reload. Without a layer it is empty.
std::vector<OVGroupPtr> OVAdjustController::groups() const {
    const OVLayerPtr layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    return layer ? layer->groups() : std::vector<OVGroupPtr>{};
}

// Containers are looked up by group name; a group without tabs has none and passes null on. The
// result doesn't depend here on whether the group is open, so callers can count the rows of a
// closed group.
std::vector<OVAdjustItem> OVAdjustController::childrenOf(const OVGroupPtr& group) const {
    std::shared_ptr<OVParametersContainer> container;
    if (auto it = tabContainers_.find(group->name()); it != tabContainers_.end()) container = it->second;
    return OVAdjustChildrenOfGroup(group, container);
}

// A group always gives its header row, and its children follow only when it is open. Three groups
// with only the second open and holding 4 children give 7 rows: headers at 0, 1 and 6, children at
// 2 to 5.
std::vector<OVAdjustItem> OVAdjustController::flattenRows() const {
    std::vector<OVAdjustItem> rows;
    for (const OVGroupPtr& g : groups()) {
        rows.push_back(OVAdjustItem{OVAdjustItemKind::Group, g, nullptr, nullptr});
        if (!g->expanded()) continue;
        for (OVAdjustItem& child : childrenOf(g)) rows.push_back(std::move(child));
    }
    return rows;
}

void OVAdjustController::reloadOutlineView() {
    const OVLayerPtr layer = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    if (!layer) {
        // No layer to show: the rows go, the outline stays empty.
        tabContainers_.clear();
        rows_.clear();
        outlineView_->reloadData();
        return;
    }
    const auto all = layer->groups();
    if (all.empty()) return;
    tabContainers_.clear();
    QPointer<OVAdjustController> self(this);
    for (const OVGroupPtr& g : all) {
        if (!g->hasTabs()) continue;
        // The containers must exist before flattenRows, which puts them into the child rows. The
        // callback holds a QPointer because a container is shared and may outlive this controller.
        tabContainers_[g->name()] = std::make_shared<OVParametersContainer>(
            g->parameters(),
            [self](OVParametersContainer* c) {
                if (self) self->tabContainerHeightChanged(c);
            },
            false);
    }
    // The flags first, then one reload of the rows they give.
    if (singleViewMode()) {
        const auto keep = OVSingleViewGroupIndex(all.size());
        // A full reload overwrites the flags: in single view mode at most one group is open,
        // otherwise all are, so groups the user had closed open again.
        for (size_t i = 0; i < all.size(); ++i) all[i]->setExpanded(keep && i == *keep);
    } else {
        for (const OVGroupPtr& g : all) g->setExpanded(true);
    }
    rows_ = flattenRows();
    outlineView_->reloadData();
    OVTrace("adjust-reloaded");
}

// Redraws the open groups in place and leaves flags and rows_ alone. The count includes the
// header: a group with 4 children reloads 5 rows.
void OVAdjustController::reloadExpandedRows() {
    for (const OVGroupPtr& g : groups()) {
        if (!g->expanded()) continue;
        const int64_t row = rowOfGroup(g);
        // A group may be missing from rows_ when the layer has changed since the last reload; it
        // is passed over.
        if (row >= 0) outlineView_->reloadRows(row, 1 + int64_t(childrenOf(g).size()));
    }
}

// Compares the pointer, not the name. The kind must be checked too, because child rows carry the
// same group as their header. Gives -1 if the group has no row.
int64_t OVAdjustController::rowOfGroup(const OVGroupPtr& group) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].kind == OVAdjustItemKind::Group && rows_[i].group == group) return int64_t(i);
    return -1;
}

// Null when the group has no row, or when the list gives no header view for it.
OVOutlineHeaderView* OVAdjustController::headerForGroup(const OVGroupPtr& group) {
    const int64_t row = rowOfGroup(group);
    return row < 0 ? nullptr : qobject_cast<OVOutlineHeaderView*>(outlineView_->viewAtRow(row, true));
}

void OVAdjustController::setItemExpanded(const OVGroupPtr& group, bool expanded) {
    if (!group) return;
    const int64_t row = rowOfGroup(group);
    // Read before the flag is overwritten, as it tells whether the children are in the list now. A
    // group without a row gets only the new flag, with no change to the list.
    const bool shown = row >= 0 && group->expanded();
    group->setExpanded(expanded);
    if (row < 0 || shown == expanded) return;
    const int64_t count = int64_t(childrenOf(group).size());
    // rows_ must match before the list hears of the change, since it asks this object for counts,
    // heights and views. Opening a group at row 2 with 5 children inserts rows 3 to 7; closing it
    // removes the same five.
    rows_ = flattenRows();
    if (count == 0) return;
    if (expanded) outlineView_->insertRows(row + 1, count);
    else outlineView_->removeRows(row + 1, count);
}

// Each close shifts the rows below it, so setItemExpanded looks up the row afresh for every group;
// an index kept across the loop would go wrong.
void OVAdjustController::validateSingleModeState(const OVGroupPtr& group) {
    if (!singleViewMode()) return;
    for (const OVGroupPtr& g : groups())
        if (g != group) setItemExpanded(g, false);
}

void OVAdjustController::groupExpantionChanged(OVCellView* cell) {
    auto* header = qobject_cast<OVOutlineHeaderView*>(cell);
    auto group = header ? std::dynamic_pointer_cast<OVGroup>(header->item()) : nullptr;
    if (!group) return;
    // The header has already changed its own state, so the group follows the header. The clicked
    // group goes first, then single view mode closes the others.
    setItemExpanded(group, header->expanded());
    validateSingleModeState(group);
}

void OVAdjustController::groupActivityChanged(OVCellView* cell) {
    auto* header = qobject_cast<OVOutlineHeaderView*>(cell);
    auto group = header ? std::dynamic_pointer_cast<OVGroup>(header->item()) : nullptr;
    if (!group) return;
    group->setEnabled(header->checked());
    // The group's rows show the new state.
    const int64_t row = rowOfGroup(group);
    // The reload is needed because container, separator and custom rows read the group's enabled
    // state only while being built, and the slider binding watches the parameter, not the group.
    if (row >= 0) outlineView_->reloadRows(row, 1 + (group->expanded() ? int64_t(childrenOf(group).size()) : 0));
    OVLayerCoordinator::sharedCoordinator()->activatePreset(nullptr);
}

void OVAdjustController::resetGroupParameters(OVCellView* cell) {
    auto* header = qobject_cast<OVOutlineHeaderView*>(cell);
    auto group = header ? std::dynamic_pointer_cast<OVGroup>(header->item()) : nullptr;
    if (!group) return;
    // The coordinator is called only if the reset reports a change, so resetting a group already
    // at its defaults leaves the active preset alone.
    if (group->resetParametersToDefault()) OVLayerCoordinator::sharedCoordinator()->activatePreset(nullptr);
}

// The outline caches no answer here: heightOfRow works the height out again from the container. A
// container in a closed group matches no row, and nothing happens.
void OVAdjustController::tabContainerHeightChanged(OVParametersContainer* container) {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].container.get() == container) outlineView_->noteHeightOfRowsChanged(int64_t(i));
}

void OVAdjustController::reset() { OVLayerCoordinator::sharedCoordinator()->resetActiveParameters(); }

void OVAdjustController::addToPresets() {
    // Taken before the panel asks for a name and captured by value, so the preset holds the
    // parameters as they were at the click, and the callback can run after this method has
    // returned.
    const OVPresetParameters parameters = OVLayerCoordinator::sharedCoordinator()->preparePresetParameters();
    if (parameters.empty()) {
        OVPanelShowError(this, OVError("com.orvane.bexley", -1, OVStdString(OVLocalized("No parameters are changed"))));
        return;
    }
    QPointer<OVAdjustController> self(this);
    OVPresetCreationPanel::runPanelForWindow(
        OVPanelAlertParent(this), OVLocalized("Enter preset name:"), [self, parameters](bool cancelled, QString name) {
            // Nothing is created on cancel, or if this controller has gone while the panel was
            // open.
            if (cancelled || !self) return;
            OVError error;
            OVPresetPtr preset =
                OVPresetManager::sharedManager()->createPresetWithName(OVStdString(name), &parameters, &error);
            if (!preset) {
                OVPanelShowError(self, error);
                return;
            }
            OVLayerCoordinator::sharedCoordinator()->activatePreset(preset);
        });
}

bool OVAdjustController::histogramExpanded() const { return histogramDisclosureView_->expanded(); }

int OVAdjustController::histogramBodyHeight() const {
    // The outline runs 6 points under the section; what the outline's minimum leaves goes to the histogram.
    const int room = height() - kBottomBarHeight - kHistogramHeaderHeight + 6 - kOVAdjustOutlineMinimumHeight;
    return std::clamp(room, kOVHistogramMinimumBodyHeight, kHistogramBodyHeight);
}

int OVAdjustController::histogramSectionHeight(bool expanded) const {
    // Collapsed, the header and 7 points under it; expanded, the header and the histogram part.
    return kHistogramHeaderHeight + (expanded ? histogramBodyHeight() : 7);
}

// The inverse of histogramBodyHeight: at exactly this height its room equals the histogram's
// minimum. A change to one sum must be made in the other. The enclosing panel uses it to limit the
// layers area.
int OVAdjustController::minimumHeight() {
    return kBottomBarHeight + kHistogramHeaderHeight + kOVHistogramMinimumBodyHeight - 6 +
           kOVAdjustOutlineMinimumHeight;
}

void OVAdjustController::toggleHistogram() {
    const bool expanded = !histogramDisclosureView_->expanded();
    histogramDisclosureView_->setExpanded(expanded, true);
    // A click during a slide ends the running animation, and the new one starts from the height
    // reached so far, so the section turns back without a jump.
    if (histogramAnimation_) histogramAnimation_->stop();
    auto* animation = new QVariantAnimation(this);
    histogramAnimation_ = animation;
    animation->setDuration(kHistogramAnimationMilliseconds);
    animation->setStartValue(histogramSectionHeight_);
    animation->setEndValue(histogramSectionHeight(expanded));
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // While the animation exists, layoutParts uses this height instead of computing its own,
        // so a layout from a resize doesn't break the slide.
        histogramSectionHeight_ = v.toInt();
        layoutParts();
    });
    // The part is hidden while collapsed, so it is shown before the section starts to grow.
    if (expanded) histogramBottomPartView_->setVisible(true);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OVAdjustController::toggleShadowsPeak() {
    if (auto c = layerController()) c->setShowShadowsClipping(shadowsClipButton_->isChecked());
}

void OVAdjustController::toggleHighlightsPeak() {
    if (auto c = layerController()) c->setShowHighlightsClipping(highlightsClipButton_->isChecked());
}

// Brings the buttons in line when the mode is changed elsewhere. setChecked doesn't emit clicked,
// so this never calls back into the toggle methods. Without a controller both are unchecked.
void OVAdjustController::validateClipping() {
    const auto c = layerController();
    shadowsClipButton_->setChecked(c && c->showShadowsClipping());
    highlightsClipButton_->setChecked(c && c->showHighlightsClipping());
}

void OVAdjustController::imageChanged(const OVNotification& notification) {
    // A null pointer here means that the key is absent, which differs from a key whose image is
    // null: the latter counts as present and ends in setImage(nullptr) through the cast.
    const auto* thumbnail =
        OVUserInfoGet<std::shared_ptr<OVObject>>(notification.userInfo, OVLayerControllerThumbnailKey);
    const auto* image = OVUserInfoGet<std::shared_ptr<OVObject>>(notification.userInfo, OVLayerControllerImageKey);
    // Both: the thumbnail is counted; neither: cleared; only one of them: nothing changes.
    if (thumbnail && image) histogramView_->setImage(std::dynamic_pointer_cast<OVImage>(*thumbnail));
    else if (!thumbnail && !image) histogramView_->setImage(nullptr);
}

int64_t OVAdjustController::numberOfRows(OVRowListView*) { return int64_t(rows_.size()); }

double OVAdjustController::heightOfRow(OVRowListView*, int64_t row) {
    if (row < 0 || row >= int64_t(rows_.size())) return 0;
    // The class name passed to the lambda is ignored, so custom rows share the vignette row's
    // height; a custom cell of another height needs a case here.
    return OVAdjustHeightOfItem(rows_[size_t(row)],
                                [](const std::string&) { return OVVignetteControlCell::rowHeight(); });
}

// Header and slider views are taken from the reuse queue when possible, so whatever depends on the
// row must be set again on every call. Composite and custom cells are built new each time.
QWidget* OVAdjustController::viewForRow(OVRowListView* list, int64_t row) {
    if (row < 0 || row >= int64_t(rows_.size())) return nullptr;
    const OVAdjustItem& item = rows_[size_t(row)];
    const OVGroupPtr& group = item.group;
    const int width = list->viewport()->width();
    switch (item.kind) {
        case OVAdjustItemKind::Group: {
            auto* header = qobject_cast<OVOutlineHeaderView*>(list->dequeueReusableView(kHeaderIdentifier));
            if (!header) {
                header = new OVOutlineHeaderView;
                OVRowListView::setReuseIdentifier(header, kHeaderIdentifier);
                // Set once when the view is made, because the target and these two actions are the
                // same for each group; the handlers find the group through the header's item.
                header->setTarget(this);
                header->setLeftItemAction(OVCellView::action(&OVAdjustController::groupExpantionChanged));
                header->setResetAction(OVCellView::action(&OVAdjustController::resetGroupParameters));
            }
            header->setItem(group);
            header->setRightItemAction(OVCellView::action(&OVAdjustController::groupActivityChanged));
            // Weak, so a header waiting for reuse doesn't keep a group of a former layer alive;
            // the view is guarded in the same way.
            std::weak_ptr<OVGroup> weak = group;
            QPointer<OVOutlineHeaderView> h = header;
            header->checkedBinding().bind(group, "enabled", [weak, h] {
                if (auto g = weak.lock(); g && h) h->setChecked(g->enabled());
            });
            header->setExpanded(group->expanded());
            header->setTitle(OVQString(group->name()));
            return header;
        }
        case OVAdjustItemKind::Container: {
            auto* cell = new OVCompositeCell(item.container, width, false);
            cell->setEnabled(group->enabled());
            const QRect strip(0, 0, width, int(kOVTabStripHeight));
            // The selector takes half the strip's height and is centred, rounded to whole pixels:
            // a strip 30 high gives h = 15 and y = 30 - 15 - 7 = 8.
            const int h = int(std::floor(strip.height() * 0.5));
            cell->setTabViewFrame(QRect(int(kOVTabSelectorX), strip.height() - h - int((strip.height() - h) * 0.5),
                                        int(kOVTabSelectorWidth), h));
            return cell;
        }
        case OVAdjustItemKind::Separator: {
            auto* separator = OVSepparatorCellView::cell();
            separator->setEnabled(group->enabled());
            separator->setTitle(OVQString(item.parameter->name()));
            return separator;
        }
        case OVAdjustItemKind::CustomCell: {
            // The row is built by the class its parameter names (the vignette centre's row).
            auto custom = std::dynamic_pointer_cast<OVCustomCellParameter>(item.parameter);
            QWidget* view = custom ? OVViewFactory::loadView(custom->cellClass(), this, nullptr) : nullptr;
            auto* cell = qobject_cast<OVCellView*>(view);
            if (!cell) {
                // The view may be null or no cell at all; deleting null is harmless. An empty
                // widget takes its place, so the row still has a view for the height heightOfRow
                // reports.
                delete view;
                auto* placeholder = new QWidget;
                placeholder->setObjectName("ovCustomCellPlaceholder");
                return placeholder;
            }
            cell->setItem(custom);
            cell->setEnabled(group->enabled());
            return cell;
        }
        case OVAdjustItemKind::Slider: {
            auto* cell = qobject_cast<OVSliderCellView*>(list->dequeueReusableView(kCellIdentifier));
            if (!cell) {
                cell = new OVSliderCellView;
                OVRowListView::setReuseIdentifier(cell, kCellIdentifier);
            }
            const OVParameterPtr& parameter = item.parameter;
            std::weak_ptr<OVParameter> weakParameter = parameter;
            std::weak_ptr<OVGroup> weakGroup = group;
            QPointer<OVSliderCellView> c = cell;
            cell->enabledBinding().bind(parameter, "enabled", [weakParameter, weakGroup, c] {
                auto p = weakParameter.lock();
                auto g = weakGroup.lock();
                // A slider is usable only if both its parameter and its group are enabled; a group
                // that no longer exists doesn't hold it back.
                if (p && c) c->setEnabled(p->enabled() && (!g || g->enabled()));
            });
            cell->setParameter(parameter);
            const auto& parameters = group->parameters();
            cell->setBottomCell(parameters.empty() || parameters.back() != parameter);
            return cell;
        }
    }
    return nullptr;
}

void OVAdjustController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void OVAdjustController::layoutParts() {
    if (auto* background = findChild<QWidget*>("ovAdjustBackground", Qt::FindDirectChildrenOnly))
        background->setGeometry(rect());
    const int w = width();
    const bool expanded = histogramDisclosureView_->expanded();
    // Outside an animation the height is worked out at each layout, because the histogram's share
    // depends on the panel's height.
    if (!histogramAnimation_) histogramSectionHeight_ = histogramSectionHeight(expanded);
    const int sectionHeight = histogramSectionHeight_;
    histogramContainerView_->setGeometry(0, 0, w, sectionHeight);
    histogramHeaderView_->setGeometry(0, 0, w, kHistogramHeaderHeight);
    histogramDisclosureView_->setGeometry(8, (kHistogramHeaderHeight - 14) / 2, 14, 14);
    histogramTitleLabel_->setGeometry(26, 0, w - 100, kHistogramHeaderHeight);
    highlightsClipButton_->setGeometry(w - 30, 3, 22, 20);
    shadowsClipButton_->setGeometry(w - 56, 3, 22, 20);
    // The part stays while it slides shut; it goes once the section is down to its collapsed height.
    histogramBottomPartView_->setVisible(expanded || sectionHeight > histogramSectionHeight(false));
    const int body = histogramBodyHeight();
    // The part keeps its full height during a slide and is clipped by the container, so the
    // histogram isn't squeezed as the section closes.
    histogramBottomPartView_->setGeometry(0, kHistogramHeaderHeight, w, body);
    histogramView_->setGeometry(10, 8, w - 20, body - 16);
    bottomBar_->setGeometry(0, height() - kBottomBarHeight, w, kBottomBarHeight);
    resetButton_->setGeometry(10, 5, 110, kBottomBarHeight - 10);
    addToPresetsButton_->setGeometry(w - 130, 5, 120, kBottomBarHeight - 10);
    // The outline runs 6 points under the section, which lies over it.
    const int outlineTop = sectionHeight - 6;
    outlineView_->setGeometry(0, outlineTop, w, std::max(0, height() - outlineTop - kBottomBarHeight));
    // The outline was created later and would otherwise cover the 6 shared points.
    histogramContainerView_->raise();
}

}  // namespace ov
