// Registers every group and effect class by name.
#include "effects/OVEffectsCatalogue.h"

#include <mutex>

#include "effects/OVGroups.h"

namespace ov {

void OVRegisterEffectsCatalogue() {
    static std::once_flag once;
    std::call_once(once, [] {
        OVRegisterToneEffects();
        OVRegisterDetailEffects();
        OVRegisterOlderEffects();
        // The default layer's list of group class names is the engine's; the groups answer to those names here.
        OVRegisterGroups();
    });
}

}  // namespace ov
