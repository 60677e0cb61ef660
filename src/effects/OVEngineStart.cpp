// The engine's start in a process.
#include "effects/OVEngineStart.h"

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "filters/cpu.h"
#include "foundation/OVAllocatorPolicy.h"

namespace ov {

void OVStartEngine(bool tuneAllocator) {
    if (tuneAllocator) OVConfigureAllocator();
    simd_detect();
    OVRegisterEffectsCatalogue();
    OVRegisterEngineArchive();
}

}  // namespace ov
