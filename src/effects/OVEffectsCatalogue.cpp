// Registers every group and effect class by name.
#include "effects/OVEffectsCatalogue.h"

#include <mutex>

namespace ov {

void OVRegisterEffectsCatalogue() {
    static std::once_flag once;
    std::call_once(once, [] {
        OVRegisterToneEffects();
        OVRegisterDetailEffects();
        OVRegisterOlderEffects();
    });
}

}  // namespace ov
