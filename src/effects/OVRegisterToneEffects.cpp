// Registration of the tone effect family: colour temperature, basic tune, colour and opacity effects.
#include "effects/Color.h"
#include "effects/Final.h"
#include "effects/HighlightsShadows.h"
#include "effects/OVEffectsCatalogue.h"
#include "effects/Tone.h"
#include "effects/WhiteBalance.h"

namespace ov {

// Makes the thirteen effect classes of the tone family available by class name.
// OVRegisterEffectsCatalogue calls it first of the three families, inside its call_once. The older
// exposure and final touches groups construct their tone effects directly, so their default lists
// do not rely on these entries.
void OVRegisterToneEffects() {
    OVRegisterEffectClass<OVWhiteBalanceEffect>();
    OVRegisterEffectClass<OVExposureEffect>();
    OVRegisterEffectClass<OVContrastEffect>();
    OVRegisterEffectClass<OVBrightnessEffect>();
    OVRegisterEffectClass<OVHighlightsEffect>();
    OVRegisterEffectClass<OVShadowsEffect>();
    OVRegisterEffectClass<OVVibranceEffectS>();
    OVRegisterEffectClass<OVSaturationEffect>();
    OVRegisterEffectClass<OVVibranceEffect>();
    OVRegisterEffectClass<OVHueEffect>();
    OVRegisterEffectClass<OVSmartSaturationEffect>();
    OVRegisterEffectClass<OVColorContrastEffect>();
    OVRegisterEffectClass<OVFinalEffect>();
}

}  // namespace ov
