// The right-hand panel.
#include "panels/OVPresetsAdjustController.h"

#include <QPropertyAnimation>
#include <QStackedWidget>
#include <cmath>

#include "controls/OVButton.h"
#include "controls/OVControlSupport.h"
#include "foundation/OVUserDefaults.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPanelViews.h"
#include "panels/adjust/OVAdjustController.h"
#include "panels/layers/OVLayersViewController.h"
#include "panels/presets/OVPresetsController.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVTrace.h"

namespace ov {

namespace {

// Stacks three bands in the right-hand panel: the tab switch, a QStackedWidget holding both tabs,
// and the layers container at the bottom. A click on the switch goes through switchChanged, which
// stores the tab; the presets browser's callback goes through switchToAdjust, which doesn't. The
// layers panel reports a height change by callback, layoutContainersAnimated turns it into
// layersHeight_, and layoutParts places the bands from that value and the widget's size. The child
// controllers are made by their accessors on first use.
constexpr int kSwitchHeight = 40;

// Each button toggles itself when clicked, so keeping just one of the pair pushed is the work of
// switchChanged and switchToAdjust, not of the buttons.
OVButton* switchButton(QWidget* parent, const QString& title, const char* name) {
    auto* b = new OVButton(parent);
    b->setObjectName(name);
    b->setText(title);
    b->setBehavior(OVAbstractButton::OVButtonBehaviorPushOnPushOff);
    b->setPictogramPosition(OVAbstractButton::OVPictogramNone);
    b->setFontSize(16);
    // The shown tab's title is bright on its pressed pad, the other one dimmed, so the switch reads at a glance.
    b->setFontColor(OVInterfaceColor(OVColorRole::TabText));
    b->setSelectedFontColor(OVInterfaceColor(OVColorRole::TabTextSelected));
    b->setShadow(OVAbstractButton::Shadow{Qt::black, QPointF(1, 1)});
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The members are held as QAbstractButton. The unchecked cast holds because both come from
// switchButton; a button of another class must not be passed in.
OVButton* asButton(QAbstractButton* b) { return static_cast<OVButton*>(b); }

}  // namespace

OVPresetsAdjustController::OVPresetsAdjustController(QWidget* parent) : QWidget(parent) {
    setObjectName("OVPresetsAdjustController");
    // Made first, so it lies beneath the siblings created after it; layoutParts finds it again by
    // its object name.
    auto* background = new OVPanelBackgroundView(this);
    background->setObjectName("ovRightPanelBackground");
    presetsButton_ = switchButton(this, OVLocalized("Presets"), "ovPresetsSwitch");
    adjustButton_ = switchButton(this, OVLocalized("Adjust"), "ovAdjustSwitch");
    connect(presetsButton_, &QAbstractButton::clicked, this, [this] { switchChanged(true); });
    connect(adjustButton_, &QAbstractButton::clicked, this, [this] { switchChanged(false); });
    tabView_ = new QStackedWidget(this);
    // The order of these two calls fixes the tab numbers, Presets 0 and Adjust 1, which the stored
    // default and both switch methods rely on.
    tabView_->addWidget(presetsController());
    tabView_->addWidget(adjustController());
    layersContainer_ = new QWidget(this);
    layersContainer_->setObjectName("ovLayersContainer");
    separatorView_ = new OVLayersSeparatorView(this);
    // The accessor makes the panel a child of this widget; it moves into the container, so
    // layoutParts gives it coordinates relative to the container.
    layersViewController()->setParent(layersContainer_);

    // The last tab: 1 Adjust, 0 (or none) Presets; another stored value leaves the switch as it is made.
    const int64_t last = OVUserDefaults::standardUserDefaults().integerForKey(kOVPresetsAdjustControllerLastTabKey, 0);
    if (last == 0 || last == 1) {
        asButton(presetsButton_)->setPushed(last == 0);
        asButton(adjustButton_)->setPushed(last == 1);
        tabView_->setCurrentIndex(int(last));
    } else {
        asButton(presetsButton_)->setPushed(true);
        tabView_->setCurrentIndex(0);
    }
    resize(int(kOVRightPanelWidth), 800);
    layoutContainersAnimated(false);
    layoutParts();
}

OVPresetsAdjustController::~OVPresetsAdjustController() = default;

// Created on first call and kept; Qt's parent ownership deletes it. The callback holds a QPointer,
// so a call after this panel is gone does nothing.
OVPresetsController* OVPresetsAdjustController::presetsController() {
    if (!presetsController_) {
        presetsController_ = new OVPresetsController(this);
        QPointer<OVPresetsAdjustController> self(this);
        presetsController_->setCallback([self] {
            if (self) self->switchToAdjust();
        });
    }
    return presetsController_;
}

OVAdjustController* OVPresetsAdjustController::adjustController() {
    if (!adjustController_) adjustController_ = new OVAdjustController(this);
    return adjustController_;
}

OVLayersViewController* OVPresetsAdjustController::layersViewController() {
    if (!layersViewController_) {
        layersViewController_ = new OVLayersViewController(this);
        QPointer<OVPresetsAdjustController> self(this);
        // A height change in the layers panel comes back here and lays out the whole panel again,
        // since the tabs above give or take the difference.
        layersViewController_->setHeightChangeCallback([self](bool animated) {
            if (self) self->layoutContainersAnimated(animated);
        });
    }
    return layersViewController_;
}

// Being const, the getters can't create a child, so they read the pointer and fall back to null or
// false; the setters go through the creating accessors.
std::shared_ptr<OVLayerController> OVPresetsAdjustController::layerController() const {
    return layersViewController_ ? layersViewController_->layerController() : nullptr;
}

void OVPresetsAdjustController::setLayerController(const std::shared_ptr<OVLayerController>& controller) {
    layersViewController()->setLayerController(controller);
}

bool OVPresetsAdjustController::layerControlsEnabled() const {
    return layersViewController_ && layersViewController_->controlsEnabled();
}

void OVPresetsAdjustController::setLayerControlsEnabled(bool enabled) {
    layersViewController()->setControlsEnabled(enabled);
}

bool OVPresetsAdjustController::singleViewMode() const {
    return adjustController_ && adjustController_->singleViewMode();
}

void OVPresetsAdjustController::setSingleViewMode(bool on) { adjustController()->setSingleViewMode(on); }

int OVPresetsAdjustController::currentTab() const { return tabView_->currentIndex(); }

void OVPresetsAdjustController::switchChanged(bool presets) {
    OVButton* sender = asButton(presets ? presetsButton_ : adjustButton_);
    OVButton* other = asButton(presets ? adjustButton_ : presetsButton_);
    // A click on the button of the tab already shown: it stays pushed, nothing changes.
    if (!sender->pushed()) {
        sender->setPushed(true);
        return;
    }
    // Pushing one button doesn't release the other, so it is released by hand.
    other->setPushed(false);
    const int index = presets ? 0 : 1;
    tabView_->setCurrentIndex(index);
    // The Adjust rows may be out of date after work in the other tab; the expanded groups are
    // redrawn without changing which groups are open.
    if (index == 1) adjustController()->reloadExpandedRows();
    auto& defaults = OVUserDefaults::standardUserDefaults();
    defaults.setInteger(index, kOVPresetsAdjustControllerLastTabKey);
    defaults.synchronize();
    OVTrace("right-panel-tab");
}

// Unlike switchChanged, this sets both buttons itself, as no click has toggled them, and rebuilds
// the whole outline, which also resets the groups' expanded flags.
void OVPresetsAdjustController::switchToAdjust() {
    asButton(adjustButton_)->setPushed(true);
    asButton(presetsButton_)->setPushed(false);
    tabView_->setCurrentIndex(1);
    adjustController()->reloadOutlineView();
}

void OVPresetsAdjustController::layoutContainersAnimated(bool animated) {
    const int target = int(layersViewController()->requiredHeight());
    // An earlier run must end first, or its later steps would overwrite the new height.
    if (animation_) animation_->stop();
    if (!animated || target == layersHeight_) {
        setLayersHeight(target);
        return;
    }
    auto* animation = new QPropertyAnimation(this);
    animation->setDuration(200);
    animation->setStartValue(layersHeight_);
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setLayersHeight(v.toInt()); });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OVPresetsAdjustController::setLayersHeight(int height) {
    layersHeight_ = height;
    layoutParts();
}

void OVPresetsAdjustController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void OVPresetsAdjustController::layoutParts() {
    const int w = width(), h = height();
    if (auto* background = findChild<QWidget*>("ovRightPanelBackground", Qt::FindDirectChildrenOnly))
        background->setGeometry(rect());
    // The margins are 10 at each side with 4 between the buttons: a width of 300 gives 138 each,
    // at x 10 and 152, ending at 290.
    const int half = (w - 24) / 2;
    presetsButton_->setGeometry(10, 8, half, kSwitchHeight - 14);
    adjustButton_->setGeometry(14 + half, 8, half, kSwitchHeight - 14);
    // On a short screen the layers panel gives up height (down to its minimum) so the Adjust tab keeps its own.
    const int room = h - kSwitchHeight - OVAdjustController::minimumHeight();
    // With a height of 800 and an Adjust minimum of 500, room is 260: a wanted 300 is cut to 260,
    // a wanted 200 stays. layersHeight_ keeps the wanted value, so the panel grows back when the
    // window does.
    const int layers =
        std::min(layersHeight_, std::max(int(std::lround(layersViewController()->minimumHeight())), room));
    const int layersY = std::max(kSwitchHeight, h - layers);
    tabView_->setGeometry(0, kSwitchHeight, w, std::max(0, layersY - kSwitchHeight));
    // Covers the last two pixels of the tab area; it shows there because it was created after
    // tabView_.
    separatorView_->setGeometry(0, layersY - 2, w, 2);
    layersContainer_->setGeometry(0, layersY, w, h - layersY);
    if (layersViewController_) layersViewController_->setGeometry(0, 0, w, h - layersY);
}

}  // namespace ov
