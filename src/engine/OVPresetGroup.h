// OVPresetGroup: a folder of preset files, read again on demand, sorted by name, with creation, copying in,
// removal and renaming of the folder.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/OVPreset.h"
#include "foundation/OVError.h"
#include "foundation/OVObject.h"

namespace ov {

class OVPresetGroup;
using OVPresetGroupPtr = std::shared_ptr<OVPresetGroup>;

class OVPresetGroup : public OVObject {
public:
    // The folder at the path, read at once; a missing folder is created with its parents. None when it cannot be.
    static OVPresetGroupPtr initWithPath(const std::string& path);

    // Reads the preset files directly inside the folder (sub-folders and files that are not presets are
    // skipped), keeping existing preset objects equal to what is read. The list follows the folder's order.
    void reloadData();

    // Saves a new preset under the name ("X", or "X 2", "X 3"... when a file holds it) and adds it; none when the
    // name is unusable (with the error) or the file cannot be written.
    OVPresetPtr createPresetWithName(const std::string& name, const OVPresetParameters* parameters,
                                     OVError* error = nullptr);
    // Copies an existing preset's file into this folder (suffixes " 2", " 3"... accumulate on conflicts) and adds
    // the preset, which is bound to the copy.
    bool addPreset(const OVPresetPtr& preset, OVError* error);
    // Deletes the preset's file when it lies in this folder, drops it from the list and marks it deleted.
    void removePreset(const OVPresetPtr& preset);
    // Renames the folder ("Mine", or "Mine 2"... when a folder holds the name); *name receives the name given.
    bool setName(std::string* name, OVError* error);
    // By name, plain case-sensitive comparison, ascending.
    void sortPresets();
    static std::vector<std::string> removePresetNames();

    std::vector<OVPresetPtr> presets() const { return presets_; }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded) { expanded_ = expanded; }

    OVPresetGroup() = default;

private:
    std::string path_;
    std::string name_;
    std::vector<OVPresetPtr> presets_;
    bool expanded_ = false;
};

}  // namespace ov
