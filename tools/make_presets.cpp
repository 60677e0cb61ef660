// Writes the built-in preset folders (resources/Presets/<group>/<preset>) from the looks below, through the same
// way the application takes: values set on a default layer, the preset dictionary prepared from it, the preset
// saved. Run it again whenever parameters change:
//   make_presets <output folder>      writes the folders (existing files of these names are replaced)
//   make_presets --list               prints the default layer's parameter identifiers, ranges and defaults
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVPresetGroup.h"

namespace {

using namespace ov;

// One slider value of a look. The identifier must match a parameter's own identifier exactly,
// because find compares whole strings, and the value is in that parameter's units: main checks it
// against minValue and maxValue without rescaling it.
struct Setting {
    const char* identifier;
    float value;
};
// A preset to be written. The name doubles as the last part of its path, and the settings are
// applied in list order, so an identifier listed twice would end with its later value. Parameters
// that are not listed keep the default layer's values.
struct Look {
    const char* name;
    std::vector<Setting> settings;
};
// One preset group. The name becomes a directory below the output folder, so it has to be usable
// as a single path component.
struct Folder {
    const char* name;
    std::vector<Look> looks;
};

// Values are slider positions, tuned by measuring the looks on the sample photographs (preset_contact_sheet
// --measure): Natural presets change little, Vivid ones add colour, Dramatic ones contrast, Soft ones take contrast
// away, Monochrome ones the colour. The vibrance slider leaves colours as they are at +33.3 and dulls them below, and
// an export runs it whenever its group has another change: presets that touch the Basic Tune group and do not mean
// to dull set it at 34 or above.
const std::vector<Folder> kFolders = {
    {"Natural",
     {
         {"Gentle Lift",
          {{"OVExposureEffect_Exposure", 5}, {"OVShadowsEffect_shadows", 25}, {"OVVibranceEffectS_Vibrance", 40}}},
         {"Clear Day",
          {{"OVContrastEffect_contrast", 12},
           {"OVVibranceEffectS_Vibrance", 42},
           {"OVDetailsEffect_Overall_Small_Detail", 20}}},
         {"Open Shadows",
          {{"OVShadowsEffect_shadows", 50},
           {"OVHighlightsEffect_highlights", -10},
           {"OVVibranceEffectS_Vibrance", 38}}},
         {"True Colour", {{"OVVibranceEffectS_Vibrance", 45}, {"Saturation", 3}, {"OVContrastEffect_contrast", 5}}},
         {"Soft Polish",
          {{"OVExposureEffect_Exposure", 3},
           {"OVVibranceEffectS_Vibrance", 38},
           {"OVSharpenEffect_Amount", 20},
           {"OVDetailsEffect_Overall_Small_Detail", 12},
           {"OVDetailsEffect_Overall_Medium_Detail", 10}}},
     }},
    {"Vivid",
     {
         {"Pop", {{"OVVibranceEffectS_Vibrance", 75}, {"OVContrastEffect_contrast", 18}, {"Saturation", 8}}},
         {"Punchy Landscape",
          {{"OVVibranceEffectS_Vibrance", 65},
           {"OVContrastEffect_contrast", 14},
           {"OVHighlightsEffect_highlights", -15},
           {"OVSmartContrastEffect_Midtones", 20},
           {"OVDetailsEffect_Overall_Medium_Detail", 20},
           {"OVDetailsEffect_Overall_Large_Detail", 25}}},
         {"Bright Colour",
          {{"OVExposureEffect_Exposure", 7},
           {"OVHighlightsEffect_highlights", -10},
           {"OVVibranceEffectS_Vibrance", 60},
           {"Saturation", 12}}},
         {"Crisp Detail",
          {{"OVDetailsEffect_Overall_Small_Detail", 40},
           {"OVDetailsEffect_Overall_Medium_Detail", 30},
           {"OVVibranceEffectS_Vibrance", 60},
           {"Saturation", 6},
           {"OVContrastEffect_contrast", 8}}},
         {"Summer",
          {{"OVVibranceEffectS_Vibrance", 60},
           {"OVExposureEffect_Exposure", 8},
           {"OVShadowsEffect_shadows", 15},
           {"Saturation", 10}}},
     }},
    {"Dramatic",
     {
         {"Deep Contrast",
          {{"OVContrastEffect_contrast", 28},
           {"OVHighlightsEffect_highlights", -15},
           {"OVVibranceEffectS_Vibrance", 36},
           {"OVSmartContrastEffect_Midtones", 30},
           {"OVDetailsEffect_Overall_Large_Detail", 30},
           {"OVVignetteEffect_Amount", -25}}},
         {"Dark Mood",
          {{"OVExposureEffect_Exposure", -12},
           {"OVContrastEffect_contrast", 25},
           {"OVVibranceEffectS_Vibrance", 34},
           {"Saturation", -25},
           {"OVVignetteEffect_Amount", -35}}},
         {"Storm",
          {{"OVContrastEffect_contrast", 30},
           {"OVHighlightsEffect_highlights", -20},
           {"OVVibranceEffectS_Vibrance", 34},
           {"Saturation", -20},
           {"OVTonalContrastGlobalEffect_Midtones", 30},
           {"OVDetailsEffect_Overall_Medium_Detail", 35}}},
         {"Grit",
          {{"OVDetailsEffect_Overall_Small_Detail", 50},
           {"OVDetailsEffect_Overall_Medium_Detail", 40},
           {"OVTonalContrastGlobalEffect_Midtones", 40},
           {"OVContrastEffect_contrast", 20},
           {"OVVibranceEffectS_Vibrance", 34},
           {"Saturation", -30}}},
         {"Spotlight",
          {{"OVVignetteEffect_Amount", -60},
           {"OVVignetteEffect_CenterBrightness", 25},
           {"OVContrastEffect_contrast", 15},
           {"OVVibranceEffectS_Vibrance", 36}}},
     }},
    {"Soft",
     {
         {"Haze",
          {{"OVContrastEffect_contrast", -55},
           {"OVExposureEffect_Exposure", 5},
           {"OVVibranceEffectS_Vibrance", 30},
           {"Saturation", -10}}},
         {"Pastel",
          {{"OVContrastEffect_contrast", -55},
           {"OVExposureEffect_Exposure", 10},
           {"OVVibranceEffectS_Vibrance", 34},
           {"Saturation", -35}}},
         {"Smooth Skin",
          {{"OVDetailsEffect_Overall_Small_Detail", -40},
           {"OVDetailsEffect_Overall_Medium_Detail", -25},
           {"OVShadowsEffect_shadows", 15},
           {"OVVibranceEffectS_Vibrance", 36}}},
         {"Dreamy",
          {{"OVDetailsEffect_Overall_Medium_Detail", -35},
           {"OVDetailsEffect_Overall_Small_Detail", -30},
           {"OVExposureEffect_Exposure", 8},
           {"OVContrastEffect_contrast", -45},
           {"OVVibranceEffectS_Vibrance", 38},
           {"OVVignetteEffect_Amount", 20}}},
         {"Low Key Soft",
          {{"OVExposureEffect_Exposure", -10},
           {"OVContrastEffect_contrast", -30},
           {"OVShadowsEffect_shadows", 15},
           {"OVVibranceEffectS_Vibrance", 34}}},
     }},
    {"Monochrome",
     {
         {"Classic Black and White", {{"Saturation", -100}, {"OVContrastEffect_contrast", 15}}},
         {"High Contrast Mono",
          {{"Saturation", -100},
           {"OVContrastEffect_contrast", 40},
           {"OVSmartContrastEffect_Midtones", 40},
           {"OVDetailsEffect_Overall_Large_Detail", 30}}},
         {"Soft Mono", {{"Saturation", -100}, {"OVContrastEffect_contrast", -45}, {"OVExposureEffect_Exposure", 5}}},
         {"Mono Detail",
          {{"Saturation", -100},
           {"OVDetailsEffect_Overall_Small_Detail", 40},
           {"OVDetailsEffect_Overall_Medium_Detail", 30}}},
         {"Faded",
          {{"Saturation", -65},
           {"OVContrastEffect_contrast", -50},
           {"OVExposureEffect_Exposure", 6},
           {"OVVibranceEffectS_Vibrance", 34}}},
     }},
};

// Looks through the groups in layer order and returns the first parameter whose identifier matches
// exactly, so with a duplicate identifier the earlier group would win. Null means that no group
// has it; main reports that as an error, which is how a misspelt identifier in the table shows up.
OVParameterPtr find(const OVLayerPtr& layer, const std::string& identifier) {
    for (const auto& g : layer->groups())
        for (const auto& p : g->parameters())
            if (p->identifier() == identifier) return p;
    return nullptr;
}

}  // namespace

// Exit codes: 0 when the list was printed or all presets were saved, 1 when a folder, a setting or
// a save failed, 2 for wrong usage. The table is checked look by look while writing, so a failure
// leaves the presets of the earlier looks on disk.
int main(int argc, char** argv) {
    // Both registrations run ahead of the argument check, so they are in place for the list as
    // well as for writing, before the first layer or preset is created.
    OVRegisterEffectsCatalogue();
    OVRegisterEngineArchive();
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_presets <output folder> | --list\n");
        return 2;
    }
    // The flag is compared before the argument is taken as a path, so a folder of that very name
    // has to be given as ./--list.
    if (std::string(argv[1]) == "--list") {
        OVLayerPtr layer = OVLayer::bexleyLayer();
        // Each line gives the group, the identifier to use in a Setting, and the range that main
        // accepts for it. Parameters with an empty identifier are left out, as a Setting has no
        // useful way to name them.
        for (const auto& g : layer->groups())
            for (const auto& p : g->parameters())
                if (!p->identifier().empty())
                    std::printf("%s %s [%g, %g] default %g\n", g->identifier().c_str(), p->identifier().c_str(),
                                double(p->minValue()), double(p->maxValue()), double(p->defaultValue()));
        return 0;
    }
    const std::filesystem::path out = argv[1];
    // One coordinator serves all looks; what changes from look to look is the layer activated on
    // it.
    auto coordinator = std::make_shared<OVLayerCoordinator>();
    // Set before the first activateLayer call, so that it covers every activation in the loop.
    coordinator->setShouldPostNotifications(false);
    int written = 0;
    for (const Folder& folder : kFolders) {
        // The group is needed only for its null check. The presets below are addressed by their
        // own paths and are not added to this object.
        OVPresetGroupPtr group = OVPresetGroup::initWithPath((out / folder.name).string());
        if (!group) {
            std::fprintf(stderr, "cannot make the folder %s\n", (out / folder.name).c_str());
            return 1;
        }
        for (const Look& look : folder.looks) {
            // Each look starts from a new default layer, so nothing carries over from the one
            // before. With a shared layer, the smart contrast midtones of 40 in High Contrast Mono
            // would still be set in Soft Mono, which does not mention them.
            OVLayerPtr layer = OVLayer::bexleyLayer();
            for (const Setting& s : look.settings) {
                OVParameterPtr p = find(layer, s.identifier);
                // A value out of range stops the run instead of being clamped, so a saved preset
                // holds the number written in the table. Both ends of the range are allowed: a
                // Saturation of -100 passes when the minimum is -100. The null test has to come
                // first, since the other two read the parameter.
                if (!p || s.value < p->minValue() || s.value > p->maxValue()) {
                    std::fprintf(stderr, "%s: no parameter %s takes %g\n", look.name, s.identifier, double(s.value));
                    return 1;
                }
                if (!p->canBeAddedToPreset()) {  // white balance and the layer's amount stay out of presets
                    std::fprintf(stderr, "%s: %s cannot be stored in a preset\n", look.name, s.identifier);
                    return 1;
                }
                p->setValue(s.value);
            }
            // Activation comes after the last setValue and before the preparation:
            // preparePresetParameters takes no layer argument, so the active layer is what ties
            // the dictionary to this look.
            coordinator->activateLayer(layer);
            OVPresetParameters parameters = coordinator->preparePresetParameters();
            // The path is built from the output folder, the group and the look, for example
            // out/Natural/Gentle Lift, and no extension is added here.
            OVPresetPtr preset = OVPreset::initWithPath((out / folder.name / look.name).string());
            // The dictionary is handed over by address. It is declared before the preset and lives
            // to the end of this pass, so it is still there when save runs; keep that order if
            // this is moved.
            preset->setParameters(&parameters);
            if (!preset->save()) {
                std::fprintf(stderr, "cannot write %s\n", preset->path().c_str());
                return 1;
            }
            // Counted only after a successful save. With the table above, a complete run reports
            // 25 presets in 5 folders.
            ++written;
        }
    }
    std::printf("%d presets in %zu folders written to %s\n", written, kFolders.size(), out.c_str());
    return 0;
}
