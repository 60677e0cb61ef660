// Registration of the detail effect family: pro contrast, structure, details, micro sharpness and vignette.
#include "effects/Details.h"
#include "effects/OVEffectsCatalogue.h"
#include "effects/Sharpen.h"
#include "effects/SmartContrast.h"
#include "effects/TonalContrastGlobal.h"
#include "effects/Vignette.h"

namespace ov {

void OVRegisterDetailEffects() {
    OVRegisterEffectClass<OVSmartContrastEffect>();
    OVRegisterEffectClass<OVTonalContrastGlobalEffect>();
    OVRegisterEffectClass<OVDetailsEffect>();
    OVRegisterEffectClass<OVSharpenEffect>();
    OVRegisterEffectClass<OVVignetteEffect>();
}

}  // namespace ov
