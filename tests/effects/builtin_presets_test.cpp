// The built-in presets do what their names say, measured on photographs: colourfulness, contrast, brightness,
// detail, the dark tones, the edges and clipping against the untouched render.
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVPresetGroup.h"
#include "foundation/OVLog.h"
#include "look_metrics.h"

using namespace ov;

namespace {

// What a preset changed: differences of brightness, dark tones and the edges' ratio; changes of contrast,
// colourfulness and detail in per cent; the shares of pixels newly clipped, in per cent.
struct Change {
    // The order of these fields is a contract: changeOf fills them by position, so a field moved
    // here without moving its value there would still compile and swap two measures.
    double brightness, contrast, colour, detail, darkTones, edges, clippedHighlights, clippedShadows;
};

Change changeOf(const looks::Measures& before, const looks::Measures& after) {
    // A measure going from 0.20 to 0.23 gives about +15, one that halves gives -50, and one that
    // drops to nothing gives -100. The first argument must not be zero, because the division would
    // then yield infinity or NaN.
    auto percent = [](double a, double b) { return 100.0 * (b / a - 1.0); };
    return {after.brightness - before.brightness,
            percent(before.contrast, after.contrast),
            percent(before.colourfulness, after.colourfulness),
            percent(before.detail, after.detail),
            after.darkTones - before.darkTones,
            after.edges - before.edges,
            100.0 * (after.clippedHighlights - before.clippedHighlights),
            100.0 * (after.clippedShadows - before.clippedShadows)};
}

// What each preset's name promises, beyond its folder's rule (in the test below).
const std::map<std::string, std::function<void(const Change&)>>& promises() {
    // The key is folder, slash, preset name, exactly as the test below builds it. The size of the
    // table is also the number of presets the test expects to meet for each photo, so adding or
    // removing a preset means editing this table too.
    static const std::map<std::string, std::function<void(const Change&)>> table = {
        {"Natural/Gentle Lift", [](const Change& c) { EXPECT_GE(c.brightness, 0.02); }},
        {"Natural/Clear Day",
         [](const Change& c) {
             EXPECT_GE(c.contrast, 2);
             EXPECT_GE(c.detail, 10);
         }},
        {"Natural/Open Shadows", [](const Change& c) { EXPECT_GE(c.darkTones, 0.015); }},
        {"Natural/True Colour", [](const Change& c) { EXPECT_GE(c.colour, 5); }},
        {"Natural/Soft Polish", [](const Change& c) { EXPECT_GE(c.detail, 10); }},
        {"Vivid/Pop", [](const Change& c) { EXPECT_GE(c.colour, 20); }},
        {"Vivid/Punchy Landscape", [](const Change& c) { EXPECT_GE(c.contrast, 2); }},
        {"Vivid/Bright Colour", [](const Change& c) { EXPECT_GE(c.brightness, 0.015); }},
        {"Vivid/Crisp Detail", [](const Change& c) { EXPECT_GE(c.detail, 30); }},
        {"Vivid/Summer", [](const Change& c) { EXPECT_GE(c.brightness, 0.02); }},
        {"Dramatic/Deep Contrast", [](const Change& c) { EXPECT_GE(c.contrast, 4); }},
        {"Dramatic/Dark Mood",
         [](const Change& c) {
             // Promises of a decrease are upper bounds below zero: a brightness change of -0.05
             // passes, -0.01 fails.
             EXPECT_LE(c.brightness, -0.03);
             EXPECT_LE(c.colour, -10);
         }},
        {"Dramatic/Storm",
         [](const Change& c) {
             EXPECT_GE(c.contrast, 3);
             EXPECT_LE(c.colour, -5);
             EXPECT_GE(c.detail, 20);
         }},
        {"Dramatic/Grit",
         [](const Change& c) {
             EXPECT_GE(c.detail, 50);
             EXPECT_LE(c.colour, -10);
         }},
        {"Dramatic/Spotlight", [](const Change& c) { EXPECT_LE(c.edges, -0.1); }},
        {"Soft/Haze", [](const Change& c) { EXPECT_GE(c.brightness, 0.02); }},
        {"Soft/Pastel",
         [](const Change& c) {
             EXPECT_GE(c.brightness, 0.02);
             EXPECT_LE(c.colour, -15);
         }},
        {"Soft/Dreamy", [](const Change& c) { EXPECT_LE(c.detail, -8); }},
        {"Soft/Low Key Soft", [](const Change& c) { EXPECT_LE(c.brightness, -0.02); }},
        {"Soft/Smooth Skin", [](const Change& c) { EXPECT_LE(c.detail, -8); }},
        {"Monochrome/Classic Black and White", [](const Change& c) { EXPECT_GE(c.contrast, 2); }},
        {"Monochrome/High Contrast Mono", [](const Change& c) { EXPECT_GE(c.contrast, 8); }},
        {"Monochrome/Soft Mono", [](const Change& c) { EXPECT_LE(c.contrast, -3); }},
        {"Monochrome/Mono Detail", [](const Change& c) { EXPECT_GE(c.detail, 30); }},
        {"Monochrome/Faded",
         [](const Change& c) {
             EXPECT_LE(c.contrast, -3);
             // Two bounds make a window: a colourfulness of 50 must end up between about 10 and
             // 25. Some colour has to survive, which is why folderRule leaves this preset out of
             // the limit for Monochrome.
             EXPECT_GE(c.colour, -80);
             EXPECT_LE(c.colour, -50);
         }},
    };
    return table;
}

// Each folder's rule: what all its presets do, and how much clipping they may add.
void folderRule(const std::string& folder, const std::string& preset, const Change& c) {
    // These two folders may push more pixels into black, up to 4 in a hundred of the whole picture
    // instead of 1.5. The limit for highlights is the same for all folders.
    const bool strong = folder == "Dramatic" || folder == "Monochrome";
    // The limit is on the added share, not the total: going from 1% of the pixels clipped to 3%
    // counts as 2 and passes. A preset that reduces clipping gives a negative number and passes as
    // well.
    EXPECT_LE(c.clippedHighlights, 2.5);
    EXPECT_LE(c.clippedShadows, strong ? 4.0 : 1.5);
    EXPECT_LE(std::fabs(c.brightness), 0.1);
    if (folder == "Natural") {
        EXPECT_GE(c.colour, 0);  // never duller
        EXPECT_LE(c.colour, 25);
        // Tightens the general limit of 0.1 checked above, again in both directions.
        EXPECT_LE(std::fabs(c.brightness), 0.05);
    } else if (folder == "Vivid") {
        EXPECT_GE(c.colour, 12);
    } else if (folder == "Soft" && preset != "Smooth Skin") {
        EXPECT_LE(c.contrast, -3);
    } else if (folder == "Monochrome" && preset != "Faded") {
        // Stops just short of -100, so a tiny remainder of measured colour does not fail a black
        // and white look.
        EXPECT_LE(c.colour, -99);
    }
}

}  // namespace

// For each photo, renders it once without a preset as the baseline, then once per preset, and
// checks the change against the folder's rule and the preset's own promise. A missed threshold is
// recorded and the loop goes on, so one run reports all the looks that are off.
TEST(BuiltInPresets, EachDoesWhatItsNameSays) {
    OVRegisterEffectsCatalogue();
    OVRegisterEngineArchive();
    const bool quiet = OVLogSetQuiet(true);  // the render's progress lines
    const std::string presets = CRESTEL_RESOURCES_DIR "/Presets";
    // A colour landscape at a quarter of its pixels, and a portrait.
    struct Photo {
        std::string path;
        // Applies to each side, so 0.5 turns 4000 by 3000 into 2000 by 1500, a quarter of the
        // pixels.
        double scale;
    };
    for (const Photo& photo :
         {Photo{CRESTEL_SOURCE_DIR "/samples/kite-em1.jpg", 0.5}, Photo{CRESTEL_TESTDATA_DIR "/astronaut.png", 1.0}}) {
        const OVImageRef full = OVImage::imageWithURL(photo.path);
        ASSERT_TRUE(full) << photo.path;
        const OVImageRef source = full->OVImageConstrainedToSize(
            OVSize{double(full->imageWidth()) * photo.scale, double(full->imageHeight()) * photo.scale});
        // The baseline goes through the same renderer as the looks, so whatever rendering itself
        // does to the photo cancels out of the comparison.
        const OVImageRef original = looks::renderLook(source, nullptr);
        ASSERT_TRUE(original);
        // The dark pixels are chosen once, from the baseline, and the same positions are measured
        // in each look. Choosing them again per look would compare different parts of the picture,
        // and darkTones would no longer show what happened to the shadows.
        const std::vector<size_t> dark = looks::darkestQuarter(*original);
        const looks::Measures before = looks::measure(*original, dark);
        size_t seen = 0;
        for (const char* folder : {"Natural", "Vivid", "Dramatic", "Soft", "Monochrome"}) {
            OVPresetGroupPtr group = OVPresetGroup::initWithPath(presets + "/" + folder);
            ASSERT_TRUE(group) << folder;
            for (const OVPresetPtr& p : group->presets()) {
                const std::string name = std::string(folder) + "/" + p->name();
                SCOPED_TRACE(name + " on " + photo.path);
                ASSERT_TRUE(p->parameters());
                const OVImageRef look = looks::renderLook(source, &*p->parameters());
                ASSERT_TRUE(look);
                const Change c = changeOf(before, looks::measure(*look, dark));
                folderRule(folder, p->name(), c);
                auto promise = promises().find(name);
                // Works together with the count after the loops: this catches a preset without a
                // promise, the count catches a promise whose preset was not found.
                ASSERT_NE(promise, promises().end()) << "a built-in preset the test does not know";
                promise->second(c);
                ++seen;
            }
        }
        EXPECT_EQ(seen, promises().size());
    }
    // Puts back the setting that was in force before the test.
    OVLogSetQuiet(quiet);
}
