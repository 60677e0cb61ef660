// What a parameter row makes of one report of its slider: parameter value, undo step, modifying flag and the
// clearing of the active preset. Kept apart from the row's widget so that it is tested without a window.
#pragma once
#include <functional>
#include <memory>

#include "controls/OVSliderModel.h"
#include "engine/OVParameter.h"

namespace ov {

// One report (value v, state) of the slider bound to `parameter`. When v differs from the parameter's value:
// the first change of a gesture is one undoable change (the parameter then counts as modifying) and, for a
// parameter that presets may hold (`representedObject`), clears the active preset through `clearPreset`; any
// other state changes the value without undo. Then a press sets the modifying flag and a release clears it.
void OVApplyParameterSliderReport(OVParameter& parameter, double value, int state,
                                  const std::shared_ptr<OVObject>& representedObject,
                                  const std::function<void()>& clearPreset);

}  // namespace ov
