// The groups of other effect families, made by class name, and the registration of every group class.
#include "effects/OVGroups.h"

#include "effects/Color.h"
#include "effects/Final.h"
#include "effects/HighlightsShadows.h"
#include "effects/Tone.h"
#include "effects/WhiteBalance.h"
#include "foundation/OVLog.h"

namespace ov {

// Builds the default effect lists of ten groups and registers the group classes. Effects of other
// families are looked up by a class name string at run time, so their headers are not needed here,
// while the tone effects are made directly with std::make_shared and do not depend on
// registration. A failed lookup is logged and comes back null, and OVEffectList then drops it. The
// catalogue registers the effect families before it calls OVRegisterGroups.
OVEffectPtr OVEffectNamed(const char* className) {
    OVEffectPtr e = OVEffect::effectWithClassName(className);
    if (!e) OVLog("No effect class named %s is registered; its group goes without it", className);
    return e;
}

// A dropped entry moves the later ones forward, so an effect's index in the result is not fixed:
// three entries with the first one null give a list of two.
std::vector<OVEffectPtr> OVEffectList(std::initializer_list<OVEffectPtr> effects) {
    std::vector<OVEffectPtr> list;
    for (const OVEffectPtr& e : effects)
        if (e) list.push_back(e);
    return list;
}

// The string is not checked at compile time; a mistyped name still builds and leaves the group
// with an empty list and a log line.
std::vector<OVEffectPtr> OVSmartContrastGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVSmartContrastEffect")});
}

std::vector<OVEffectPtr> OVTonalContrastGlobalGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVTonalContrastGlobalEffect")});
}

std::vector<OVEffectPtr> OVDetailsGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVDetailsEffect")});
}

std::vector<OVEffectPtr> OVSharpenGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVSharpenEffect")});
}

std::vector<OVEffectPtr> OVVignetteGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVVignetteEffect")});
}

// Only the first entry can be missing; the list then has four effects and starts with exposure.
std::vector<OVEffectPtr> OVExposureGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVHistEqEffect"), std::make_shared<OVExposureEffect>(),
                         std::make_shared<OVContrastEffect>(), std::make_shared<OVShadowsEffect>(),
                         std::make_shared<OVHighlightsEffect>()});
}

std::vector<OVEffectPtr> OVDetailGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVDetailEffect")});
}

// This class is registered with the older family, unlike OVTonalContrastGlobalEffect, which
// belongs to the detail family.
std::vector<OVEffectPtr> OVTonalContrastGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVTonalContrastEffect")});
}

std::vector<OVEffectPtr> OVTonalMapGroup::defaultEffects() const {
    return OVEffectList({OVEffectNamed("OVTonalMapEffect")});
}

// The two named effects come from different families, vignette from detail and grain from older.
// Brightness and contrast stay at positions 0 and 1 even if both lookups fail.
std::vector<OVEffectPtr> OVFinalTouchesGroup::defaultEffects() const {
    return OVEffectList({std::make_shared<OVBrightnessEffect>(), std::make_shared<OVContrastEffect>(),
                         OVEffectNamed("OVVignetteEffect"), OVEffectNamed("OVGrainEffect")});
}

void OVRegisterGroups() {
    // The default layer's groups, bottom to top.
    OVRegisterGroupClass<OVWhiteBalanceGroup>();
    OVRegisterGroupClass<OVToneGroup>();
    OVRegisterGroupClass<OVSmartContrastGroup>();
    OVRegisterGroupClass<OVTonalContrastGlobalGroup>();
    OVRegisterGroupClass<OVDetailsGroup>();
    OVRegisterGroupClass<OVSharpenGroup>();
    OVRegisterGroupClass<OVVignetteGroup>();
    OVRegisterGroupClass<OVFinalGroup>();
    // Groups only stored documents name.
    OVRegisterGroupClass<OVExposureGroup>();
    OVRegisterGroupClass<OVColorGroup>();
    OVRegisterGroupClass<OVDetailGroup>();
    OVRegisterGroupClass<OVTonalContrastGroup>();
    OVRegisterGroupClass<OVTonalMapGroup>();
    OVRegisterGroupClass<OVColorGroupS>();
    OVRegisterGroupClass<OVFinalTouchesGroup>();
}

}  // namespace ov
