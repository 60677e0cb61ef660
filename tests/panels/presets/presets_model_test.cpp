// The presets browser's rules: the active preset's row among mixed collapsed groups, collapsed names, menus,
// drop validation (moves inside the browser, copies from elsewhere), the trash, the import reader,
// the name sheet's rules and the preset row's looks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/OVEngineArchive.h"
#include "foundation/OVKeyedArchive.h"
#include "panels/presets/OVPresetsModel.h"
#include "panels/right_panel_fixtures.h"

namespace {

using namespace rightpaneltest;

class PresetsModel : public PresetStoreFixture {
protected:
    // Turns the result-or-error of OVReadPresetForImport into the plain preset-or-null function
    // that OVValidatePresetDrop takes. A failed read becomes null and its error is dropped, so the
    // drop table sees a refusal but not the reason for it.
    std::function<OVPresetPtr(const std::string&)> reader() {
        return [](const std::string& path) {
            auto r = OVReadPresetForImport(path);
            return r ? r.value() : nullptr;
        };
    }
};

TEST_F(PresetsModel, TheActivePresetsRowAmongCollapsedAndExpandedGroups) {
    auto groups = store_->defaultPresetGroups();  // Landscape [Vivid], Portrait [Soft, Warm]
    ASSERT_EQ(groups.size(), 2u);
    // Warm is the last preset of the last group, so its row depends on both flags: closing
    // Landscape takes away the Vivid row and moves Warm from 4 to 3, while closing Portrait leaves
    // it no row at all.
    const OVPresetPtr warm = groups[1]->presets()[1];
    struct Case {
        bool landscapeOpen, portraitOpen;
        std::optional<int64_t> row;
    } cases[] = {
        {true, true, 4},  // Landscape, Vivid, Portrait, Soft, Warm
        {false, true, 3},  // Landscape, Portrait, Soft, Warm
        {true, false, std::nullopt},  // its group is collapsed: no row
        {false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        groups[0]->setExpanded(c.landscapeOpen);
        groups[1]->setExpanded(c.portraitOpen);
        EXPECT_EQ(OVPresetRowInGroups(groups, warm), c.row) << c.landscapeOpen << c.portraitOpen;
    }
    // With no active preset there is no row, whatever the groups' flags were left at by the loop.
    EXPECT_EQ(OVPresetRowInGroups(groups, nullptr), std::nullopt);
    // A flat list has no group headers, so the row is the plain zero-based index: c_ is third and
    // gets 2. A preset that is not in the list gets no row rather than -1.
    EXPECT_EQ(OVPresetRowInList({a_, b_, c_}, c_), 2);
    EXPECT_EQ(OVPresetRowInList({a_, b_}, c_), std::nullopt);
}

// The last argument is the expanded flag: false puts the name in, true takes it out. Each call
// returns the new list, which has to be assigned back for the next call to build on it.
TEST_F(PresetsModel, CollapsedNamesAreASet) {
    std::vector<std::string> names;
    names = OVUpdatedCollapsedNames(names, "Portrait", false);
    names = OVUpdatedCollapsedNames(names, "Landscape", false);
    names = OVUpdatedCollapsedNames(names, "Portrait", false);
    // Portrait went in first and was added twice, yet it is expected once and after Landscape. The
    // check therefore pins the order of the stored list as well as the absence of duplicates.
    EXPECT_EQ(names, (std::vector<std::string>{"Landscape", "Portrait"}));
    names = OVUpdatedCollapsedNames(names, "Portrait", true);
    EXPECT_EQ(names, (std::vector<std::string>{"Landscape"}));
}

TEST_F(PresetsModel, ContextMenus) {
    using T = std::vector<OVPresetMenuTag>;
    const auto builtIn = store_->defaultPresetGroups()[0];
    // The menu is asked for a group or for a preset, with the other argument null. A user preset
    // gets one entry more than a user group, Update, and the order of the tags is part of the
    // check.
    EXPECT_EQ(OVPresetMenuTags(*store_, nullptr, b_), (T{OVPresetMenuShowInFinder, OVPresetMenuDelete,
                                                         OVPresetMenuRename, OVPresetMenuExport, OVPresetMenuUpdate}));
    EXPECT_EQ(OVPresetMenuTags(*store_, mine_, nullptr),
              (T{OVPresetMenuShowInFinder, OVPresetMenuDelete, OVPresetMenuRename, OVPresetMenuExport}));
    // The store's first user group offers neither Delete nor Rename, unlike Mine, although both
    // are user groups.
    EXPECT_EQ(OVPresetMenuTags(*store_, userPresets_, nullptr), (T{OVPresetMenuShowInFinder}));
    // Built-in groups and presets give an empty tag list, not a list of disabled entries.
    EXPECT_EQ(OVPresetMenuTags(*store_, builtIn, nullptr), T{});
    EXPECT_EQ(OVPresetMenuTags(*store_, nullptr, builtIn->presets()[0]), T{});
    EXPECT_EQ(OVPresetMenuTitle(OVPresetMenuUpdate), "Update with Current Settings");
    EXPECT_EQ(OVPresetMenuTitle(OVPresetMenuExport), "Export...");
}

TEST_F(PresetsModel, DropValidationTable) {
    // An outside preset file and a file that is not a preset.
    const fs::path outside = dir("elsewhere") / "Outside";
    {
        OVPresetPtr p = OVPreset::initWithPath(outside.string());
        OVPresetParameters params = exposureParameters(33);
        p->setParameters(&params);
        // The preset has to be on disk before the table runs, because the reader is handed only a
        // path.
        ASSERT_TRUE(p->save());
    }
    const fs::path junk = dir("elsewhere") / "junk.txt";
    touch(junk, "hello");
    const auto builtIn = store_->defaultPresetGroups()[0];
    // A proposal is a group row, or a preset row together with the group it lies in. The root has
    // none of them, and the favourite row has a preset but no group, which leaves the drop without
    // a destination.
    const OVPresetDropProposal root{}, onMine{mine_, nullptr, nullptr}, onUser{userPresets_, nullptr, nullptr},
        onB{nullptr, b_, mine_}, onA{nullptr, a_, userPresets_}, onBuiltIn{builtIn, nullptr, nullptr},
        onBuiltInPreset{nullptr, builtIn->presets()[0], builtIn}, onFavorite{nullptr, b_, nullptr};
    struct Case {
        const char* what;
        std::string path;
        bool fromThisBrowser;
        OVPresetDropProposal proposal;
        OVPresetGroupPtr target;  // none: refused
        // Tells a move from a copy. For example, b_ dropped on the row of A goes to "User Presets"
        // as a move when dragged in this browser, but the same path dragged from outside is
        // imported as a copy. Refused cases leave it false and it is not looked at.
        bool moves;
    } cases[] = {
        {"own preset onto another user group", b_->path(), true, onUser, userPresets_, true},
        {"own preset onto a row of another group", b_->path(), true, onA, userPresets_, true},
        {"own preset onto a row of its own group", b_->path(), true, onB, nullptr, false},
        {"own preset onto its own group header", b_->path(), true, onMine, mine_, true},
        {"own preset onto the root", b_->path(), true, root, nullptr, false},
        {"own preset onto a built-in group", b_->path(), true, onBuiltIn, nullptr, false},
        {"own preset onto a built-in preset", b_->path(), true, onBuiltInPreset, nullptr, false},
        {"own preset onto a favourite row", b_->path(), true, onFavorite, nullptr, false},
        {"outside file onto a user group", outside.string(), false, onMine, mine_, false},
        {"outside file onto a user preset row", outside.string(), false, onA, userPresets_, false},
        {"outside file onto a built-in group", outside.string(), false, onBuiltIn, nullptr, false},
        {"outside drag of a user preset's path is a copy", b_->path(), false, onUser, userPresets_, false},
        {"outside drag of a user preset onto its own group is a copy", b_->path(), false, onB, mine_, false},
        {"a user group's folder", mine_->path(), false, onUser, nullptr, false},
        {"a user group's folder from the browser", mine_->path(), true, onUser, nullptr, false},
        {"a file that is no preset", junk.string(), false, onMine, nullptr, false},
        {"a missing file", (root_ / "nothing").string(), false, onMine, nullptr, false},
    };
    for (const Case& c : cases) {
        // The reader is passed in, so validation really opens the files here: junk.txt and the
        // missing path are refused because no preset comes back from them.
        const OVPresetDropVerdict v = OVValidatePresetDrop(*store_, c.path, c.fromThisBrowser, c.proposal, reader());
        EXPECT_EQ(v.accepted, c.target != nullptr) << c.what;
        EXPECT_EQ(v.target, c.target) << c.what;
        // A refused verdict is checked only for its missing target; the fields below have a
        // meaning for accepted drops alone.
        if (!v.accepted) continue;
        // An accepted verdict carries either the source to move or the imported copy, not both, so
        // the two checks are exact opposites.
        EXPECT_EQ(v.source.has_value(), c.moves) << c.what;
        EXPECT_EQ(v.imported != nullptr, !c.moves) << c.what;
        if (c.moves) {
            // Every moving case in the table drags b_, so one comparison serves them all. It
            // compares pointers: the source must be the store's own object, not a second preset
            // read from the same path.
            EXPECT_EQ(v.source->preset, b_) << c.what;
        }
    }
}

TEST_F(PresetsModel, TheTrashTakesOnlyThisBrowsersOwnUserPresets) {
    // The same path gives opposite answers depending on the last flag, so belonging to the user's
    // groups is not enough by itself.
    EXPECT_TRUE(OVCanTrashPresetPath(*store_, b_->path(), true));
    EXPECT_FALSE(OVCanTrashPresetPath(*store_, b_->path(), false));
    EXPECT_FALSE(OVCanTrashPresetPath(*store_, mine_->path(), false));
    // The flag is true here, so this refusal comes from the preset being built in.
    EXPECT_FALSE(OVCanTrashPresetPath(*store_, store_->defaultPresetGroups()[0]->presets()[0]->path(), true));
    EXPECT_FALSE(OVCanTrashPresetPath(*store_, "/etc/passwd", false));
}

TEST_F(PresetsModel, ImportReaderRefusesWhatIsNoSoundPreset) {
    const fs::path d = dir("import");
    // Writes a one-parameter preset under the import folder and returns its path, so the cases
    // differ only in the value given.
    auto save = [&](const std::string& name, float value) {
        OVPresetPtr p = OVPreset::initWithPath((d / name).string());
        OVPresetParameters params = exposureParameters(value);
        p->setParameters(&params);
        EXPECT_TRUE(p->save());
        return (d / name).string();
    };
    const std::string good = save("Good", 25);
    const std::string nan = save("NaN", std::numeric_limits<float>::quiet_NaN());
    const std::string inf = save("Inf", std::numeric_limits<float>::infinity());
    const std::string empty = (d / "Empty").string();
    ASSERT_TRUE(OVPreset::initWithPath(empty)->save());  // a root dictionary without parameters
    touch(d / "text", "not an archive");
    // These eight bytes are the opening of a binary property list with nothing after them, so the
    // file starts like an archive but has no content to decode.
    touch(d / "truncated", std::string("bplist00", 8));
    fs::create_directories(d / "folder");
    // The link points at the preset that is accepted below, so its refusal can only come from its
    // being a link.
    fs::create_symlink(good, d / "link");

    auto r = OVReadPresetForImport(good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value()->name(), "Good");
    // A value the setter would never store (NaN, infinite) is reset by the reader, which keeps the rest of the file.
    for (const std::string& odd : {nan, inf}) EXPECT_TRUE(OVReadPresetForImport(odd)) << odd;
    for (const std::string& bad : {empty, (d / "text").string(), (d / "truncated").string(), (d / "folder").string(),
                                   (d / "link").string(), (d / "missing").string()}) {
        auto result = OVReadPresetForImport(bad);
        EXPECT_FALSE(result) << bad;
        // The error is read only when the result really failed; should a bad file be accepted, the
        // check above has already reported it.
        if (!result) {
            EXPECT_EQ(result.error().code, -1);
            EXPECT_FALSE(result.error().localizedDescription.empty());
        }
    }
}

TEST_F(PresetsModel, NameSheetRules) {
    // Only spaces at the two ends are cut. The doubled space between the words stays, and in the
    // next case so does the leading tab.
    EXPECT_EQ(OVValidatedPresetName("  Two  words  "), "Two  words");
    EXPECT_EQ(OVValidatedPresetName("\tTab "), "\tTab");
    // Confirming depends on what is left after the trim: four spaces leave nothing, while "  x "
    // leaves one letter.
    EXPECT_FALSE(OVPresetNameCanConfirm("    "));
    EXPECT_FALSE(OVPresetNameCanConfirm(""));
    EXPECT_TRUE(OVPresetNameCanConfirm("  x "));
    // The name holding a NUL is built with an explicit length of 5; made from the bare literal it
    // would end at "nul" and the case would test another name.
    struct Case {
        std::string name;
        bool accepted;
        const char* message;
    } cases[] = {
        {"New one", true, ""},
        {"soft", false, "This name is already taken"},  // a built-in preset, other letter case
        {"b", false, "This name is already taken"},
        {"a/b", false, "The name cannot be used for a file."},
        {".", false, "The name cannot be used for a file."},
        {"..", false, "The name cannot be used for a file."},
        {".hidden", false, "The name cannot be used for a file."},
        {std::string("nul\0x", 5), false, "The name cannot be used for a file."},
        {"", false, "The name cannot be used for a file."},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the empty message expected for an accepted name cannot be
        // hidden by text from the case before.
        std::string message;
        EXPECT_EQ(OVCheckPresetName(*store_, c.name, &message), c.accepted) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    // The store refuses the same names for groups and presets.
    OVError e;
    EXPECT_FALSE(store_->createGroupWithName(".hidden", &e));
    OVPresetParameters p = exposureParameters(1);
    // The parameters are valid, so the name is the only ground for refusal.
    EXPECT_FALSE(store_->createPresetWithName(".hidden", &p, &e));
}

// These functions depend only on their arguments, so the test needs no store and uses no fixture.
TEST(PresetCellLook, StatesAndTheStar) {
    struct Case {
        int state;
        bool star;
        // The first two numbers are the background's grey and alpha. The star matters only in
        // state 0, where it turns the fourth field off; in state 2 both star cases expect the same
        // look.
        OVPresetCellLook look;
    } cases[] = {
        {0, false, {66, 1.0, false, true, false}},  {0, true, {66, 1.0, false, false, false}},
        {1, false, {96, 0.4, false, false, false}}, {2, false, {96, 1.0, true, false, true}},
        {2, true, {96, 1.0, true, false, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(OVPresetCellLookForState(c.state, c.star), c.look) << c.state << c.star;
    // An unknown state keeps the background it had.
    const OVPresetCellLook hovered = OVPresetCellLookForState(1, false);
    // The third argument is the look to fall back on: state 7 has no background of its own, so the
    // 96 and 0.4 of the hovered look come through.
    const OVPresetCellLook unknown = OVPresetCellLookForState(7, false, hovered);
    EXPECT_EQ(unknown.backgroundGrey, 96);
    EXPECT_EQ(unknown.backgroundAlpha, 0.4);

    // The first flag wins and gives 2. Without it the second gives 1, unless the third is set,
    // which brings the state back to 0.
    EXPECT_EQ(OVPresetCellValidatedState(true, false, false), 2);
    EXPECT_EQ(OVPresetCellValidatedState(false, true, false), 1);
    EXPECT_EQ(OVPresetCellValidatedState(false, true, true), 0);
    EXPECT_EQ(OVPresetCellValidatedState(false, false, false), 0);
    // Entering and leaving switch between 0 and 1 only; state 2 passes through both unchanged, so
    // the pointer cannot undo it.
    EXPECT_EQ(OVPresetCellStateOnEnter(0), 1);
    EXPECT_EQ(OVPresetCellStateOnEnter(2), 2);
    EXPECT_EQ(OVPresetCellStateOnExit(1), 0);
    EXPECT_EQ(OVPresetCellStateOnExit(2), 2);
}

}  // namespace
