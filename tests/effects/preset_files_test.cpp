// Presets and preset folders: reading and saving, identifiers, favourites, the naming rules, unusable names,
// folder reloads and copies.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "effects/preset_fixtures.h"
#include "engine/OVPresetGroup.h"
#include "engine/archive_fixtures.h"
#include "foundation/OVKeyedArchive.h"

namespace {

using namespace presettest;

using PresetTest = PresetFixture;

// Presets and their folders are exercised through real files below the fixture's root, often by
// saving with one object and reading the same path through another. Three things are tracked
// separately: the identifier follows the parameters, the favourite key follows the name and the
// identifiers of groups and parameters, and the path follows renames and moves between folders.
// Because a rename or an add changes the object it is called on, the steps inside a test depend on
// their order. Later tests store unfitting values and apply what was read to a real layer.
TEST_F(PresetTest, PresetForAMissingFileIsEmptyAndSavesAnEmptyRoot) {
    const fs::path path = dir("g") / "Soft";
    OVPresetPtr p = OVPreset::initWithPath(path);
    // A path without a file still gives a preset, named after the last path component. Its missing
    // parameters are an empty optional, not an empty map.
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->parameters().has_value());
    EXPECT_EQ(p->name(), "Soft");
    EXPECT_EQ(p->amount(), 100);
    ASSERT_TRUE(p->save());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bytes are unarchived directly rather than through OVPreset, which would hide whether the
    // parameters key was left out or written with nothing in it.
    auto root = OVUnarchivedEngineRootItem(bytes);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root->kind(), OVArchiveItem::Kind::Dictionary);
    EXPECT_TRUE(root->entries().empty());
}

TEST_F(PresetTest, SavedParametersReadBackAsCopies) {
    const fs::path path = dir("g") / "Bright";
    OVPresetPtr p = OVPreset::initWithPath(path);
    OVPresetParameters source = params(20);
    p->setParameters(&source);
    source["OVToneGroup"]["OVExposureEffect_Exposure"]->setValue(99);  // the preset holds its own copy
    ASSERT_TRUE(p->save());
    OVPresetPtr back = OVPreset::initWithPath(path);
    ASSERT_TRUE(back && back->parameters());
    // The map holds pointers to its parameters, so copying the map alone would have shared them
    // and let the 99 reach the file. Reading 20 shows that the parameters themselves were copied.
    EXPECT_EQ(back->parameters()->at("OVToneGroup").at("OVExposureEffect_Exposure")->value(), 20);
    EXPECT_EQ(back->presetID(), p->presetID());
}

TEST_F(PresetTest, IdentifierFollowsContentNotNameOrFileBytes) {
    const fs::path g = dir("g");
    OVPresetPtr a = OVPreset::initWithPath(g / "A");
    OVPresetPtr b = OVPreset::initWithPath(g / "B");
    OVPresetParameters p20 = params(20), p21 = params(21);
    a->setParameters(&p20);
    b->setParameters(&p20);
    EXPECT_EQ(a->presetID().size(), 32u);
    EXPECT_EQ(a->presetID(), b->presetID());
    b->setParameters(&p21);
    EXPECT_NE(a->presetID(), b->presetID());

    // A file written by other means (objects in another order) gets the identifier of its content.
    archivetest::HandArchive h;
    // The archive is built from the inside out, since each dictionary needs the number of the
    // object it refers to: parameter, then group, then the dictionary of groups under the
    // parameters key. The content equals that of preset A: exposure 20 in a range of -100 to 100,
    // default 0.
    const uint64_t param =
        h.object("OVParameter", h.parameterFields("OVExposureEffect_Exposure", -100, 100, 20, 0, "Exposure"));
    const uint64_t inner = h.dictionary({{"OVExposureEffect_Exposure", param}});
    const uint64_t root = h.dictionary({{OVPresetParametersKey, h.dictionary({{"OVToneGroup", inner}})}});
    const std::vector<uint8_t> bytes = h.bytes(root);
    ASSERT_TRUE(OVWriteFileAtomically(g / "Other", bytes));
    OVPresetPtr other = OVPreset::initWithPath(g / "Other");
    ASSERT_TRUE(other);
    // Without this check the next one would prove little: equal bytes would give equal identifiers
    // even if the digest were taken over the file.
    EXPECT_NE(a->archivedData(), bytes);
    EXPECT_EQ(other->presetID(), a->presetID());
}

TEST_F(PresetTest, UnreadableAndOlderFiles) {
    const fs::path g = dir("g");
    touch(g / ".DS_Store", "\x01\x02garbage");
    EXPECT_FALSE(OVPreset::initWithPath(g / ".DS_Store"));

    archivetest::HandArchive h;
    // An array where the dictionary of groups belongs counts as an older file: the preset loads,
    // but without parameters. This differs from the two refusals in this test, garbage bytes and a
    // group whose value is a string, which give no preset at all.
    const uint64_t list = h.array({h.parameter("X", 0, 1, 1, 0)});
    ASSERT_TRUE(OVWriteFileAtomically(g / "Old", h.bytes(h.dictionary({{OVPresetParametersKey, list}}))));
    OVPresetPtr old = OVPreset::initWithPath(g / "Old");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->parameters().has_value());

    archivetest::HandArchive bad;
    const uint64_t notParams = bad.dictionary({{OVPresetParametersKey, bad.dictionary({{"G", bad.string("x")}})}});
    ASSERT_TRUE(OVWriteFileAtomically(g / "Bad", bad.bytes(notParams)));
    EXPECT_FALSE(OVPreset::initWithPath(g / "Bad"));
}

// The favourite entry is found through a digest of the name and identifiers that does not change between runs.
TEST_F(PresetTest, FavouriteKeyIsAStableDigestAndSurvivesChanges) {
    const fs::path g = dir("g");
    OVPresetPtr p = OVPreset::initWithPath(g / "A");
    OVPresetParameters p20 = params(20);
    p->setParameters(&p20);
    // The literal pins the digest itself. A changed hash would still pass comparisons made within
    // one run, but would no longer find favourites stored under the earlier keys.
    EXPECT_EQ(p->favoriteKey(), "3694575707320539176");
    OVPresetPtr valuesOnly = OVPreset::initWithPath(g / "A");
    OVPresetParameters p30 = params(30);
    valuesOnly->setParameters(&p30);
    EXPECT_EQ(valuesOnly->favoriteKey(), p->favoriteKey());  // values do not count
    OVPresetParameters otherGroup = params(20, "OVColorGroup");
    valuesOnly->setParameters(&otherGroup);
    EXPECT_NE(valuesOnly->favoriteKey(), p->favoriteKey());

    // The file must exist before the rename below, which is expected to move it from A to B.
    ASSERT_TRUE(p->save());
    p->setFavorite(true);
    EXPECT_TRUE(p->favorite());
    // The name is part of the key, so the old key has to be taken before the rename to look up its
    // entry afterwards.
    const std::string oldKey = p->favoriteKey();
    std::string name = "B";
    OVError error;
    ASSERT_TRUE(p->setName(&name, &error)) << error.localizedDescription;
    EXPECT_EQ(name, "B");
    EXPECT_TRUE(fs::exists(g / "B"));
    EXPECT_FALSE(fs::exists(g / "A"));
    EXPECT_TRUE(p->favorite());
    auto favorites = defaults_->dictionaryForKey(OVPresetFavoriteKey);
    ASSERT_TRUE(favorites && favorites->find(oldKey));
    // The entry under the old key stays in the dictionary but is switched to false, so a later
    // preset with the same name and identifiers does not start out as a favourite.
    EXPECT_FALSE(favorites->find(oldKey)->boolValue());

    // Another group changes the key without any rename, so setParameters has to carry the
    // favourite over as well.
    OVPresetParameters p40 = params(40, "OVColorGroup");
    p->setParameters(&p40);
    EXPECT_TRUE(p->favorite());
    p->setName(std::string("C"));
    EXPECT_TRUE(p->favorite());
}

// ---- Naming rules ---------------------------------------------------------------------------------------------

TEST_F(PresetTest, NamingTable) {
    const fs::path g = dir("g");
    touch(g / "Soft");
    touch(g / "Soft 2");
    touch(g / "X");
    touch(g / "X 2");
    OVPresetGroupPtr group = OVPresetGroup::initWithPath(g);
    ASSERT_TRUE(group);
    OVPresetParameters p = params(5);

    struct Case {
        const char* what;
        std::function<std::string()> act;
        const char* expected;
    };
    const fs::path src = dir("src");
    // The cases run in this order on one folder and lean on each other: the second creates X 3,
    // which the third then finds taken. Creating and adding resolve clashes differently: creating
    // X beside X and X 2 gives X 3, while adding X beside X, X 2 and X 3 gives X 2 3, not X 4.
    const std::vector<Case> cases = {
        {"create Soft next to Soft and Soft 2", [&] { return group->createPresetWithName("Soft", &p)->name(); },
         "Soft 3"},
        {"create X next to X and X 2", [&] { return group->createPresetWithName("X", &p)->name(); }, "X 3"},
        {"add X next to X, X 2 and X 3",
         [&] {
             OVPresetPtr outside = OVPreset::initWithPath(src / "X");
             outside->setParameters(&p);
             EXPECT_TRUE(outside->save());
             OVError e;
             EXPECT_TRUE(group->addPreset(outside, &e));
             EXPECT_TRUE(fs::exists(src / "X"));  // the source file stays
             return outside->name();
         },
         "X 2 3"},
        {"rename a preset to its own name",
         [&] {
             // The preset's own file counts as taken, so renaming Own to Own succeeds and gives
             // Own 2. The name actually used is written back through the pointer.
             OVPresetPtr own = group->createPresetWithName("Own", &p);
             std::string name = "Own";
             OVError e;
             EXPECT_TRUE(own->setName(&name, &e));
             return name;
         },
         "Own 2"},
        {"rename a folder to a sibling's name",
         [&] {
             dir("Mine");
             OVPresetGroupPtr other = OVPresetGroup::initWithPath(dir("Other"));
             std::string name = "Mine";
             OVError e;
             EXPECT_TRUE(other->setName(&name, &e));
             EXPECT_EQ(other->path(), (root_ / "Mine 2").string());
             return other->name();
         },
         "Mine 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.act(), c.expected) << c.what;
    // The order is plain string comparison, not numeric, so X 2 3 comes before X 3.
    const auto list = group->presets();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const OVPresetPtr& a, const OVPresetPtr& b) { return a->name() < b->name(); }));
}

TEST_F(PresetTest, NamesThatAreNoFileNamesAreRefused) {
    // The group sits two levels down so that ../escape would land in folder/escape, still inside
    // the fixture's root, where the check after the loop can look for it.
    const fs::path g = dir("folder/g");
    OVPresetGroupPtr group = OVPresetGroup::initWithPath(g);
    OVPresetParameters p = params(5);
    OVPresetPtr existing = group->createPresetWithName("Kept", &p);
    ASSERT_TRUE(existing);
    // The last name needs its explicit length of 5: built from the literal alone, the string would
    // end at the embedded null and become the ordinary name nul.
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", ".hidden", "a/b", "../escape", "/etc/x", std::string("nul\0x", 5)}) {
        OVError e;
        EXPECT_FALSE(group->createPresetWithName(bad, &p, &e)) << bad;
        EXPECT_EQ(e.domain, kOVErrorDomainBexley);
        EXPECT_EQ(e.code, -1);
        std::string name = bad;
        EXPECT_FALSE(existing->setName(&name, &e)) << bad;
        // setName takes the name by pointer and may write to it, so the bad name is put back
        // before the folder is tried.
        name = bad;
        EXPECT_FALSE(group->setName(&name, &e)) << bad;
    }
    EXPECT_EQ(existing->path(), (g / "Kept").string());
    EXPECT_FALSE(fs::exists(root_ / "folder" / "escape"));
    EXPECT_EQ(group->path(), g.string());
}

TEST_F(PresetTest, CopyOntoAnExistingFileIsAConflict) {
    const fs::path g = dir("g");
    OVPresetGroupPtr group = OVPresetGroup::initWithPath(g);
    OVPresetParameters p = params(5);
    OVPresetPtr a = group->createPresetWithName("A", &p);
    group->createPresetWithName("B", &p);
    OVError e;
    EXPECT_FALSE(a->copyToPath(g / "B", true, &e));
    EXPECT_EQ(e.localizedDescription, "Preset name conflict");
    EXPECT_EQ(e.domain, kOVErrorDomainBexley);
    // A refused copy must leave the preset pointing at its own file, since a successful move to
    // another folder changes the path.
    EXPECT_EQ(a->path(), (g / "A").string());
    EXPECT_TRUE(fs::exists(g / "A"));
}

// ---- Folder reloads -------------------------------------------------------------------------------------------

TEST_F(PresetTest, ReloadReadsPresetFilesOnlyAndKeepsUnchangedObjects) {
    const fs::path g = dir("g");
    touch(g / ".DS_Store", "garbage");
    OVPresetParameters p = params(5);
    // Y lies one level down in g/X. Neither it nor the garbage .DS_Store may show up in the group,
    // which leaves Z as the only preset.
    OVPresetPtr inner = OVPreset::initWithPath(dir("g/X") / "Y");
    inner->setParameters(&p);
    ASSERT_TRUE(inner->save());
    OVPresetPtr z = OVPreset::initWithPath(g / "Z");
    z->setParameters(&p);
    ASSERT_TRUE(z->save());

    OVPresetGroupPtr group = OVPresetGroup::initWithPath(g);
    ASSERT_EQ(group->presets().size(), 1u);
    OVPresetPtr first = group->presets()[0];
    EXPECT_EQ(first->name(), "Z");
    group->reloadData();
    ASSERT_EQ(group->presets().size(), 1u);
    // This compares pointers, not content: an unchanged file must keep its object, so that
    // references held elsewhere stay current after a reload.
    EXPECT_EQ(group->presets()[0], first);

    // Values changed on disk: a new object with the new values.
    OVPresetParameters changed = params(50);
    // A second object writes the file, so the group's own object for Z knows nothing of the change
    // and only the reload can discover it.
    OVPresetPtr writer = OVPreset::initWithPath(g / "Z");
    writer->setParameters(&changed);
    ASSERT_TRUE(writer->save());
    group->reloadData();
    ASSERT_EQ(group->presets().size(), 1u);
    EXPECT_NE(group->presets()[0], first);
    EXPECT_EQ(group->presets()[0]->presetID(), writer->presetID());
}

TEST_F(PresetTest, RemoveDeletesOwnFilesOnlyAndMarksDeleted) {
    OVPresetGroupPtr a = OVPresetGroup::initWithPath(dir("a"));
    OVPresetGroupPtr b = OVPresetGroup::initWithPath(dir("b"));
    OVPresetParameters p = params(5);
    OVPresetPtr one = a->createPresetWithName("One", &p);
    OVError e;
    ASSERT_TRUE(b->addPreset(one, &e));
    // Adding to b copies the file and points the same object at the copy. From here a still lists
    // the preset, but its path lies in b.
    EXPECT_EQ(one->path(), (root_ / "b" / "One").string());
    a->removePreset(one);  // its file now lies in b: a keeps its own file
    EXPECT_TRUE(one->deleted());
    EXPECT_TRUE(fs::exists(root_ / "a" / "One"));
    EXPECT_TRUE(a->presets().empty());
    // The preset is already marked deleted by the first removal, yet b must still delete the file,
    // because now the path lies in its own folder.
    b->removePreset(one);
    EXPECT_FALSE(fs::exists(root_ / "b" / "One"));
}

// Presets written by hand: a list or kind its parameter does not take refuses the preset with a message; numbers
// no slider takes are made to fit and the rest is kept. Applying never reaches the list's length assertion.
TEST_F(PresetTest, StoredListsAndNumbersAreCheckedAgainstTheirParameters) {
    auto cell = [](std::vector<double> values) {
        return OVCustomCellParameter::parameterWithCellClass("OVVignetteControlCell", std::move(values));
    };
    auto slider = [](const char* identifier, float value) {
        // The widest float range keeps setValue from clamping, so a number such as FLT_MAX really
        // gets into the file.
        auto p = OVParameter::parameterWithName("P", -FLT_MAX, FLT_MAX, 0, identifier);
        p->setValue(value);
        return p;
    };
    struct Case {
        const char* what;
        OVPresetParameters parameters;
        bool read;
    } cases[] = {
        {"vignette centre of three values", {{"OVVignetteGroup", {{"", cell({0.1, 0.2, 0.3})}}}}, false},
        {"vignette centre of two values", {{"OVVignetteGroup", {{"", cell({0.1, 0.2})}}}}, true},
        {"a list where a slider is", {{"OVToneGroup", {{"OVExposureEffect_Exposure", cell({1, 2})}}}}, false},
        {"exposure at the float maximum", {{"OVToneGroup", {{"OVExposureEffect_Exposure", slider("", 0)}}}}, true},
        {"a group this version lacks", {{"OVNoSuchGroup", {{"X", cell({1, 2, 3})}}}}, true},
    };
    cases[3].parameters["OVToneGroup"]["OVExposureEffect_Exposure"] = slider("OVExposureEffect_Exposure", FLT_MAX);
    for (Case& c : cases) {
        // The description doubles as the file name, which is why the error message can be searched
        // for it: a refusal has to say which preset it concerns.
        const fs::path path = dir("hand") / c.what;
        OVPresetPtr written = OVPreset::initWithPath(path);
        written->setParameters(&c.parameters);
        ASSERT_TRUE(written->save()) << c.what;
        OVError error;
        OVPresetPtr read = OVPreset::initWithPath(path, &error);
        ASSERT_EQ(bool(read), c.read) << c.what;
        if (!read) {
            EXPECT_NE(error.localizedDescription.find(c.what), std::string::npos) << error.localizedDescription;
            continue;
        }
        // Applying to a real layer fits every value to its slider.
        OVLayerPtr layer = realDefaultLayer();
        layer->activateParameters(&*read->parameters());
        for (const auto& g : layer->groups())
            for (const auto& p : g->parameters()) {
                EXPECT_TRUE(std::isfinite(p->value())) << c.what;
                if (p->identifier() == "OVExposureEffect_Exposure" && &c == &cases[3]) {
                    // FLT_MAX is finite and would pass the check above, so the fit to the slider's
                    // upper end of 100 is tested separately.
                    EXPECT_EQ(p->value(), 100) << c.what;
                }
            }
    }
}

TEST_F(PresetTest, ApplyingAListThatDoesNotFitChangesNothing) {
    OVLayerPtr layer = realDefaultLayer();
    // The vignette group is found by its position in the layer, and its control cell by being the
    // last parameter. The cast and the assertion after it catch a changed layout.
    OVGroupPtr vignette = layer->groups()[6];
    auto live = std::dynamic_pointer_cast<OVCustomCellParameter>(vignette->parameters().back());
    ASSERT_TRUE(live);
    for (const std::vector<double>& stored : {std::vector<double>{0.1, 0.2, 0.3}, std::vector<double>{NAN, 0.2}}) {
        vignette->applyPresetParameter(OVCustomCellParameter::parameterWithCellClass("OVVignetteControlCell", stored),
                                       live);
        // Both lists are refused whole: three values do not fit a pair, and one NaN also keeps the
        // valid 0.2 beside it from being taken. The cell stays at its starting 0.5, 0.5, so these
        // cases must run before the one that does change it.
        EXPECT_EQ(live->values(), (std::vector<double>{0.5, 0.5}));
    }
    vignette->applyPresetParameter(OVCustomCellParameter::parameterWithCellClass("OVVignetteControlCell", {2, 0.25}),
                                   live);
    // Numbers merely out of range are clamped instead of refused: 2 becomes 1, and 0.25 passes
    // unchanged.
    EXPECT_EQ(live->values(), (std::vector<double>{1, 0.25}));
}

TEST_F(PresetTest, AFileFarLargerThanAPresetIsRefusedUnread) {
    const fs::path path = dir("big") / "Huge";
    touch(path);
    // That is 1,048,577 bytes, one more than 1 MiB. The message is checked as well, because a file
    // of zeros could also be refused as unreadable, which would say nothing about the size limit.
    fs::resize_file(path, (uintmax_t(1) << 20) + 1);  // sparse
    OVError error;
    EXPECT_FALSE(OVPreset::initWithPath(path, &error));
    EXPECT_NE(error.localizedDescription.find("too large"), std::string::npos) << error.localizedDescription;
}

TEST_F(PresetTest, FolderThatCannotBeMadeGivesNone) {
    // A plain file stands where the folder should be, so no group results. A path with two missing
    // levels, by contrast, is accepted.
    touch(root_ / "file");
    EXPECT_FALSE(OVPresetGroup::initWithPath(root_ / "file"));
    EXPECT_TRUE(OVPresetGroup::initWithPath(root_ / "deep" / "er"));
}

}  // namespace
