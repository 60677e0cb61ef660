// OVPreset: one preset file (a keyed archive of parameter copies keyed by group and parameter identifier), its
// identifier, favourite flag, renames and copies on disk.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/OVLayer.h"
#include "foundation/OVError.h"
#include "foundation/OVFileWriting.h"
#include "foundation/OVObject.h"
#include "foundation/OVObservable.h"

namespace ov {

class OVUserDefaults;
class OVPreset;
using OVPresetPtr = std::shared_ptr<OVPreset>;

// Key of the parameter dictionary in a preset file's root dictionary.
inline constexpr const char* OVPresetParametersKey = "OVPresetParametersKey";
// User-defaults key of the favourites: a dictionary from the "%lu" text of a preset's hash to a boolean.
inline constexpr const char* OVPresetFavoriteKey = "OVPresetFavoriteKey";

// The user defaults presets keep their favourites in: the standard ones unless a tool or test sets others
// (none: back to the standard ones).
OVUserDefaults& OVPresetUserDefaults();
void OVSetPresetUserDefaults(OVUserDefaults* defaults);

// A name typed by the user that becomes a file or folder name: refused when empty, "." or "..", or when it holds
// "/" or a NUL character. The error is in domain "com.orvane.bexley", code -1.
bool OVPresetNameIsUsable(const std::string& name, OVError* error);

// A preset. Observable keys: "favorite", "name". Its parameter objects are its own copies and are only read.
class OVPreset : public OVObject, public OVObservable {
public:
    // A preset read from the file at the path; a path where nothing (or a folder) is gives an empty preset bound
    // to it. None, with the reason in *error when given, when the file is not a preset archive, is larger than a
    // preset can be, or holds a custom-cell list or an entry of a kind that its parameter does not take. Stored
    // numbers are made to fit the sliders they are applied to (OVApplyStoredNumbers): one bad number does not
    // cost the preset.
    static OVPresetPtr initWithPath(const std::string& path, OVError* error = nullptr);

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    // The parameter dictionary, or none when the preset holds nothing.
    const std::optional<OVPresetParameters>& parameters() const { return parameters_; }
    // Stores a deep copy (none stores an empty dictionary); the favourite flag follows the new hash.
    void setParameters(const OVPresetParameters* parameters);

    // The keyed-archive bytes of the root dictionary that saving writes.
    std::vector<uint8_t> archivedData() const;
    // Writes archivedData to the path atomically; YES without a path.
    bool save();
    // 32 lower-case hexadecimal digits: the MD5 digest of archivedData (kept until the parameters change).
    std::string presetID() const;

    bool favorite() const;
    void setFavorite(bool favorite);
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded) { expanded_ = expanded; }
    bool deleted() const { return deleted_; }
    void setDeleted(bool deleted) { deleted_ = deleted; }
    double amount() const { return amount_; }
    void setAmount(double amount) { amount_ = amount; }

    // Renames in memory only; the favourite flag follows.
    void setName(const std::string& name);
    // Renames the file within its folder: "X", then "X 2", "X 3"... when a file holds the name. *name receives
    // the name given. False with an error when the name is unusable or the file cannot be moved.
    bool setName(std::string* name, OVError* error);
    // Copies (or moves, with removeOld) the file to the destination and binds the preset to it. Refuses an
    // existing file ("Preset name conflict"). A move whose old file cannot be deleted is undone and reported.
    bool copyToPath(const std::string& destination, bool removeOld, OVError* error);

    // A digest of the name and the group and parameter identifiers, the same in every run and build.
    uint64_t hash() const;
    // The text key of the favourite entry: "%lu" of hash().
    std::string favoriteKey() const;
    // Equal names, equal parameter dictionaries (parameter equality), equal identifiers and favourite flags.
    bool isEqual(const OVPreset& other) const;
    std::string description() const;

    OVPreset() = default;

private:
    void setFavoriteUnder(const std::string& key, bool favorite);
    bool favoriteUnder(const std::string& key) const;
    void bind(const std::string& path);

    std::string name_;
    std::string path_;
    std::optional<OVPresetParameters> parameters_;
    bool expanded_ = false;
    bool deleted_ = false;
    double amount_ = 100.0;
    mutable std::optional<std::string> presetID_;
    mutable std::optional<uint64_t> hash_;
};

// The error object of a failed file-system call.
OVError OVFileSystemError(const std::error_code& ec, const std::string& path);

}  // namespace ov
