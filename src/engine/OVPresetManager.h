// OVPresetManager: the process-wide store of preset folders (built-in ones among the resources, the user's own in
// application support), their lookups, moves and deletions, favourites and the presets list for the bridge tool.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/OVPreset.h"
#include "engine/OVPresetGroup.h"
#include "foundation/OVError.h"
#include "foundation/OVPlist.h"

namespace ov {

class OVPresetManager;
using OVPresetManagerPtr = std::shared_ptr<OVPresetManager>;

// Posted (object: the store) after createPresetWithName made a preset.
inline constexpr const char* OVPresetManagerDidAddPresetNotification = "OVPresetManagerDidAddPresetNotification";
// The folder new presets go to; always present among the custom groups and sorted first.
inline constexpr const char* kOVUserPresetsGroupName = "User Presets";

// Group kinds.
enum : int64_t { OVPresetGroupTypeDefault = 0, OVPresetGroupTypeCustom = 1 };

class OVPresetManager : public OVObject {
public:
    // The single store (built-in folder <resources>/Presets, custom folder <application support>/Presets),
    // loaded on creation.
    static OVPresetManagerPtr sharedManager();
    // A store over the given folders, loaded at once (tools and tests).
    static OVPresetManagerPtr managerWithFolders(const std::string& builtInFolder, const std::string& customFolder);

    // Custom groups again from disk, built-in ones on the first call only, "User Presets" made when missing,
    // favourites pruned.
    void reloadData();
    void loadGroupsWithType(int64_t type);
    std::string pathForGroupsOfType(int64_t type) const;  // "" for other kinds
    std::string presetsPath() const { return customFolder_; }
    // "User Presets" first, then by name ignoring case.
    static void sortGroupArray(std::vector<OVPresetGroupPtr>& groups);

    std::vector<OVPresetGroupPtr> defaultPresetGroups() const;
    std::vector<OVPresetGroupPtr> customPresetGroups() const;

    bool createGroupWithName(const std::string& name, OVError* error);
    bool createDefaultGroup(OVError* error);
    // A new preset in "User Presets"; posts OVPresetManagerDidAddPresetNotification.
    OVPresetPtr createPresetWithName(const std::string& name, const OVPresetParameters* parameters, OVError* error);
    // Moves the preset's file into a custom group; false with the error when the copy or the removal of the old
    // file fails.
    bool movePreset(const OVPresetPtr& preset, const OVPresetGroupPtr& fromGroup, const OVPresetGroupPtr& toGroup,
                    OVError* error);
    bool removeGroup(const OVPresetGroupPtr& group, OVError* error);
    void removePreset(const OVPresetPtr& preset);

    // NO when a preset of any group has the name, ignoring case.
    bool canAddPresetWithName(const std::string& name) const;
    bool isItemEditable(const OVPresetGroupPtr& group) const;
    bool isItemEditable(const OVPresetPtr& preset) const;
    std::vector<OVPresetPtr> favoritePresets() const;

    // The searched lists: each built-in group, the favourites, then each custom group ("User Presets" first).
    size_t presetGroupsCount() const;
    std::vector<OVPresetPtr> presetsForGroupIndex(size_t index) const;
    // The preset with the name and identifier in any searched list, or none. A preset with the identifier under
    // another name is logged as an inconsistency and the search goes on.
    OVPresetPtr presetWithName(const std::string& name, const std::string& presetID) const;
    OVPresetPtr presetWithName(const std::string& name) const;
    std::vector<std::string> orderedPresetGroupsNames() const;

    // The presets list for the bridge tool, written atomically as an XML property list; false (logged, with the
    // error) when it cannot be written.
    bool storePresetsInfoToPath(const std::string& path, OVError* error = nullptr) const;
    OVPlistArray defaultPresetsInfo() const;
    OVPlistArray customPresetsInfo() const;
    // Group name -> array of {"name", "id"}; a later group of the same name replaces an earlier one.
    static std::vector<std::pair<std::string, OVPlistValue>> presetsInfoFromGroups(
        const std::vector<OVPresetGroupPtr>& groups);

    // Drops favourite entries that belong to no loaded preset.
    void cleanFavorites();

    OVPresetManager(std::string builtInFolder, std::string customFolder);

private:
    OVPresetGroupPtr userPresetsGroup() const;
    bool isBuiltIn(const OVPresetGroupPtr& group) const;

    const std::string builtInFolder_;
    const std::string customFolder_;
    mutable std::recursive_mutex mutex_;  // the lists: batch processing looks presets up from its own threads
    std::vector<OVPresetGroupPtr> defaultGroups_;
    std::vector<OVPresetGroupPtr> customGroups_;
};

}  // namespace ov
