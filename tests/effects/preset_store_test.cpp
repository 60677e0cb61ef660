// Preset store: first start, group order and errors, reloads, the lookup matrix, moves, name checks, the presets
// list for the bridge tool and favourite pruning.
#include <gtest/gtest.h>

#include "effects/preset_fixtures.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVNotificationCenter.h"

namespace {

using namespace presettest;

// Gives each test an empty built-in folder and a custom folder that is named but not yet made.
// Tests put files on disk first, then call store() to load them, and check both what the manager
// reports and what is left on disk.
class PresetStoreTest : public PresetFixture {
protected:
    // The base SetUp comes first because it sets root_. Only builtIn_ is created; custom_ and its
    // parent "data" stay missing so that the manager has to make them itself.
    void SetUp() override {
        PresetFixture::SetUp();
        builtIn_ = dir("builtin");
        custom_ = root_ / "data" / "Presets";
    }
    // A built-in group with presets of the given names and exposure values.
    void builtInGroup(const std::string& name, const std::vector<std::pair<std::string, float>>& presets) {
        // Writes real preset files through OVPreset, one folder for each group. Tests call this
        // before store(), so the files are there when the manager loads.
        const fs::path g = dir("builtin/" + name);
        for (const auto& [presetName, value] : presets) {
            OVPresetPtr p = OVPreset::initWithPath(g / presetName);
            // The qualifier is needed because the new local variable already hides the function of
            // the same name in its own initialiser.
            OVPresetParameters params = presettest::params(value);
            p->setParameters(&params);
            // ASSERT_TRUE returns without a value on failure, so this helper has to be void.
            ASSERT_TRUE(p->save());
        }
    }
    OVPresetManagerPtr store() { return OVPresetManager::managerWithFolders(builtIn_, custom_); }
    static std::vector<std::string> names(const std::vector<OVPresetGroupPtr>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) out.push_back(g->name());
        return out;
    }

    fs::path builtIn_, custom_;
};

// Neither the custom folder nor its parent exists here, so finding "User Presets" on disk proves
// that the whole chain of folders was made. The built-in folder is empty and gives no groups.
TEST_F(PresetStoreTest, FirstStartMakesUserPresetsWithItsParents) {
    OVPresetManagerPtr m = store();
    EXPECT_TRUE(fs::is_directory(custom_ / "User Presets"));
    ASSERT_EQ(names(m->customPresetGroups()), std::vector<std::string>{"User Presets"});
    EXPECT_TRUE(m->customPresetGroups()[0]->expanded());
    EXPECT_TRUE(m->defaultPresetGroups().empty());
}

TEST_F(PresetStoreTest, GroupsSortAndRefuseTakenOrUnusableNames) {
    OVPresetManagerPtr m = store();
    OVError e;
    ASSERT_TRUE(m->createGroupWithName("beta", &e));
    ASSERT_TRUE(m->createGroupWithName("Alpha", &e));
    // The groups were created as beta, then Alpha, so creation order would fail here. "User
    // Presets" stands first although by name it would sort after Alpha.
    EXPECT_EQ(names(m->customPresetGroups()), (std::vector<std::string>{"User Presets", "Alpha", "beta"}));

    struct Case {
        std::string name;
        const char* domain;
        std::string description;
    };
    // An empty name is refused with the same text as a taken one. An empty description in a row
    // means that only the domain and the code are checked, not the text.
    const std::vector<Case> refused = {
        {"beta", kOVErrorDomainBexley, "Preset Group with such name already exists. Pick different name."},
        {"", kOVErrorDomainBexley, "Preset Group with such name already exists. Pick different name."},
        {"a/b", kOVErrorDomainBexley, ""},
        {"../outside", kOVErrorDomainBexley, ""},
    };
    for (const Case& c : refused) {
        OVError err;
        EXPECT_FALSE(m->createGroupWithName(c.name, &err)) << c.name;
        EXPECT_EQ(err.domain, c.domain) << c.name;
        EXPECT_EQ(err.code, -1);
        if (!c.description.empty()) {
            EXPECT_EQ(err.localizedDescription, c.description);
        }
    }
    // Joined to the custom folder data/Presets, "../outside" would land in data/outside, so this
    // path shows whether a refused name still made a folder.
    EXPECT_FALSE(fs::exists(root_ / "data" / "outside"));
    // User Presets, Alpha and beta: the four refusals added nothing to the list.
    EXPECT_EQ(m->customPresetGroups().size(), 3u);

    OVError err;
    // Index 0 is User Presets, which can't be removed. Index 1 is Alpha; once it is gone beta
    // moves to index 1, so the last check below asks about beta.
    EXPECT_FALSE(m->removeGroup(m->customPresetGroups()[0], &err));
    EXPECT_EQ(err.localizedDescription, "User Presets group should not be deleted");
    EXPECT_EQ(err.domain, kOVErrorDomainBexxley);
    EXPECT_TRUE(m->removeGroup(m->customPresetGroups()[1], &err));
    EXPECT_FALSE(fs::exists(custom_ / "Alpha"));
    EXPECT_FALSE(m->isItemEditable(m->customPresetGroups()[0]));
    EXPECT_TRUE(m->isItemEditable(m->customPresetGroups()[1]));
}

TEST_F(PresetStoreTest, ReloadFollowsTheDiskAndAddsEachFolderOnce) {
    OVPresetManagerPtr m = store();
    // These folders are made behind the manager's back, so only reloadData can bring them in.
    // "Nested" lies one level too deep to become a group.
    fs::create_directories(custom_ / "Mine" / "Nested");
    fs::create_directories(custom_ / "Gone");
    m->reloadData();
    // The second reload with nothing changed on disk would list groups twice if loading appended
    // to the old list.
    m->reloadData();
    EXPECT_EQ(names(m->customPresetGroups()), (std::vector<std::string>{"User Presets", "Gone", "Mine"}));
    fs::remove_all(custom_ / "Gone");
    m->reloadData();
    EXPECT_EQ(names(m->customPresetGroups()), (std::vector<std::string>{"User Presets", "Mine"}));
}

// Where a preset lives against whether a lookup by name and identifier finds it.
TEST_F(PresetStoreTest, LookupMatrix) {
    builtInGroup("Natural", {{"Gentle", 10}});
    OVPresetManagerPtr m = store();
    OVError e;
    ASSERT_TRUE(m->createGroupWithName("Mine", &e));
    // Different exposures give the presets different contents, so each lookup below has one right
    // answer. The value 20 is used again later on purpose.
    OVPresetParameters p20 = params(20), p30 = params(30), p40 = params(40);
    OVPresetPtr user = m->createPresetWithName("Mood", &p20, &e);
    // Index 0 is User Presets, so the group just created is at index 1.
    OVPresetGroupPtr mine = m->customPresetGroups()[1];
    OVPresetPtr other = mine->createPresetWithName("Other", &p30);
    OVPresetPtr fav = mine->createPresetWithName("Fav", &p40);
    fav->setFavorite(true);
    OVPresetPtr builtIn = m->defaultPresetGroups()[0]->presets()[0];

    struct Case {
        const char* where;
        OVPresetPtr preset;
    };
    // Comparing the pointers checks that the lookup returns the loaded object itself and not an
    // equal copy. Name and identifier must both match: a wrong name with the right identifier
    // finds nothing, and neither does the reverse.
    for (const Case& c : {Case{"built-in", builtIn}, Case{"User Presets", user}, Case{"other custom folder", other},
                          Case{"favourite in another folder", fav}}) {
        EXPECT_EQ(m->presetWithName(c.preset->name(), c.preset->presetID()), c.preset) << c.where;
        EXPECT_FALSE(m->presetWithName(c.preset->name() + "x", c.preset->presetID())) << c.where;
        EXPECT_FALSE(m->presetWithName(c.preset->name(), std::string(32, '0'))) << c.where;
    }
    // Same content under two names: the name decides.
    OVPresetPtr twin = mine->createPresetWithName("Twin", &p20);
    // Mood and Twin both hold an exposure of 20, so their identifiers are equal: the identifier
    // follows the parameters, not the name. An identifier alone therefore can't tell such presets
    // apart.
    EXPECT_EQ(twin->presetID(), user->presetID());
    EXPECT_EQ(m->presetWithName("Twin", user->presetID()), twin);
    EXPECT_EQ(m->presetWithName("Mood", user->presetID()), user);
    // Group index 1 stands for the favourites here, not for the second entry of
    // customPresetGroups().
    EXPECT_EQ(m->presetsForGroupIndex(1), m->favoritePresets());
    EXPECT_FALSE(m->isItemEditable(builtIn));
    EXPECT_TRUE(m->isItemEditable(user));
}

TEST_F(PresetStoreTest, CreatePostsAndNameChecksIgnoreCase) {
    builtInGroup("Natural", {{"Gentle", 10}});
    OVPresetManagerPtr m = store();
    int posted = 0;
    // Passing m.get() limits the observer to notifications sent by this manager. The block
    // captures posted by reference, so the token has to be removed before posted goes out of
    // scope.
    auto token = OVNotificationCenter::defaultCenter().addObserver(OVPresetManagerDidAddPresetNotification, m.get(),
                                                                   [&](const OVNotification&) { ++posted; });
    OVPresetParameters p = params(20);
    OVError e;
    // Creating a custom preset succeeds although a built-in one has the same name;
    // canAddPresetWithName is the separate check that reports the clash. The refused "../x" posts
    // nothing, so the count stays at 1.
    ASSERT_TRUE(m->createPresetWithName("Gentle", &p, &e));
    EXPECT_FALSE(m->createPresetWithName("../x", &p, &e));
    OVNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(m->canAddPresetWithName("gENTLE"));
    EXPECT_TRUE(m->canAddPresetWithName("Fresh"));
}

// The move keeps the same OVPreset object: its path changes, its old file goes and the target
// group lists that very pointer. deleted() is true after a move although the preset lives on in
// the target, so it doesn't mean that the preset is gone.
TEST_F(PresetStoreTest, MoveBindsToTheTargetAndRemovesTheOldFile) {
    OVPresetManagerPtr m = store();
    OVError e;
    ASSERT_TRUE(m->createGroupWithName("Mine", &e));
    OVPresetParameters p = params(20);
    OVPresetPtr preset = m->createPresetWithName("Mood", &p, &e);
    OVPresetGroupPtr from = m->customPresetGroups()[0], to = m->customPresetGroups()[1];
    ASSERT_TRUE(m->movePreset(preset, from, to, &e)) << e.localizedDescription;
    EXPECT_EQ(preset->path(), (custom_ / "Mine" / "Mood").string());
    EXPECT_FALSE(fs::exists(custom_ / "User Presets" / "Mood"));
    EXPECT_TRUE(preset->deleted());
    EXPECT_TRUE(from->presets().empty());
    ASSERT_EQ(to->presets().size(), 1u);
    EXPECT_EQ(to->presets()[0], preset);
}

TEST_F(PresetStoreTest, PresetsListForTheBridgeTool) {
    // B is written before A, so the order checked below comes from sorting and not from creation.
    builtInGroup("B-Vivid", {{"Pop", 30}});
    builtInGroup("A-Natural", {{"Gentle", 10}, {"Clear", 15}});
    OVPresetManagerPtr m = store();
    const fs::path out = root_ / "list.plist";
    ASSERT_TRUE(m->storePresetsInfoToPath(out));
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    OVPlistFormat format;
    auto root = OVPlistRead(bytes, &format);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(format, OVPlistFormat::XML);
    const OVPlistArray& list = root->arrayValue();
    // The list is flat and alternates a group name with the array of its presets: two built-in
    // groups and User Presets make 3 x 2 = 6 entries. Names sit at even indexes, and an empty
    // group still has its array.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].stringValue(), "A-Natural");
    ASSERT_EQ(list[1].arrayValue().size(), 2u);
    const OVPlistDictionary& first = list[1].arrayValue()[0].dictionaryValue();
    // The test doesn't fix which of Gentle and Clear comes first; it looks up whichever name it
    // reads and compares the identifiers.
    OVPresetPtr gentle = m->presetWithName(first.find("name")->stringValue());
    ASSERT_TRUE(gentle);
    EXPECT_EQ(first.find("id")->stringValue(), gentle->presetID());
    EXPECT_EQ(list[2].stringValue(), "B-Vivid");
    EXPECT_EQ(list[4].stringValue(), "User Presets");
    EXPECT_TRUE(list[5].arrayValue().empty());

    OVError e;
    // The folder "missing" doesn't exist, so the file can't be written and the call must fail with
    // a message.
    EXPECT_FALSE(m->storePresetsInfoToPath((root_ / "missing" / "list.plist").string(), &e));
    EXPECT_FALSE(e.localizedDescription.empty());
}

// File names are bytes: a control character or a byte that is not UTF-8 must not make the list unreadable, and
// each name as the list carries it still finds its preset.
TEST_F(PresetStoreTest, PresetsListIsWellFormedXMLForAnyFileName) {
    OVPresetManagerPtr m = store();
    // The first literal is split because a hex escape takes in all hex digits that follow: without
    // the break, the c of "control" would become part of \x01.
    const std::vector<std::string> names = {
        "Tab\tand\x01"
        "control",
        "Latin-1 \xe9t\xe9",
        "A&B <c> \"d\" 'e'",
        "Carriage\rreturn",
        "\xc3\xa9t\xc3\xa9 \xe2\x98\x80",
        "Del\x7f\x1f"};
    std::vector<OVPresetPtr> created;
    for (size_t i = 0; i < names.size(); ++i) {
        // Exposures 10 to 15 give each preset its own identifier, so a lookup can't succeed
        // through another preset's content.
        OVPresetParameters p = params(float(10 + i));
        OVError error;
        OVPresetPtr preset = m->createPresetWithName(names[i], &p, &error);
        ASSERT_TRUE(preset) << error.localizedDescription;
        // The store keeps the raw bytes of the name; characters are replaced only in the text
        // written to the list.
        ASSERT_EQ(preset->name(), names[i]);
        created.push_back(preset);
    }
    const fs::path out = root_ / "list.plist";
    ASSERT_TRUE(m->storePresetsInfoToPath(out));
    std::ifstream in(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Well-formed XML 1.0 text: valid UTF-8 and no character outside XML's set.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        // A bare carriage return fails here too. XML readers turn one into a line feed, so it has
        // to be written as a character reference to come back unchanged.
        ASSERT_TRUE(c >= 0x20 || c == '\t' || c == '\n') << "control byte " << int(c) << " at " << i;
        // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three.
        // A raw Latin-1 0xE9 also claims three, but the "t" after it (0x74 & 0xC0 = 0x40) then
        // fails the continuation check. Length 0 marks a byte that can't start a sequence.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        ASSERT_NE(len, 0u) << "byte " << int(c) << " at " << i << " starts no UTF-8 sequence";
        ASSERT_LE(i + len, text.size());
        for (size_t k = 1; k < len; ++k) ASSERT_EQ(text[i + k] & 0xC0, 0x80) << "at " << i;
        i += len;
    }
    auto root = OVPlistReadXML(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(root.ok()) << root.error().localizedDescription;
    const OVPlistArray& list = root->arrayValue();
    // The built-in folder is empty, leaving one group name and its array.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].stringValue(), "User Presets");
    ASSERT_EQ(list[1].arrayValue().size(), names.size());
    for (const OVPlistValue& entry : list[1].arrayValue()) {
        const std::string& name = entry.dictionaryValue().find("name")->stringValue();
        const std::string& id = entry.dictionaryValue().find("id")->stringValue();
        // The name read here may differ from the file name, since "Latin-1 \xe9t\xe9" is listed in
        // UTF-8. The lookup must accept the listed form, which is the raw name passed through
        // OVPlistXMLText.
        OVPresetPtr found = m->presetWithName(name, id);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->presetID(), id);
        EXPECT_EQ(OVPlistXMLText(found->name()), name);
    }
    // Markup, the carriage return and UTF-8 come back as they are; Latin-1 bytes as their characters; control
    // characters as U+FFFD.
    EXPECT_EQ(OVPlistXMLText(names[2]), names[2]);
    EXPECT_EQ(OVPlistXMLText(names[3]), names[3]);
    EXPECT_EQ(OVPlistXMLText(names[4]), names[4]);
    EXPECT_EQ(OVPlistXMLText(names[1]), "Latin-1 \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(OVPlistXMLText(names[0]),
              "Tab\tand\xef\xbf\xbd"
              "control");
}

TEST_F(PresetStoreTest, PruningKeepsOnlyEntriesOfLoadedPresets) {
    OVPresetManagerPtr m = store();
    OVPresetParameters p = params(20);
    OVError e;
    OVPresetPtr kept = m->createPresetWithName("Kept", &p, &e);
    // Setting false still stores an entry, so the defaults now hold a dictionary to read back,
    // with a false value that pruning must not mistake for a stale one.
    kept->setFavorite(false);
    OVPlistDictionary favorites = *defaults_->dictionaryForKey(OVPresetFavoriteKey);
    favorites.set("12345", OVPlistValue::boolean(true));
    // The whole dictionary is written back, so the entry of the loaded preset stands beside
    // "12345", which belongs to no preset.
    defaults_->setObject(OVPlistValue::dictionary(favorites), OVPresetFavoriteKey);
    m->cleanFavorites();
    auto after = defaults_->dictionaryForKey(OVPresetFavoriteKey);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->contains("12345"));
    EXPECT_TRUE(after->contains(kept->favoriteKey()));  // a NO entry of a loaded preset stays
}

}  // namespace

namespace {

using namespace presettest;

// The shipped folders load, and every preset names only parameters of the default layer and changes it.
TEST_F(PresetFixture, BuiltInPresetsLoadAndApply) {
    // The custom folder lies in the temporary root, so the User Presets folder made at first start
    // doesn't end up among the shipped resources.
    OVPresetManagerPtr m = OVPresetManager::managerWithFolders(std::string(CRESTEL_RESOURCES_DIR) + "/Presets",
                                                               (root_ / "custom").string());
    const auto groups = m->defaultPresetGroups();
    ASSERT_GE(groups.size(), 4u);
    for (const OVPresetGroupPtr& g : groups) {
        ASSERT_GE(g->presets().size(), 5u) << g->name();
        for (const OVPresetPtr& p : g->presets()) {
            ASSERT_TRUE(p->parameters() && !p->parameters()->empty()) << p->name();
            // A fresh layer for each preset, because values left by the previous one would be
            // counted as changed.
            OVLayerPtr layer = realDefaultLayer();
            size_t known = 0, changed = 0;
            for (const auto& group : layer->groups())
                for (const auto& param : group->parameters()) {
                    auto inner = p->parameters()->find(group->identifier());
                    // Counts the layer's parameters that the preset names under the same group and
                    // identifier. A misspelt identifier is never met here, so known falls below
                    // stored: with three stored and one misspelt, 2 against 3.
                    if (inner != p->parameters()->end() && inner->second.count(param->identifier())) ++known;
                }
            layer->activateParameters(&*p->parameters());
            for (const auto& group : layer->groups())
                for (const auto& param : group->parameters()) changed += param->isModified();
            size_t stored = 0;
            for (const auto& [group, inner] : *p->parameters()) stored += inner.size();
            EXPECT_EQ(known, stored) << p->name();
            // A stored value that leaves its parameter unmodified makes changed too small; a
            // preset that also alters parameters it doesn't name makes it too large.
            EXPECT_EQ(changed, stored) << p->name();
        }
    }
}

}  // namespace
