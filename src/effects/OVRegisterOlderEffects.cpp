// Registration of the older effect family: the effects only older documents name.
#include "effects/Detail.h"
#include "effects/Grain.h"
#include "effects/HistEq.h"
#include "effects/OVEffectsCatalogue.h"
#include "effects/TonalContrast.h"
#include "effects/TonalMap.h"
#include "effects/WhitesBlacks.h"

namespace ov {

void OVRegisterOlderEffects() {
    OVRegisterEffectClass<OVHistEqEffect>();
    OVRegisterEffectClass<OVWhitesBlacksEffect>();
    OVRegisterEffectClass<OVGrainEffect>();
    OVRegisterEffectClass<OVDetailEffect>();
    OVRegisterEffectClass<OVTonalContrastEffect>();
    OVRegisterEffectClass<OVTonalMapEffect>();
}

}  // namespace ov
