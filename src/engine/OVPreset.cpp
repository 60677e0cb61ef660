// OVPreset: reading and writing preset archives, the identifier, the favourite flag under a stable digest, and
// renames and copies of the file.
#include "engine/OVPreset.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/OVEffect.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVGroup.h"
#include "engine/OVParameter.h"
#include "foundation/OVKeyedArchive.h"
#include "foundation/OVLocalization.h"
#include "foundation/OVLog.h"
#include "foundation/OVMD5.h"
#include "foundation/OVUserDefaults.h"

namespace fs = std::filesystem;

namespace ov {

namespace {

// Stands in for the standard user defaults as the store of the favourite flags while it is set.
// The pointer is not owned, so the object must outlive its use here or be replaced first.
std::atomic<OVUserDefaults*> gDefaults{nullptr};

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }
std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// symlink_status does not follow links, so a symbolic link at the path counts as no regular file.
// A missing path gives false instead of an exception.
bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Each parameter is duplicated through its virtual copy(), so later changes to the source objects
// do not reach the result. Null entries are dropped, but a group left empty keeps its key.
OVPresetParameters deepCopy(const OVPresetParameters& parameters) {
    OVPresetParameters out;
    for (const auto& [group, inner] : parameters) {
        auto& copy = out[group];
        for (const auto& [identifier, p] : inner)
            if (p) copy.emplace(identifier, p->copy());
    }
    return out;
}

// The parameter dictionary of a preset archive, or none when the entry has another form.
std::optional<OVPresetParameters> parametersFromItem(const OVArchiveItem& item) {
    if (item.kind() != OVArchiveItem::Kind::Dictionary) return std::nullopt;
    OVPresetParameters out;
    for (const auto& [group, inner] : item.entries()) {
        if (inner.kind() != OVArchiveItem::Kind::Dictionary) return std::nullopt;
        auto& copy = out[group];
        for (const auto& [identifier, value] : inner.entries()) {
            auto p = value.objectAs<OVParameter>();
            // One entry that is no parameter refuses the whole dictionary, so a preset is not
            // loaded in part.
            if (!p) return std::nullopt;
            copy[identifier] = p;
        }
    }
    return out;
}

// Makes each stored parameter fit the parameter of the same group and identifier that a layer would apply it to:
// range, default and value cut to what that slider takes, a custom cell's list checked for its length and
// numbers and clamped. A list or kind that fits no parameter of that identifier refuses the preset (the error
// says where). Parameters of groups or identifiers this version does not have are kept (applying never meets
// them), made sound on their own: finite numbers, default and value inside the range.
std::optional<std::string> fitToLiveParameters(OVPresetParameters& parameters, const std::string& path) {
    auto soundOnItsOwn = [&](OVParameter& stored) {
        OVStoredNumbers numbers{stored.minValue(), stored.maxValue(), stored.defaultValue(), stored.value()};
        OVApplyStoredNumbers(stored, numbers, nullptr, 0, 0, "Preset " + path);
    };
    for (auto& [groupName, inner] : parameters) {
        OVGroupPtr group = OVGroup::groupWithClassName(groupName);
        for (auto& [identifier, stored] : inner) {
            if (!stored) return "an empty entry for " + identifier;
            // A null group means the class name is unknown here, so there is no slider or cell to
            // compare with.
            if (!group) {
                soundOnItsOwn(*stored);
                continue;
            }
            auto storedCell = std::dynamic_pointer_cast<OVCustomCellParameter>(stored);
            bool sawParameter = false, fitted = false;
            for (const OVEffectPtr& effect : group->effects()) {
                for (const OVParameterPtr& live : effect->parameters()) {
                    if (live->identifier() != identifier) continue;
                    sawParameter = true;
                    auto liveCell = std::dynamic_pointer_cast<OVCustomCellParameter>(live);
                    // An identifier can turn up more than once in a group. The first live
                    // parameter of the stored kind decides, and the search passes over those of
                    // the other kind. With a cell and then a slider under one identifier, a stored
                    // slider skips the cell and is fitted to the slider.
                    if (bool(liveCell) != bool(storedCell) || fitted) continue;
                    if (liveCell) {
                        auto values = liveCell->fittingValues(storedCell->values());
                        if (!values)
                            return "a list of " + std::to_string(storedCell->values().size()) + " values in " +
                                   groupName + " that its parameter does not take";
                        // fittingValues accepts only a list as long as the live one, so the
                        // replacement keeps the length that updateValues requires. Passing false
                        // keeps loading out of the undo history.
                        storedCell->updateValues(*values, false);
                    } else {
                        float lo = 0, hi = 0;
                        effect->storedRangeLimits(*live, &lo, &hi);
                        OVStoredNumbers numbers{stored->minValue(), stored->maxValue(), stored->defaultValue(),
                                                stored->value()};
                        OVApplyStoredNumbers(*stored, numbers, live.get(), lo, hi, "Preset " + path);
                    }
                    fitted = true;
                }
            }
            // Seen but not fitted means that only parameters of the other kind carry this
            // identifier. Not seen at all is no error.
            if (sawParameter && !fitted)
                return "an entry for \"" + identifier + "\" in " + groupName + " of another kind than its parameter";
            if (!sawParameter) soundOnItsOwn(*stored);
        }
    }
    return std::nullopt;
}

// A preset holds a few dozen parameters, a few kilobytes; a file far larger is no preset of ours.
constexpr uintmax_t kMaxPresetFileSize = uintmax_t(1) << 20;

}  // namespace

OVUserDefaults& OVPresetUserDefaults() {
    OVUserDefaults* d = gDefaults.load();
    return d ? *d : OVUserDefaults::standardUserDefaults();
}

void OVSetPresetUserDefaults(OVUserDefaults* defaults) { gDefaults.store(defaults); }

// A slash would lead into another folder, "." and ".." name folders, and a NUL byte would end the
// name early in file calls that take C strings. With a null error only the result tells of the
// refusal.
bool OVPresetNameIsUsable(const std::string& name, OVError* error) {
    const bool usable = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                        name.find('\0') == std::string::npos;
    if (!usable && error) {
        const std::string text = "The name cannot be used for a file.";
        *error = OVError(kOVErrorDomainBexley, -1, OVSLocalization::localizedStringForKey(text, text));
    }
    return usable;
}

OVError OVFileSystemError(const std::error_code& ec, const std::string& path) {
    return OVError("NSPOSIXErrorDomain", ec.value(), ec.message() + ": " + path);
}

// ---------------------------------------------------------------------------------------------------------------

OVPresetPtr OVPreset::initWithPath(const std::string& path, OVError* error) {
    auto preset = std::make_shared<OVPreset>();
    auto refuse = [&](const std::string& why) -> OVPresetPtr {
        const std::string text = "The preset \"" + lastComponent(path) + "\" cannot be read: " + why + ".";
        if (error) *error = OVError(kOVErrorDomainBexley, -1, text);
        return nullptr;
    };
    std::error_code ec;
    // A path without a regular file is no failure: the reading is skipped and the preset is still
    // returned, bound to that path.
    if (fs::is_regular_file(path, ec)) {
        const uintmax_t size = fs::file_size(path, ec);
        if (ec) return refuse(ec.message());
        // The size is tested before any byte is read, so a huge file is not pulled into memory.
        // 1048576 bytes still pass, 1048577 do not.
        if (size > kMaxPresetFileSize) return refuse("the file is too large to be a preset");
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) return refuse("the file cannot be read");
        auto root = OVUnarchivedEngineRootItem(bytes);
        if (!root) return refuse(root.error().localizedDescription);
        if (root->kind() != OVArchiveItem::Kind::Dictionary) return refuse("it holds no preset dictionary");
        const OVArchiveItem* entry = root->valueForKey(OVPresetParametersKey);
        if (!entry || entry->isNil()) {
            // A missing or nil entry yields an empty dictionary, whereas the array layout below
            // leaves parameters_ as it was constructed.
            preset->setParameters(nullptr);
        } else if (entry->kind() == OVArchiveItem::Kind::Array) {
            // The layout of an older version: never applied.
        } else {
            auto parameters = parametersFromItem(*entry);
            if (!parameters) return refuse("its parameters are not a dictionary of parameters by group");
            // Fitting changes the decoded objects in place before the preset takes them over.
            // presetID() is therefore computed from the fitted numbers, not from the bytes of the
            // file.
            if (auto why = fitToLiveParameters(*parameters, path)) return refuse("it holds " + *why);
            preset->parameters_ = std::move(*parameters);
        }
    }
    // Must come after the parameters are set: setParameters can cache a hash made before the name
    // was known, and bind drops it.
    preset->bind(path);
    preset->amount_ = 100.0;
    preset->expanded_ = false;
    preset->deleted_ = false;
    return preset;
}

// The hash covers the name and has to be dropped with it; presetID_ stays, because the archive
// does not contain the name. The favourite flag is not carried over here, so callers that rebind a
// preset must do that themselves.
void OVPreset::bind(const std::string& path) {
    path_ = path;
    name_ = lastComponent(path);
    hash_.reset();
}

void OVPreset::setParameters(const OVPresetParameters* parameters) {
    // Handing a preset its own dictionary changes nothing, and the cached ID and hash stay.
    if (parameters && parameters_ && parameters == &*parameters_) return;
    // The favourite key depends on the group names and identifiers, so the flag is read under the
    // old key before they change and stored again under the new one.
    const bool wasFavorite = favorite();
    parameters_ = parameters ? deepCopy(*parameters) : OVPresetParameters();
    presetID_.reset();
    hash_.reset();
    setFavoriteUnder(favoriteKey(), wasFavorite);
}

// presetID() digests these bytes, so a change to the layout written here also changes the IDs.
// Unset parameters leave the entry out, while an empty dictionary is written as an empty entry.
std::vector<uint8_t> OVPreset::archivedData() const {
    std::vector<OVArchiveItem::Entry> root;
    if (parameters_) {
        std::vector<OVArchiveItem::Entry> groups;
        for (const auto& [group, inner] : *parameters_) {
            std::vector<OVArchiveItem::Entry> entries;
            for (const auto& [identifier, p] : inner) entries.emplace_back(identifier, OVEngineArchiveItem(p));
            groups.emplace_back(group, OVArchiveItem::dictionary(std::move(entries), OVCollectionClass::Mutable));
        }
        root.emplace_back(OVPresetParametersKey,
                          OVArchiveItem::dictionary(std::move(groups), OVCollectionClass::Mutable));
    }
    return OVArchivedEngineDataWithRootItem(OVArchiveItem::dictionary(std::move(root)));
}

bool OVPreset::save() {
    // A preset without a path has nowhere to be written, which counts as success.
    if (path_.empty()) return true;
    return OVWriteFileAtomically(path_, archivedData());
}

// Computed on first use and kept until setParameters replaces the parameters. A rename keeps the
// ID.
std::string OVPreset::presetID() const {
    if (!presetID_) presetID_ = OVMD5(archivedData());
    return *presetID_;
}

// ---- Favourites ----------------------------------------------------------------------------------------------

uint64_t OVPreset::hash() const {
    if (hash_) return *hash_;
    std::string text = name_;
    text.push_back('\0');
    if (parameters_) {
        for (const auto& [group, inner] : *parameters_) {
            text += group;
            text.push_back('\x01');
            for (const auto& [identifier, p] : inner) {
                text += identifier;
                text.push_back('\x02');
            }
        }
    }
    const std::string digest = OVMD5(text);
    // The first 16 hex digits, as an unsigned 64-bit number.
    hash_ = std::stoull(digest.substr(0, 16), nullptr, 16);
    return *hash_;
}

std::string OVPreset::favoriteKey() const {
    char buf[32];
    // A 64-bit number has at most 20 decimal digits, so the buffer is large enough.
    std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(hash()));
    return buf;
}

bool OVPreset::favoriteUnder(const std::string& key) const {
    auto dict = OVPresetUserDefaults().dictionaryForKey(OVPresetFavoriteKey);
    if (!dict) return false;
    const OVPlistValue* v = dict->find(key);
    // A value of another type reads as not favourite; a stored number counts when it is not zero.
    return v && (v->isBoolean() || v->isNumber()) && v->numberValue() != 0;
}

// Carries a flag to another key without telling observers or synchronizing, unlike setFavorite. An
// existing entry is overwritten with false rather than removed, so a stale true under the new key
// does not survive.
void OVPreset::setFavoriteUnder(const std::string& key, bool favorite) {
    OVUserDefaults& defaults = OVPresetUserDefaults();
    OVPlistDictionary dict = defaults.dictionaryForKey(OVPresetFavoriteKey).value_or(OVPlistDictionary());
    const OVPlistValue* old = dict.find(key);
    if (!favorite && !old) return;  // no entry reads NO already
    dict.set(key, OVPlistValue::boolean(favorite));
    defaults.setObject(OVPlistValue::dictionary(std::move(dict)), OVPresetFavoriteKey);
}

bool OVPreset::favorite() const { return favoriteUnder(favoriteKey()); }

void OVPreset::setFavorite(bool favorite) {
    willChangeValueForKey("favorite");
    OVUserDefaults& defaults = OVPresetUserDefaults();
    // One dictionary holds the flags of the presets, so it is read, changed in one entry and
    // written back whole; storing only this entry would lose the others.
    OVPlistDictionary dict = defaults.dictionaryForKey(OVPresetFavoriteKey).value_or(OVPlistDictionary());
    dict.set(favoriteKey(), OVPlistValue::boolean(favorite));
    defaults.setObject(OVPlistValue::dictionary(std::move(dict)), OVPresetFavoriteKey);
    defaults.synchronize();
    didChangeValueForKey("favorite");
}

// ---- Names and files -----------------------------------------------------------------------------------------

void OVPreset::setName(const std::string& name) {
    if (name == name_) return;
    const bool wasFavorite = favorite();
    willChangeValueForKey("name");
    name_ = name;
    hash_.reset();
    didChangeValueForKey("name");
    setFavoriteUnder(favoriteKey(), wasFavorite);
}

// The name is both input and output: it comes back as the free name that was chosen, and keeps
// that value even when the copy then fails.
bool OVPreset::setName(std::string* name, OVError* error) {
    if (!name || !OVPresetNameIsUsable(*name, error)) return false;
    const std::string folder = parentOf(path_);
    const std::string requested = *name;
    std::string candidate = requested;
    std::error_code ec;
    // With "Glow" and "Glow 2" taken, the search ends at "Glow 3". A folder of the wanted name
    // ends it too, and copy_file then reports the error.
    for (int counter = 2;; ++counter) {
        const fs::path at = fs::path(folder) / candidate;
        if (!fs::exists(at, ec) || fs::is_directory(at, ec)) break;
        candidate = requested + " " + std::to_string(counter);
    }
    *name = candidate;
    const std::string oldName = name_;
    const bool wasFavorite = favorite();
    // Must run while name_ is still the old one. copyToPath clears the flag under the current
    // name, which by then is the new name, so the old entry would stay set.
    setFavoriteUnder(favoriteKey(), false);
    name_ = candidate;
    hash_.reset();
    // copyToPath reads the flag through favorite(), so it has to be under the new key already or
    // it would be lost.
    setFavoriteUnder(favoriteKey(), wasFavorite);
    if (copyToPath((fs::path(folder) / candidate).string(), true, error)) return true;
    // Nothing moved: the preset keeps its name and flag.
    setFavoriteUnder(favoriteKey(), false);
    name_ = oldName;
    hash_.reset();
    setFavoriteUnder(favoriteKey(), wasFavorite);
    return false;
}

// On success the preset stands for the destination file, even when removeOld is false and the old
// file remains with its own flag. On failure the path, name and flags are untouched.
bool OVPreset::copyToPath(const std::string& destination, bool removeOld, OVError* error) {
    if (isRegularFile(destination)) {
        if (error) {
            const std::string text = "Preset name conflict";
            *error = OVError(kOVErrorDomainBexley, -1, OVSLocalization::localizedStringForKey(text, text));
        }
        return false;
    }
    std::error_code ec;
    // Copies the file as it is on disk, so changes that were not saved are not in the copy.
    // Without an overwrite option the call fails on an existing destination, including one that
    // the test above let through.
    fs::copy_file(path_, destination, fs::copy_options::none, ec);
    if (ec) {
        if (error) *error = OVFileSystemError(ec, destination);
        return false;
    }
    const bool wasFavorite = favorite();
    if (removeOld) {
        // remove returns false without an error code when the file is already gone, so that case
        // is given a code of its own.
        if (!fs::remove(path_, ec) || ec) {
            // The old file stays: take the copy back rather than leave the preset twice on disk.
            if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
            if (error) *error = OVFileSystemError(ec, path_);
            std::error_code ignored;
            fs::remove(destination, ignored);
            return false;
        }
        // Has to precede bind, after which favoriteKey() belongs to the new name.
        setFavoriteUnder(favoriteKey(), false);
    }
    bind(destination);
    setFavoriteUnder(favoriteKey(), wasFavorite);
    return true;
}

// ---- Equality --------------------------------------------------------------------------------------------------

bool OVPreset::isEqual(const OVPreset& other) const {
    if (this == &other) return true;
    if (name_ != other.name_ || parameters_.has_value() != other.parameters_.has_value()) return false;
    if (parameters_) {
        const auto& a = *parameters_;
        const auto& b = *other.parameters_;
        if (a.size() != b.size()) return false;
        // Walking both dictionaries in step relies on their keys being in the same order; the size
        // tests keep the second iterator from running past its end.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia->first != ib->first || ia->second.size() != ib->second.size()) return false;
            for (auto pa = ia->second.begin(), pb = ib->second.begin(); pa != ia->second.end(); ++pa, ++pb) {
                if (pa->first != pb->first || !pa->second || !pb->second || !pa->second->isEqual(*pb->second))
                    return false;
            }
        }
    }
    // OVParameter::isEqual ignores value and default, so two presets with a slider at 10 and at 20
    // pass the loop above. The digest of the archived data tells them apart, and being the
    // costlier test it comes last.
    return presetID() == other.presetID() && favorite() == other.favorite();
}

// The flag is looked up in the user defaults at each call, so the text shows the stored state.
std::string OVPreset::description() const {
    char base[64];
    std::snprintf(base, sizeof base, "<OVPreset: %p>", static_cast<const void*>(this));
    return std::string(base) + " ::: name: " + name_ + " ::: favorite: " + (favorite() ? "YES" : "NO");
}

}  // namespace ov
