// The vignette centre row.
#include "panels/adjust/OVVignetteControlCell.h"

#include <vector>

#include "controls/OVButton.h"
#include "engine/OVParameter.h"
#include "foundation/OVLocalization.h"
#include "panels/OVPanelHost.h"
#include "panels/OVPanelMetrics.h"
#include "services/OVImages.h"
#include "services/OVViewFactory.h"

namespace ov {

namespace {

QString localized(const char* key) { return QString::fromStdString(OVSLocalization::localizedStringForKey(key, key)); }

const OVViewRegistration kRegistration("OVVignetteControlCell", [](QObject*, QWidget* parent) -> QWidget* {
    return new OVVignetteControlCell(parent);
});

// The pending centre pick belongs to the parameter it sets, not to a row: rows are rebuilt while the outline
// scrolls or its tab is shown again, and the pick outlives them. The key only names the parameter (never read
// through); the live rows are the ones to tell when the pick ends.
const void* gPickingParameter = nullptr;
std::vector<OVVignetteControlCell*>& liveCells() {
    static std::vector<OVVignetteControlCell*> cells;
    return cells;
}

OVButton* makeButton(QWidget* parent, const char* name, const char* pictogram, const char* title, const char* tip,
                     int behavior) {
    auto* b = new OVButton(parent);
    b->setObjectName(name);
    b->setBehavior(behavior);
    b->setPictogram(OVImageNamed(pictogram));
    b->setPictogramPosition(OVAbstractButton::OVPictogramLeft);
    b->setText(localized(title));
    b->setToolTip(localized(tip));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

OVVignetteControlCell::OVVignetteControlCell(QWidget* parent) : OVCellView(parent) {
    setObjectName("vignetteControlCell");
    resize(290, int(kOVVignetteControlCellHeight));
    placeCenterButton_ =
        makeButton(this, "vignettePlaceCenterButton", "vignette_place", "Place Center",
                   "Click the picture to place the vignette's center", OVAbstractButton::OVButtonBehaviorPushOnPushOff);
    resetButton_ = makeButton(this, "vignetteResetButton", "group_reset", "Reset Center",
                              "Put the vignette's center in the middle of the picture",
                              OVAbstractButton::OVButtonBehaviorMomentaryPushIn);
    connect(placeCenterButton_, &QAbstractButton::clicked, this, [this] { placeCenter(); });
    connect(resetButton_, &QAbstractButton::clicked, this, [this] { reset(); });

    // A pick that was already pending when the row was made shows as a pushed button.
    showPendingPick();
    liveCells().push_back(this);
    observations_.observe(OVOverlayChangedNotification, nullptr, this, &OVVignetteControlCell::validateButton);
    validateButton();
}

OVVignetteControlCell::~OVVignetteControlCell() {
    // A pending pick stays with its parameter: the row that is made next for it shows it again.
    std::erase(liveCells(), this);
}

void OVVignetteControlCell::setItem(std::shared_ptr<OVObject> item) {
    OVCellView::setItem(std::move(item));
    showPendingPick();
}

void OVVignetteControlCell::showPendingPick() {
    OVPanelHost* host = mainWindowController();
    const bool pending = host && host->hasPendingCenterPick();
    // A pick of unknown owner shows on every row; a pick of a parameter only on that parameter's rows.
    const void* mine = parameter().get();
    placeCenterButton_->setPushed(pending && (!gPickingParameter || !mine || gPickingParameter == mine));
}

void OVVignetteControlCell::cancelPick() {
    gPickingParameter = nullptr;
    if (OVPanelHost* host = mainWindowController()) host->pickCenterWithCallback(nullptr);
}

double OVVignetteControlCell::rowHeight() { return kOVVignetteControlCellHeight; }

OVPanelHost* OVVignetteControlCell::mainWindowController() const { return OVPanelHost::shared(); }

std::shared_ptr<OVCustomCellParameter> OVVignetteControlCell::parameter() const {
    return std::dynamic_pointer_cast<OVCustomCellParameter>(item());
}

void OVVignetteControlCell::resizeEvent(QResizeEvent* event) {
    OVCellView::resizeEvent(event);
    const int h = 24, y = (height() - h) / 2;
    const int w = (width() - 20 - 8) / 2;
    placeCenterButton_->setGeometry(10, y, w, h);
    resetButton_->setGeometry(10 + w + 8, y, w, h);
}

void OVVignetteControlCell::placeCenter() {
    OVPanelHost* host = mainWindowController();
    if (!placeCenterButton_->pushed()) {
        cancelPick();
        return;
    }
    if (!host) {
        placeCenterButton_->setPushed(false);
        return;
    }
    std::weak_ptr<OVCustomCellParameter> weak = parameter();
    const void* key = parameter().get();
    gPickingParameter = key;
    host->pickCenterWithCallback([weak, key](double x, double y) {
        // (-1, -1): the pick was abandoned; the centre stays.
        if (x >= 0 && y >= 0)
            if (auto p = weak.lock()) p->updateValues({x, y});
        if (gPickingParameter == key) gPickingParameter = nullptr;
        // Whichever rows show the parameter now (the one that started the pick may be gone).
        for (OVVignetteControlCell* cell : liveCells())
            if (cell->placeCenterButton_ && (!key || cell->parameter().get() == key))
                cell->placeCenterButton_->setPushed(false);
    });
}

void OVVignetteControlCell::reset() {
    if (auto p = parameter()) p->updateValues({0.5, 0.5});
    if (placeCenterButton_->pushed()) {
        placeCenterButton_->setPushed(false);
        cancelPick();
    }
}

void OVVignetteControlCell::validateButton() {
    OVPanelHost* host = mainWindowController();
    const bool enabled = !(host && host->isOverlayActive());
    for (OVButton* b : {placeCenterButton_.data(), resetButton_.data()})
        if (b) {
            b->setEnabled(enabled);
            b->setButtonEnabled(enabled);
        }
}

}  // namespace ov
