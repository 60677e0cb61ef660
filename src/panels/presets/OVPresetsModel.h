// The presets browser's rules without a window: categories, the row of the active preset, collapsed groups,
// context menus, lookups among the user's groups, drop validation and the checks of the name sheet.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/OVPreset.h"
#include "engine/OVPresetGroup.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVError.h"
#include "services/OVExtensionBuild.h"

namespace ov {

enum OVPresetCategory : int64_t {
    OVPresetCategoryDefault = 0,
    OVPresetCategoryFavorites = 1,
    OVPresetCategoryCustom = 2,
};

// The row of `preset` in an outline of groups whose expanded groups show their presets under them: r + 1 + i
// for the group holding it at index i (r counting the rows before the group); none when no expanded group
// holds it.
std::optional<int64_t> OVPresetRowInGroups(const std::vector<OVPresetGroupPtr>& groups, const OVPresetPtr& preset);
// The row of `preset` in a plain list (the favourites).
std::optional<int64_t> OVPresetRowInList(const std::vector<OVPresetPtr>& presets, const OVPresetPtr& preset);

// The collapsed groups' names after a group was expanded (removed) or collapsed (added); a set, kept sorted.
std::vector<std::string> OVUpdatedCollapsedNames(const std::vector<std::string>& names, const std::string& group,
                                                 bool expanded);

// Context menu commands, by tag.
enum OVPresetMenuTag : int64_t {
    OVPresetMenuShowInFinder = 0,
    OVPresetMenuDelete = 1,
    OVPresetMenuRename = 2,
    OVPresetMenuExport = 3,
    OVPresetMenuUpdate = 4,
};
// The tags a row's context menu offers: all five for an editable preset, the first four for an editable group,
// only "Show in Finder" for the "User Presets" group, none for built-in groups and presets. The extension build
// never offers "Export...".
std::vector<OVPresetMenuTag> OVPresetMenuTags(const OVPresetManager& store, const OVPresetGroupPtr& group,
                                              const OVPresetPtr& preset);
std::string OVPresetMenuTitle(OVPresetMenuTag tag);

// Lookups by path among the user's groups only (built-in presets are never found).
struct OVPresetLocation {
    OVPresetGroupPtr group;
    OVPresetPtr preset;
    int64_t index = -1;  // of the preset in its group, or of the group among the user's groups
};
std::optional<OVPresetLocation> OVUserPresetAtPath(const OVPresetManager& store, const std::string& path);
std::optional<OVPresetLocation> OVUserGroupAtPath(const OVPresetManager& store, const std::string& path);

// Where a drag would land in the outline: a group header, a preset row (with the group it is listed under; none
// in Favorites), or the root (all empty).
struct OVPresetDropProposal {
    OVPresetGroupPtr group;
    OVPresetPtr preset;
    OVPresetGroupPtr presetParent;
};
struct OVPresetDropVerdict {
    bool accepted = false;
    OVPresetGroupPtr target;  // the user group the drop goes onto
    std::optional<OVPresetLocation> source;  // a preset of this browser being moved
    OVPresetPtr imported;  // a file from elsewhere, read for import as a copy
};
// The drop check. A drag that started in this browser moves one of its user presets; anything else is a file
// from elsewhere, read with `readForImport` and imported as a copy, never moved. Groups are never dropped; drops
// go onto a user group (a preset row stands for its group); rows of the source group itself are refused.
OVPresetDropVerdict OVValidatePresetDrop(const OVPresetManager& store, const std::string& path, bool fromThisBrowser,
                                         const OVPresetDropProposal& proposal,
                                         const std::function<OVPresetPtr(const std::string&)>& readForImport);
// The trash takes only this browser's own user presets.
bool OVCanTrashPresetPath(const OVPresetManager& store, const std::string& path, bool fromThisBrowser);

// Reads a preset file from elsewhere for import through the engine's hardened archive reader: refused with a
// message when it is not a small regular file, not a preset archive (malformed data and numbers that are not
// finite included) or holds no parameters.
OVResult<OVPresetPtr> OVReadPresetForImport(const std::string& path);

// The name sheet: the text without leading and trailing spaces (" " only; other white space stays); OK is on
// when some character is not a space.
std::string OVValidatedPresetName(const std::string& text);
bool OVPresetNameCanConfirm(const std::string& text);
// A confirmed name: refused when it cannot be a file or folder name (empty, "/", NUL, ".", ".." or a leading
// ".") or when a preset already bears it (any letter case). `message` receives the red label's text.
bool OVCheckPresetName(const OVPresetManager& store, const std::string& name, std::string* message);

// A preset row's state: 0 normal, 1 hovered, 2 active, and how each looks.
enum OVPresetCellState : int { OVPresetCellNormal = 0, OVPresetCellHovered = 1, OVPresetCellActive = 2 };
struct OVPresetCellLook {
    double backgroundGrey = 66;  // device grey, 0-255
    double backgroundAlpha = 1.0;
    bool selectionFrame = false;
    bool starHidden = false;  // a favourite always shows its star
    bool adjustButtonShown = false;
    bool operator==(const OVPresetCellLook&) const = default;
};
// The look for a state; an unknown state keeps `current`'s background.
OVPresetCellLook OVPresetCellLookForState(int state, bool starPushed, const OVPresetCellLook& current = {});
// The state a row takes from the model: active preset 2, else pointer inside (and not at exactly (0, 0)) 1, else 0.
int OVPresetCellValidatedState(bool isActivePreset, bool pointerInside, bool pointerAtOrigin);
// Pointer entering makes 0 into 1, leaving makes 1 into 0; the active state stays.
inline int OVPresetCellStateOnEnter(int state) { return state == OVPresetCellNormal ? OVPresetCellHovered : state; }
inline int OVPresetCellStateOnExit(int state) { return state == OVPresetCellHovered ? OVPresetCellNormal : state; }

}  // namespace ov
