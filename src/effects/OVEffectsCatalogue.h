// The effects subsystem's start-up: registers every group and effect class by name and the default layer.
#pragma once

namespace ov {

// Registers all group and effect classes and the default layer's group list. Safe to call more than once.
void OVRegisterEffectsCatalogue();

// Each family of effects registers its own classes; the catalogue calls them.
void OVRegisterToneEffects();  // colour temperature, basic tune, colour and opacity effects
void OVRegisterDetailEffects();  // pro contrast, structure, details, micro sharpness, vignette
void OVRegisterOlderEffects();  // effects only older documents name

}  // namespace ov
