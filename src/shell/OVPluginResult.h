// Plug-in mode's result: the full-size render written where the host expects it, in the format the launch asked
// for, and the run's outcome told to the host. Shared by the editing window's Apply and the windowless road.
#pragma once
#include <memory>
#include <string>

#include "engine/OVLayer.h"
#include "imageio/OVCGImage.h"

namespace ov {

class OVImage;

// Writes `result` to the plug-in-mode manager's save path as the source's own type, or as TIFF when the launch
// named an extras path, with the source's properties. The file appears whole or not at all. Returns false, with
// the reason in `failure`, when nothing was written: no result, no save path, a type that cannot be written (a
// camera RAW source), or a failed write; the file at the save path is then as it was.
bool OVWritePluginResult(const OVCGImageRef& result, const std::shared_ptr<OVImage>& source, std::string* failure);

// Tells the host how the run ended: a written result is "app_termination_ok" and apply; anything else is
// "app_termination_cancel", "app_termination_ok" and cancel, so that nothing unwritten is ever taken as applied.
// The plug-in-mode manager reports only the first outcome of the run.
void OVReportPluginOutcome(bool written);

// After an applied run, writes the applied settings to the launch's preset exchange file (when it named one), for
// the host to record in its action. False, with the reason logged, when they cannot be written; the result stands.
bool OVRecordAppliedSettings(const OVPresetParameters& parameters);

}  // namespace ov
