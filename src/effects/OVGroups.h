// The group classes whose effects live with other effect families (made by class name, so a group holds an
// effect once its family has registered it), and the registration of all fifteen group classes.
#pragma once
#include <initializer_list>
#include <vector>

#include "engine/OVGroup.h"

namespace ov {

// A new effect of a registered class, or none (logged) when no family registered it.
OVEffectPtr OVEffectNamed(const char* className);
// The given effects in order, without the missing ones.
std::vector<OVEffectPtr> OVEffectList(std::initializer_list<OVEffectPtr> effects);

class OVSmartContrastGroup : public OVGroupClass<OVSmartContrastGroup> {
public:
    static constexpr const char* kClassName = "OVSmartContrastGroup";
    static constexpr const char* kLabelKey = "Pro Contrast";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

class OVTonalContrastGlobalGroup : public OVGroupClass<OVTonalContrastGlobalGroup> {
public:
    static constexpr const char* kClassName = "OVTonalContrastGlobalGroup";
    static constexpr const char* kLabelKey = "Structure";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

class OVDetailsGroup : public OVGroupClass<OVDetailsGroup> {
public:
    static constexpr const char* kClassName = "OVDetailsGroup";
    static constexpr const char* kLabelKey = "Details";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

class OVSharpenGroup : public OVGroupClass<OVSharpenGroup> {
public:
    static constexpr const char* kClassName = "OVSharpenGroup";
    static constexpr const char* kLabelKey = "Micro Sharpness";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

class OVVignetteGroup : public OVGroupClass<OVVignetteGroup> {
public:
    static constexpr const char* kClassName = "OVVignetteGroup";
    static constexpr const char* kLabelKey = "Vignette";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

// Older "Exposure": histogram equalisation, exposure, contrast, shadows, highlights.
class OVExposureGroup : public OVGroupClass<OVExposureGroup> {
public:
    static constexpr const char* kClassName = "OVExposureGroup";
    static constexpr const char* kLabelKey = "Exposure";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

class OVDetailGroup : public OVGroupClass<OVDetailGroup> {
public:
    static constexpr const char* kClassName = "OVDetailGroup";
    static constexpr const char* kLabelKey = "Detail";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

class OVTonalContrastGroup : public OVGroupClass<OVTonalContrastGroup> {
public:
    static constexpr const char* kClassName = "OVTonalContrastGroup";
    static constexpr const char* kLabelKey = "Micro Structure";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

class OVTonalMapGroup : public OVGroupClass<OVTonalMapGroup> {
public:
    static constexpr const char* kClassName = "OVTonalMapGroup";
    static constexpr const char* kLabelKey = "Tonal Map";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

// Older "Final Touches": brightness, contrast, vignette, grain.
class OVFinalTouchesGroup : public OVGroupClass<OVFinalTouchesGroup> {
public:
    static constexpr const char* kClassName = "OVFinalTouchesGroup";
    static constexpr const char* kLabelKey = "Final Touches";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

// Registers the fifteen group classes by class name (the eight of the default layer and the seven that only
// stored documents name).
void OVRegisterGroups();

}  // namespace ov
