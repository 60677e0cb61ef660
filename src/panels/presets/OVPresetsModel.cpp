// Row arithmetic, menus, lookups, drop checks and name checks of the presets browser.
#include "panels/presets/OVPresetsModel.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "foundation/OVLocalization.h"
#include "services/OVExtensionBuild.h"

namespace fs = std::filesystem;

namespace ov {

namespace {

// Preset files are a few kilobytes; anything much larger is not one.
constexpr uintmax_t kLargestPresetFile = uintmax_t(4) << 20;

std::string localized(const char* text) { return OVSLocalization::localizedStringForKey(text, text); }

OVError importError(const char* text) { return OVError(kOVErrorDomainBexley, -1, localized(text)); }

}  // namespace

// Walks the groups in display order, keeping in row the number of rows above the current group.
// The groups' order and expanded flags must therefore match what the outline shows, or the result
// points at another row.
std::optional<int64_t> OVPresetRowInGroups(const std::vector<OVPresetGroupPtr>& groups, const OVPresetPtr& preset) {
    if (!preset) return std::nullopt;
    int64_t row = 0;
    for (const OVPresetGroupPtr& g : groups) {
        // An empty group pointer takes up no row, so it must not move the count.
        if (!g) continue;
        const std::vector<OVPresetPtr> presets = g->presets();
        if (g->expanded()) {
            auto it = std::find(presets.begin(), presets.end(), preset);
            // Example: A is expanded with 3 presets, B is collapsed, and the preset is at index 1
            // in expanded C. A adds 4 rows and B adds 1, so row is 5 and the result is 5 + 1 + 1 =
            // 7.
            if (it != presets.end()) return row + 1 + int64_t(it - presets.begin());
            row += 1 + int64_t(presets.size());
        } else {
            // A collapsed group shows its header alone. Its presets are not searched, since they
            // have no row to return.
            row += 1;
        }
    }
    return std::nullopt;
}

std::optional<int64_t> OVPresetRowInList(const std::vector<OVPresetPtr>& presets, const OVPresetPtr& preset) {
    auto it = std::find(presets.begin(), presets.end(), preset);
    // The preset is tested too, so that a null one gives no row even if the list holds a null
    // entry.
    if (!preset || it == presets.end()) return std::nullopt;
    return int64_t(it - presets.begin());
}

std::vector<std::string> OVUpdatedCollapsedNames(const std::vector<std::string>& names, const std::string& group,
                                                 bool expanded) {
    // The set drops duplicates and sorts: {"B", "A", "B"} with "C" collapsed becomes {"A", "B",
    // "C"}. Expanding a group that is not listed changes nothing else.
    std::set<std::string> set(names.begin(), names.end());
    if (expanded) set.erase(group);
    else set.insert(group);
    return {set.begin(), set.end()};
}

namespace {

// The application's commands.
std::vector<OVPresetMenuTag> menuTags(const OVPresetManager& store, const OVPresetGroupPtr& group,
                                      const OVPresetPtr& preset) {
    // The preset is tested before the group because a preset's row can carry its group as well. A
    // preset that cannot be edited ends here with no commands instead of getting its group's menu.
    if (preset) {
        if (store.isItemEditable(preset))
            return {OVPresetMenuShowInFinder, OVPresetMenuDelete, OVPresetMenuRename, OVPresetMenuExport,
                    OVPresetMenuUpdate};
        return {};
    }
    if (!group) return {};
    if (store.isItemEditable(group))
        return {OVPresetMenuShowInFinder, OVPresetMenuDelete, OVPresetMenuRename, OVPresetMenuExport};
    // The group that offers only this command is known by its position, first among the custom
    // groups, and by pointer, not by its name. Changing the order of customPresetGroups() would
    // move the command to another group.
    const auto custom = store.customPresetGroups();
    if (!custom.empty() && custom.front() == group) return {OVPresetMenuShowInFinder};
    return {};
}

}  // namespace

std::vector<OVPresetMenuTag> OVPresetMenuTags(const OVPresetManager& store, const OVPresetGroupPtr& group,
                                              const OVPresetPtr& preset) {
    auto tags = menuTags(store, group, preset);
    if (OVIsExtensionBuild()) std::erase(tags, OVPresetMenuExport);  // the extension has no preset export
    return tags;
}

std::string OVPresetMenuTitle(OVPresetMenuTag tag) {
    switch (tag) {
        case OVPresetMenuShowInFinder:
            return localized("Show in Finder");
        case OVPresetMenuDelete:
            return localized("Delete");
        case OVPresetMenuRename:
            return localized("Rename");
        case OVPresetMenuExport:
            return localized("Export...");
        case OVPresetMenuUpdate:
            return localized("Update with Current Settings");
    }
    // Reached only by a value outside the enum, which gets an empty title.
    return {};
}

std::optional<OVPresetLocation> OVUserPresetAtPath(const OVPresetManager& store, const std::string& path) {
    // An empty path is refused up front, as it would otherwise match an item whose own path is
    // empty. Other paths are compared character by character, so two spellings of one file do not
    // match.
    if (path.empty()) return std::nullopt;
    for (const OVPresetGroupPtr& g : store.customPresetGroups()) {
        const std::vector<OVPresetPtr> presets = g->presets();
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i]->path() == path) return OVPresetLocation{g, presets[i], int64_t(i)};
    }
    return std::nullopt;
}

std::optional<OVPresetLocation> OVUserGroupAtPath(const OVPresetManager& store, const std::string& path) {
    if (path.empty()) return std::nullopt;
    const auto groups = store.customPresetGroups();
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i]->path() == path) return OVPresetLocation{groups[i], nullptr, int64_t(i)};
    // Here the index found is the group's place among the user's groups, and the location's preset
    // stays null.
    return std::nullopt;
}

OVPresetDropVerdict OVValidatePresetDrop(const OVPresetManager& store, const std::string& path, bool fromThisBrowser,
                                         const OVPresetDropProposal& proposal,
                                         const std::function<OVPresetPtr(const std::string&)>& readForImport) {
    OVPresetDropVerdict verdict;
    // The verdict starts out refused, so an early return needs no further change. Group folders
    // are turned away before any attempt to read them as a preset file.
    if (path.empty() || OVUserGroupAtPath(store, path)) return verdict;
    if (fromThisBrowser) {
        verdict.source = OVUserPresetAtPath(store, path);
        if (!verdict.source) return verdict;
    } else {
        // The file is read each time a foreign drag is checked, and an empty reader refuses it. An
        // accepted verdict carries the preset that was read.
        verdict.imported = readForImport ? readForImport(path) : nullptr;
        if (!verdict.imported) return verdict;
    }
    if (!proposal.group && !proposal.preset) return {};  // the root
    // Null for an imported file, so the source group check below applies only to moves.
    const OVPresetGroupPtr source = verdict.source ? verdict.source->group : nullptr;
    // A preset row of the source group itself.
    if (proposal.preset && proposal.presetParent && source && proposal.presetParent == source) return {};

    // Membership is decided by looking up the group's path among the user's groups, so a null
    // group or a built-in one fails.
    const auto isUserGroup = [&](const OVPresetGroupPtr& g) { return g && OVUserGroupAtPath(store, g->path()); };
    if (proposal.group) {
        if (!isUserGroup(proposal.group)) return {};
        verdict.target = proposal.group;
    } else {
        // A preset row without a parent group, as in Favorites, fails here because the parent is
        // null.
        if (!isUserGroup(proposal.presetParent)) return {};
        verdict.target = proposal.presetParent;
    }
    verdict.accepted = true;
    return verdict;
}

bool OVCanTrashPresetPath(const OVPresetManager& store, const std::string& path, bool fromThisBrowser) {
    // Both conditions are needed: a drag from elsewhere is refused even if its path is that of a
    // user preset, and a group's path is not found by this lookup.
    return fromThisBrowser && OVUserPresetAtPath(store, path).has_value();
}

OVResult<OVPresetPtr> OVReadPresetForImport(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a preset is refused along with folders,
    // pipes and devices.
    const fs::file_status status = fs::symlink_status(path, ec);
    const char* notPreset = "The file is not a preset.";
    if (ec || !fs::is_regular_file(status)) return importError(notPreset);
    const uintmax_t size = fs::file_size(path, ec);
    // The limit itself is accepted: 4 << 20 is 4194304 bytes, and one byte more is refused. This
    // runs before the archive is loaded, so an oversized file is not read.
    if (ec || size == 0 || size > kLargestPresetFile) return importError(notPreset);
    // The engine's archive reader checks every type, length and number (non-finite values are refused there).
    OVPresetPtr preset = OVPreset::initWithPath(path);
    // Counts the entries inside each parameter set, since a map holding only empty sets has
    // nothing to apply. A preset that failed to load leaves the count at 0 and takes the same
    // refusal.
    size_t count = 0;
    if (preset && preset->parameters())
        for (const auto& entry : *preset->parameters()) count += entry.second.size();
    if (count == 0) return importError(notPreset);
    return preset;
}

std::string OVValidatedPresetName(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    // Example: "  My look " has first = 2 and last = 8, so 7 characters remain, "My look". The
    // inner space is kept.
    return text.substr(first, last - first + 1);
}

bool OVPresetNameCanConfirm(const std::string& text) { return text.find_first_not_of(' ') != std::string::npos; }

bool OVCheckPresetName(const OVPresetManager& store, const std::string& name, std::string* message) {
    OVError error;
    // The name is checked as passed, without trimming. The file name rules come first, so the
    // store is asked only about usable names; message is left alone on success and may be null.
    if (!OVPresetNameIsUsable(name, &error)) {
        if (message) *message = error.localizedDescription;
        return false;
    }
    if (!store.canAddPresetWithName(name)) {
        if (message) *message = localized("This name is already taken");
        return false;
    }
    return true;
}

OVPresetCellLook OVPresetCellLookForState(int state, bool starPushed, const OVPresetCellLook& current) {
    // Starting from the current look lets an unknown state keep its background and frame. The star
    // and the adjust button are still worked out below for every state.
    OVPresetCellLook look = current;
    switch (state) {
        case OVPresetCellNormal:
            look.backgroundGrey = 66, look.backgroundAlpha = 1.0, look.selectionFrame = false;
            break;
        case OVPresetCellHovered:
            look.backgroundGrey = 96, look.backgroundAlpha = 0.4, look.selectionFrame = false;
            break;
        case OVPresetCellActive:
            look.backgroundGrey = 96, look.backgroundAlpha = 1.0, look.selectionFrame = true;
            break;
        default:
            break;
    }
    look.starHidden = state == OVPresetCellNormal && !starPushed;
    look.adjustButtonShown = state == OVPresetCellActive;
    return look;
}

int OVPresetCellValidatedState(bool isActivePreset, bool pointerInside, bool pointerAtOrigin) {
    if (isActivePreset) return OVPresetCellActive;
    // A pointer at the exact origin does not count as inside, so such a row is normal and not
    // hovered.
    return pointerInside && !pointerAtOrigin ? OVPresetCellHovered : OVPresetCellNormal;
}

}  // namespace ov
