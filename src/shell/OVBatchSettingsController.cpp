// The batch settings view and the rendering of one batch image.
#include "shell/OVBatchSettingsController.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QWidget>
#include <algorithm>

#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVPreset.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVLocalization.h"
#include "foundation/OVLog.h"

namespace ov {

namespace {

// Lets the user pick a preset for a batch and renders single images with it. The choice lives in
// batchSettings_: setBatchSettings and adjustUI carry it to the pop-ups, while presetGroupChanged
// and presetChanged carry the user's picks back and then call settingsDidChange. The pop-ups exist
// only after the first call of view(), so adjustUI does nothing before that. While the pop-ups are
// being refilled, adjusting_ makes the two handlers return at once. OVRenderBatchImage uses no
// controller: it reads the same keys from the settings in its request.
QString localized(const std::string& text) {
    return QString::fromStdString(OVSLocalization::localizedStringForKey(text, ""));
}

}  // namespace

OVBatchSettingsController::OVBatchSettingsController(QObject* parent) : OVAbstractBatchSettingsController(parent) {
    // All three keys are present from the start, with empty strings for "no choice".
    const OVBatchSettings empty = {{kOVBatchSettingsPresetGroup, ""},
                                   {kOVBatchSettingsPresetName, ""},
                                   {kOVBatchSettingsPresetID, ""}};
    setBatchSettings(&empty);
}

OVBatchSettingsController::~OVBatchSettingsController() {
    // A view placed in a parent widget belongs to that parent. Only one without a parent is
    // deleted here, and the QPointer is null if the view is already gone.
    if (view_ && !view_->parent()) delete view_;
}

// Builds the view on the first call and returns the same one afterwards, for as long as it lives.
QWidget* OVBatchSettingsController::view() {
    if (view_) return view_;
    auto* view = new QWidget();
    view->setObjectName("OVBatchSettingsController");
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* groupLabel = new QLabel(localized("Preset group:"), view);
    presetsGroupPopupButton_ = new QComboBox(view);
    presetsGroupPopupButton_->setObjectName("presetsGroupPopupButton");
    presetsTextField_ = new QLabel(localized("Preset:"), view);
    presetsTextField_->setObjectName("presetsTextField");
    presetsPopupButton_ = new QComboBox(view);
    presetsPopupButton_->setObjectName("presetsPopupButton");
    grid->addWidget(groupLabel, 0, 0);
    grid->addWidget(presetsGroupPopupButton_, 0, 1);
    grid->addWidget(presetsTextField_, 1, 0);
    grid->addWidget(presetsPopupButton_, 1, 1);
    grid->setColumnStretch(1, 1);
    connect(presetsGroupPopupButton_, &QComboBox::activated, this, [this] { presetGroupChanged(); });
    connect(presetsPopupButton_, &QComboBox::activated, this, [this] { presetChanged(); });
    view_ = view;
    setView(view);
    // The order matters: awakeFromNib loads the groups, and viewDidLoad then lists them and
    // selects the stored choice.
    awakeFromNib();
    viewDidLoad();
    return view_;
}

void OVBatchSettingsController::awakeFromNib() { setupPresetsGroups(); }

void OVBatchSettingsController::viewDidLoad() { adjustUI(); }

void OVBatchSettingsController::setupPresetsGroups() {
    auto store = OVPresetManager::sharedManager();
    // The assignment drops the former list, so a second call does not double the groups. Default
    // groups come before custom ones, and the pop-up keeps this order.
    presetsGroups_ = store->defaultPresetGroups();
    for (const auto& group : store->customPresetGroups()) presetsGroups_.push_back(group);
}

// Takes a copy of the settings, shows it and reports the change; null leaves everything as it was.
void OVBatchSettingsController::setBatchSettings(const OVBatchSettings* settings) {
    if (!settings) return;
    batchSettings_ = *settings;
    adjustUI();
    settingsDidChange();
}

// A key that is absent reads as empty, the same as no choice.
std::string OVBatchSettingsController::value(const char* key) const {
    auto it = batchSettings_.find(key);
    return it == batchSettings_.end() ? std::string() : it->second;
}

OVPresetGroupPtr OVBatchSettingsController::selectedGroup() const {
    if (!presetsGroupPopupButton_) return nullptr;
    const int index = presetsGroupPopupButton_->currentIndex();
    // "None" holds index 0, so entry 3 stands for presetsGroups_[2]. The upper bound matters when
    // setPresetsGroups has shortened the list since the pop-up was filled.
    if (index <= 0 || size_t(index) > presetsGroups_.size()) return nullptr;
    return presetsGroups_[size_t(index - 1)];
}

// Refills the group pop-up, which leaves "None" selected; adjustUI then restores the stored group.
void OVBatchSettingsController::updatePresetsGroupPopup() {
    if (!presetsGroupPopupButton_) return;
    adjusting_ = true;
    presetsGroupPopupButton_->clear();
    presetsGroupPopupButton_->addItem(localized("None"));
    for (const auto& group : presetsGroups_) presetsGroupPopupButton_->addItem(localized(group->name()));
    adjusting_ = false;
}

// Brings both pop-ups in line with batchSettings_. The group has to be selected first, since
// updatePresetPopup works on the group the pop-up shows.
void OVBatchSettingsController::adjustUI() {
    if (!presetsGroupPopupButton_) return;
    updatePresetsGroupPopup();
    const std::string groupName = value(kOVBatchSettingsPresetGroup);
    presetsPopupButton_->setHidden(groupName.empty());
    presetsTextField_->setHidden(groupName.empty());
    if (presetsGroups_.empty()) return;
    auto found = std::find_if(presetsGroups_.begin(), presetsGroups_.end(),
                              [&](const OVPresetGroupPtr& g) { return g->name() == groupName; });
    adjusting_ = true;
    // A stored name that matches no group falls back to "None". The third group is at offset 2 and
    // so gets index 3.
    presetsGroupPopupButton_->setCurrentIndex(found == presetsGroups_.end() ? 0
                                                                            : int(found - presetsGroups_.begin()) + 1);
    adjusting_ = false;
    OVPresetGroupPtr group = selectedGroup();
    if (!group) return;
    updatePresetPopup();
    const auto presets = group->presets();
    // Read after updatePresetPopup, which may just have stored the first preset's identifier.
    const std::string presetID = value(kOVBatchSettingsPresetID);
    auto preset =
        std::find_if(presets.begin(), presets.end(), [&](const OVPresetPtr& p) { return p->presetID() == presetID; });
    adjusting_ = true;
    // This pop-up has no "None" entry, so its index equals the preset's position, with no offset
    // of one.
    presetsPopupButton_->setCurrentIndex(preset == presets.end() ? 0 : int(preset - presets.begin()));
    adjusting_ = false;
}

void OVBatchSettingsController::updatePresetPopup() {
    OVPresetGroupPtr group = selectedGroup();
    if (!group || !presetsPopupButton_) return;
    adjusting_ = true;
    presetsPopupButton_->clear();
    const auto presets = group->presets();
    if (!presets.empty()) {
        presetsPopupButton_->setEnabled(true);
        for (const auto& preset : presets) presetsPopupButton_->addItem(localized(preset->name()));
        // With no name stored, the first preset becomes the choice, matching the entry that a
        // refilled pop-up shows.
        if (value(kOVBatchSettingsPresetName).empty()) {
            batchSettings_[kOVBatchSettingsPresetName] = presets.front()->name();
            batchSettings_[kOVBatchSettingsPresetID] = presets.front()->presetID();
        }
    } else {
        presetsPopupButton_->addItem(localized(""));
        presetsPopupButton_->setEnabled(false);
        // A group without presets clears the choice, so no preset is applied when rendering.
        batchSettings_[kOVBatchSettingsPresetName] = "";
        batchSettings_[kOVBatchSettingsPresetID] = "";
    }
    adjusting_ = false;
}

void OVBatchSettingsController::presetGroupChanged() {
    if (adjusting_ || !presetsGroupPopupButton_) return;
    if (presetsGroupPopupButton_->currentIndex() <= 0) {
        // The keys are cleared together: OVRenderBatchImage decides by the preset's name alone, so
        // a name left behind would still be applied.
        for (const char* key : {kOVBatchSettingsPresetGroup, kOVBatchSettingsPresetName, kOVBatchSettingsPresetID})
            batchSettings_[key] = "";
    } else if (OVPresetGroupPtr group = selectedGroup()) {
        batchSettings_[kOVBatchSettingsPresetGroup] = group->name();
        updatePresetPopup();
    }
    adjustUI();
    // Reported last, because updatePresetPopup may have filled in a preset after the group was
    // stored.
    settingsDidChange();
}

void OVBatchSettingsController::presetChanged() {
    if (adjusting_) return;
    OVPresetGroupPtr group = selectedGroup();
    if (!group) return;
    const auto presets = group->presets();
    const int index = presetsPopupButton_->currentIndex();
    // Also catches the disabled entry of a group without presets: its index 0 is not below a size
    // of 0.
    if (index < 0 || size_t(index) >= presets.size()) return;
    batchSettings_[kOVBatchSettingsPresetName] = presets[size_t(index)]->name();
    batchSettings_[kOVBatchSettingsPresetID] = presets[size_t(index)]->presetID();
    settingsDidChange();
}

// ---- One batch image ----------------------------------------------------------------------------------------

OVCGImageRef OVRenderBatchImage(const OVBatchImageRequest& request, std::optional<OVImageProperties>* properties,
                                double backingScale) {
    OVError error;
    OVImageRef source;
    OVSize target = request.imageSize;
    if (request.isThumbnail) {
        // The wanted size is multiplied by the screen scale: 160 x 120 at a scale of 2 asks for
        // 320 x 240 pixels.
        target = OVSize{target.width * backingScale, target.height * backingScale};
        source = OVImage::thumbImageWithURL(request.imageUrl, target, &error);
    } else {
        source = OVImage::imageWithURL(request.imageUrl, &error);
    }
    if (!source) {
        OVLog("Batch: %s could not be decoded: %s", request.imageUrl.c_str(), error.localizedDescription.c_str());
        return nullptr;
    }
    // Without processing, the source itself goes through the steps below.
    OVImageRef processed = source;
    if (request.shouldProcess) {
        // A private controller without an undo manager: nothing of the run reaches any document's undo stack.
        auto controller = OVLayerController::create(nullptr);
        controller->setShouldPostNotifications(false);
        if (!controller->setImage(source, &error)) return nullptr;
        auto find = [&](const char* key) {
            auto it = request.imageProcessingSettings.find(key);
            return it == request.imageProcessingSettings.end() ? std::string() : it->second;
        };
        const std::string name = find(kOVBatchSettingsPresetName);
        if (!name.empty()) {
            OVPresetPtr preset = OVPresetManager::sharedManager()->presetWithName(name, find(kOVBatchSettingsPresetID));
            // A preset that is missing or has no parameters is logged and does not stop the batch;
            // the image is then rendered without it.
            if (preset && preset->parameters())
                controller->layers().front()->activateParameters(&*preset->parameters());
            else OVLog("Batch: the preset %s was not found; the image is rendered without it", name.c_str());
        }
        // A call that reports success but delivers no image counts as a failure too.
        if (!controller->getFullsizeOutputImage(&processed, &error) || !processed) {
            OVLog("Batch: %s could not be rendered: %s", request.imageUrl.c_str(), error.localizedDescription.c_str());
            return nullptr;
        }
    }
    const double width = double(source->imageWidth()), height = double(source->imageHeight());
    OVRect region(0, 0, width, height);
    if (request.isThumbnail) {
        // A thumbnail is cut from the middle and not enlarged. For a 400 x 240 source and a 320 x
        // 320 target, the target becomes 320 x 240 and the region starts at x = 40, y = 0.
        target.width = std::min(target.width, width);
        target.height = std::min(target.height, height);
        region = OVRect((width - target.width) / 2, (height - target.height) / 2, target.width, target.height);
    }
    // The properties are those of the source, not of the processed image. If it has none, the
    // caller's value stays untouched.
    if (properties && source->imageProperties()) *properties = *source->imageProperties();
    processed->convertToPreviewMode();
    // The output at full size needs no scaled copy (a copy of a 24 MP picture costs hundreds of megabytes).
    const bool fullSize = !request.isThumbnail && (target.width <= 0 || target.height <= 0 ||
                                                   (target.width >= width && target.height >= height));
    // A requested side of 0 or less means full size, as does a target at least as large as the
    // source on both sides. Otherwise a full-size request scales the whole picture: 6000 x 4000
    // with a target of 3000 x 2000 keeps the whole region and halves it.
    OVImageRef result = fullSize ? processed : processed->OVImageFromRect(region, target, true, true);
    if (!result) return nullptr;
    // Outputs keep 16 bits a channel; thumbnails need 8.
    result->setExportDepth(request.isThumbnail ? 8 : 16);
    return result->newCGImageForExport();
}

}  // namespace ov
