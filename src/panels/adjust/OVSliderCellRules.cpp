// A parameter slider's report turned into parameter changes.
#include "panels/adjust/OVSliderCellRules.h"

#include <cmath>

namespace ov {

void OVApplyParameterSliderReport(OVParameter& parameter, double value, int state,
                                  const std::shared_ptr<OVObject>& representedObject,
                                  const std::function<void()>& clearPreset) {
    const double current = double(parameter.value());
    // NaN on either side counts as a change.
    if (value != current || std::isnan(value) || std::isnan(current)) {
        if (state == OVSliderStateFirstChange) {
            // Only this first change is undoable; later ones in the gesture go through setValue(),
            // so one undo step covers the whole drag.
            parameter.setUndoableValue(float(value));
            parameter.setModifying(true);
            auto* represented = dynamic_cast<OVParameter*>(representedObject.get());
            if (represented && represented->canBeAddedToPreset() && clearPreset) clearPreset();
        } else {
            parameter.setValue(float(value));
        }
    }
    // Outside the value test on purpose: a release that repeats the current value must still end
    // the modifying state.
    if (state == OVSliderStatePressed) parameter.setModifying(true);
    else if (state == OVSliderStateReleased) parameter.setModifying(false);
}

}  // namespace ov
