// OVBatchSettingsController: the batch window's settings view: a pop-up of preset groups ("None" first) and,
// once a group is chosen, a pop-up of that group's presets. The settings hold the chosen group's name, the
// preset's name and its identifier; empty strings mean no choice.
//
// OVRenderBatchImage is the per-image block the editing window installs: it renders one image of a batch with
// the chosen preset on a private layer controller that has no undo manager and posts no notifications.
#pragma once
#include <QPointer>
#include <string>
#include <vector>

#include "engine/OVPresetGroup.h"
#include "services/OVAbstractBatchSettingsController.h"
#include "services/OVBatchProcessing.h"

class QComboBox;
class QLabel;

namespace ov {

inline constexpr const char* kOVBatchSettingsPresetGroup = "presetGroup";
inline constexpr const char* kOVBatchSettingsPresetName = "presetName";
inline constexpr const char* kOVBatchSettingsPresetID = "presetID";

class OVBatchSettingsController : public OVAbstractBatchSettingsController {
    Q_OBJECT
public:
    explicit OVBatchSettingsController(QObject* parent = nullptr);
    ~OVBatchSettingsController() override;

    QWidget* view() override;
    void awakeFromNib();
    void viewDidLoad();

    OVBatchSettings batchSettings() const { return batchSettings_; }
    void setBatchSettings(const OVBatchSettings* settings);
    const std::vector<OVPresetGroupPtr>& presetsGroups() const { return presetsGroups_; }
    void setPresetsGroups(std::vector<OVPresetGroupPtr> groups) { presetsGroups_ = std::move(groups); }

    QComboBox* presetsGroupPopupButton() const { return presetsGroupPopupButton_; }
    QComboBox* presetsPopupButton() const { return presetsPopupButton_; }
    QLabel* presetsTextField() const { return presetsTextField_; }

    void presetGroupChanged();
    void presetChanged();
    void adjustUI();
    void setupPresetsGroups();
    void updatePresetsGroupPopup();
    void updatePresetPopup();

private:
    std::string value(const char* key) const;
    // The group the group pop-up shows; none for "None".
    OVPresetGroupPtr selectedGroup() const;

    OVBatchSettings batchSettings_;
    std::vector<OVPresetGroupPtr> presetsGroups_;
    QPointer<QWidget> view_;
    QComboBox* presetsGroupPopupButton_ = nullptr;
    QComboBox* presetsPopupButton_ = nullptr;
    QLabel* presetsTextField_ = nullptr;
    bool adjusting_ = false;  // the pop-ups are being refilled: their change signals are not the user's
};

// Renders one batch image (see OVBatchImageRequest); `backingScale` is the editing window's screen scale, by
// which a thumbnail's wanted size is multiplied. None when the image cannot be read or rendered.
OVCGImageRef OVRenderBatchImage(const OVBatchImageRequest& request, std::optional<OVImageProperties>* properties,
                                double backingScale);

}  // namespace ov
