// Writing plug-in mode's result and telling the host the outcome.
#include "shell/OVPluginResult.h"

#include "engine/OVImage.h"
#include "foundation/OVLog.h"
#include "imageio/OVColorMatch.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVTrace.h"
#include "shell/OVDistributedNotifications.h"
#include "shell/OVRecordedPreset.h"

namespace ov {

bool OVWritePluginResult(const OVCGImageRef& result, const std::shared_ptr<OVImage>& source, std::string* failure) {
    auto fail = [failure](std::string reason) {
        OVLog("Error: the plug-in result was not written: %s", reason.c_str());
        if (failure) *failure = std::move(reason);
        return false;
    };
    OVSPluginModeManager& manager = OVSPluginModeManager::sharedManager();
    if (!result) return fail("nothing was rendered");
    const std::optional<std::string> savePath = manager.savePath();
    // Without a save path there is nowhere the host will look: a cancel, never an assertion.
    if (!savePath || savePath->empty()) return fail("Image path in plugin mode should be not nil");
    std::string type = source ? source->type() : std::string();
    if (manager.lightroomExtrasResPath()) type = kUTTypeTIFF;
    if (type.empty() || !OVTypeCanBeWritten(type))
        return fail("the source's type (" + (type.empty() ? std::string("camera RAW") : type) + ") cannot be written");
    const OVImageProperties* properties = source && source->imageProperties() ? &*source->imageProperties() : nullptr;
    // The host gets its picture back in its own colour space (and profile): a host that ignores profiles then
    // sees an unedited picture unchanged. A space the result cannot go back to keeps the working space's.
    OVCGImageRef written = result;
    if (OVColorSpaceRef own =
            source && source->originalColorSpace() ? OVColorSpaceForReturn(*source->originalColorSpace()) : nullptr) {
        if (OVCGImageRef converted = OVCGImageConvertedToColorSpace(result, own, true)) written = converted;
        else
            OVLog("Error: the plug-in result stays in the working colour space: it cannot be converted to %s",
                  own->name().c_str());
    }
    OVError error;
    if (!OVImageDestinationWrite(*written, *savePath, type, properties, OVImageDestinationOptions(), &error))
        return fail(error.localizedDescription);
    OVTrace("plugin-result-written");
    return true;
}

bool OVRecordAppliedSettings(const OVPresetParameters& parameters) {
    const std::optional<std::string> path = OVSPluginModeManager::sharedManager().presetPath();
    if (!path || path->empty()) return true;
    std::string error;
    if (OVWriteRecordedPreset(*path, parameters, &error)) return true;
    OVLog("Error: the applied settings were not recorded: %s", error.c_str());
    return false;
}

void OVReportPluginOutcome(bool written) {
    // One outcome a run: a second Apply or a Cancel after it changes nothing the host has been told.
    if (!OVSPluginModeManager::sharedManager().reportedOutcome().empty()) return;
    if (written) {
        OVPostDistributedNotification("app_termination_ok");
        OVSPluginModeManager::sharedManager().applyPluginMode();
        return;
    }
    OVPostDistributedNotification("app_termination_cancel");
    OVPostDistributedNotification("app_termination_ok");
    OVSPluginModeManager::sharedManager().cancelPluginMode();
}

}  // namespace ov
