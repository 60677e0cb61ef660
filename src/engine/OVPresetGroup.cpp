// OVPresetGroup: folder reading with reuse of equal preset objects, unique file names, copies in, removal and
// renaming of the folder.
#include "engine/OVPresetGroup.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/OVLog.h"

namespace fs = std::filesystem;

namespace ov {

// An existing folder is read at once, while a newly made one starts with an empty list. Null comes
// back only when there is no folder at the path and none can be made, as when a plain file holds
// it.
OVPresetGroupPtr OVPresetGroup::initWithPath(const std::string& path) {
    auto group = std::make_shared<OVPresetGroup>();
    group->path_ = path;
    // The last path component is the name: "Presets/Mine" gives "Mine", but a path ending in "/"
    // would give an empty name.
    group->name_ = fs::path(path).filename().string();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        group->reloadData();
        return group;
    }
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path, ec)) return nullptr;
    return group;
}

void OVPresetGroup::reloadData() {
    // The old objects are matched against what is read, so holders of a preset pointer keep a
    // listed object and its in-memory state, such as the expanded flag.
    std::vector<OVPresetPtr> old = presets_;
    std::vector<OVPresetPtr> kept;
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue;  // sub-folders are no presets
        OVError error;
        OVPresetPtr preset = OVPreset::initWithPath(it->path().string(), &error);
        if (!preset) {
            OVLog("%s", error.localizedDescription.c_str());
            continue;
        }
        auto same = std::find_if(old.begin(), old.end(), [&](const OVPresetPtr& p) { return p->isEqual(*preset); });
        if (same != old.end()) {
            kept.push_back(*same);
            // A matched object leaves the old list, so it cannot stand for two files.
            old.erase(same);
        } else {
            kept.push_back(std::move(preset));
        }
    }
    presets_ = std::move(kept);
}

OVPresetPtr OVPresetGroup::createPresetWithName(const std::string& name, const OVPresetParameters* parameters,
                                                OVError* error) {
    if (!OVPresetNameIsUsable(name, error)) return nullptr;
    const std::string base = (fs::path(path_) / name).string();
    std::string candidate = base;
    std::error_code ec;
    // With "Warm" and "Warm 2" on disk the loop ends at "Warm 3", since each try starts again from
    // the base name.
    for (int counter = 2; fs::is_regular_file(candidate, ec); ++counter)
        candidate = base + " " + std::to_string(counter);
    // No file is at the candidate path, so this gives an empty preset bound to it. It joins the
    // list only after its save succeeds.
    OVPresetPtr preset = OVPreset::initWithPath(candidate);
    if (!preset) return nullptr;
    preset->setParameters(parameters);
    if (!preset->save()) return nullptr;
    presets_.push_back(preset);
    sortPresets();
    return preset;
}

bool OVPresetGroup::addPreset(const OVPresetPtr& preset, OVError* error) {
    if (!preset) return false;
    std::string candidate = (fs::path(path_) / fs::path(preset->path()).filename()).string();
    std::error_code ec;
    // Each suffix goes onto the previous candidate: if "Warm" and "Warm 2" are taken, the next try
    // is "Warm 2 3".
    for (int counter = 2; fs::is_regular_file(candidate, ec); ++counter) candidate += " " + std::to_string(counter);
    if (!preset->copyToPath(candidate, false, error)) return false;
    presets_.push_back(preset);
    sortPresets();
    return true;
}

void OVPresetGroup::removePreset(const OVPresetPtr& preset) {
    if (!preset) return;
    // A preset bound to another folder keeps its file and is only unlisted here.
    // OVPresetManager::movePreset meets this case, because the preset is already bound to its copy
    // by then.
    if (fs::path(preset->path()).parent_path() == fs::path(path_)) {
        std::error_code ignored;
        fs::remove(preset->path(), ignored);
    }
    std::erase_if(presets_, [&](const OVPresetPtr& p) { return p == preset || p->isEqual(*preset); });
    preset->setDeleted(true);
}

bool OVPresetGroup::setName(std::string* name, OVError* error) {
    if (!name || !OVPresetNameIsUsable(*name, error)) return false;
    const fs::path parent = fs::path(path_).parent_path();
    std::string candidate = *name;
    std::error_code ec;
    for (int counter = 2; fs::is_directory(parent / candidate, ec); ++counter)
        candidate = *name + " " + std::to_string(counter);
    const fs::path target = parent / candidate;
    fs::rename(path_, target, ec);
    if (ec) {
        if (error) *error = OVFileSystemError(ec, target.string());
        return false;
    }
    *name = candidate;
    // Path and name change only after the rename has worked, so a failure leaves the group on its
    // old folder.
    path_ = target.string();
    name_ = candidate;
    return true;
}

void OVPresetGroup::sortPresets() {
    std::stable_sort(presets_.begin(), presets_.end(),
                     [](const OVPresetPtr& a, const OVPresetPtr& b) { return a->name() < b->name(); });
}

std::vector<std::string> OVPresetGroup::removePresetNames() {
    return {"Aerial Photo Enhance-2", "Vivid", "RAW Enhance"};
}

}  // namespace ov
