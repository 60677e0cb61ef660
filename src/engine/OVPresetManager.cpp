// OVPresetManager: loading built-in and custom folders, group and preset creation, moves and deletions, lookups,
// favourites and the presets list for the bridge tool.
#include "engine/OVPresetManager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "foundation/OVLocalization.h"
#include "foundation/OVLog.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVPaths.h"
#include "foundation/OVUserDefaults.h"

namespace fs = std::filesystem;

namespace ov {

namespace {

// The text is its own localisation key, so rewording a message at a call site also changes the key
// that is looked up.
OVError storeError(const char* domain, const std::string& text) {
    return OVError(domain, -1, OVSLocalization::localizedStringForKey(text, text));
}

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes of non-ASCII text can have where char is signed.
std::string lowered(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The folders directly inside a folder, in the order the file system lists them.
std::vector<fs::path> subfolders(const std::string& folder) {
    // A missing or unreadable folder gives an empty list, since errors go to the error code and
    // end the loop instead of throwing.
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (it->is_directory(statError)) out.push_back(it->path());
    }
    return out;
}

OVPlistValue presetsArray(const OVPresetGroupPtr& group) {
    OVPlistArray list;
    for (const OVPresetPtr& p : group->presets()) {
        OVPlistDictionary d;
        // An unnamed preset is still listed, with its "id" entry alone.
        if (!p->name().empty()) d.set("name", OVPlistValue::string(p->name()));
        d.set("id", OVPlistValue::string(p->presetID()));
        list.push_back(OVPlistValue::dictionary(std::move(d)));
    }
    return OVPlistValue::array(std::move(list));
}

}  // namespace

// Only stores the two paths. No group exists until reloadData runs, which sharedManager and
// managerWithFolders both do before handing the manager out.
OVPresetManager::OVPresetManager(std::string builtInFolder, std::string customFolder)
    : builtInFolder_(std::move(builtInFolder)), customFolder_(std::move(customFolder)) {}

OVPresetManagerPtr OVPresetManager::sharedManager() {
    // The static is initialised once, even with several threads calling, so the first caller pays
    // for reading both folders and later callers get the same object.
    static OVPresetManagerPtr shared = [] {
        auto m = std::make_shared<OVPresetManager>((OVPaths::resourcesDirectory() / "Presets").string(),
                                                   (OVPaths::applicationSupportDirectory() / "Presets").string());
        m->reloadData();
        return m;
    }();
    return shared;
}

OVPresetManagerPtr OVPresetManager::managerWithFolders(const std::string& builtInFolder,
                                                       const std::string& customFolder) {
    auto m = std::make_shared<OVPresetManager>(builtInFolder, customFolder);
    m->reloadData();
    return m;
}

std::string OVPresetManager::pathForGroupsOfType(int64_t type) const {
    if (type == OVPresetGroupTypeDefault) return builtInFolder_;
    if (type == OVPresetGroupTypeCustom) return customFolder_;
    // An unknown type has no folder; loadGroupsWithType turns such types away before it asks for a
    // path.
    return "";
}

void OVPresetManager::reloadData() {
    // The mutex is recursive because the steps below lock it again. Holding it here keeps other
    // locking callers from seeing a half-loaded state between them.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    loadGroupsWithType(OVPresetGroupTypeCustom);
    loadGroupsWithType(OVPresetGroupTypeDefault);
    // Needs the custom groups loaded first: otherwise a user presets folder already on disk would
    // not be found in the list, and creating it would fail as a name conflict.
    createDefaultGroup(nullptr);
    // Must come last, since it drops each favourite whose preset is in neither list. Run before
    // the groups are loaded, it would throw away valid favourites.
    cleanFavorites();
}

void OVPresetManager::sortGroupArray(std::vector<OVPresetGroupPtr>& groups) {
    // The user presets group comes before the others, which follow by name without regard to ASCII
    // case: "warm" and "Beach" end up as "Beach", "warm". Names that differ only in case keep
    // their previous order.
    std::stable_sort(groups.begin(), groups.end(), [](const OVPresetGroupPtr& a, const OVPresetGroupPtr& b) {
        const bool ua = a->name() == kOVUserPresetsGroupName, ub = b->name() == kOVUserPresetsGroupName;
        if (ua != ub) return ua;
        return lowered(a->name()) < lowered(b->name());
    });
}

void OVPresetManager::loadGroupsWithType(int64_t type) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (type != OVPresetGroupTypeDefault && type != OVPresetGroupTypeCustom) return;
    auto& list = type == OVPresetGroupTypeDefault ? defaultGroups_ : customGroups_;
    if (type == OVPresetGroupTypeDefault) {
        if (!list.empty()) return;  // built-in folders are read once
    } else {
        // Groups whose folder has gone are dropped first, so only those still on disk are read
        // again.
        std::erase_if(list, [](const OVPresetGroupPtr& g) {
            std::error_code ec;
            return !fs::is_directory(g->path(), ec);
        });
        // Surviving groups are refreshed in place, so pointers to them held elsewhere stay valid
        // and show the new contents.
        for (const OVPresetGroupPtr& g : list) g->reloadData();
    }
    // Only the folders directly inside: a folder nested in a group folder is no group of its own.
    std::set<std::string> known;
    // Folders already in the list are remembered by normalised path, so the scan below adds only
    // new ones. Without this, each reload would list the custom groups again.
    for (const OVPresetGroupPtr& g : list) known.insert(fs::path(g->path()).lexically_normal().string());
    for (const fs::path& folder : subfolders(pathForGroupsOfType(type))) {
        if (known.count(folder.lexically_normal().string())) continue;
        OVPresetGroupPtr group = OVPresetGroup::initWithPath(folder.string());
        if (!group) continue;
        if (group->name() == kOVUserPresetsGroupName) group->setExpanded(true);
        list.push_back(std::move(group));
    }
    sortGroupArray(list);
}

std::vector<OVPresetGroupPtr> OVPresetManager::defaultPresetGroups() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The caller gets a copy of the list, which later reloads do not alter, but the group objects
    // in it are shared with the manager.
    return defaultGroups_;
}

std::vector<OVPresetGroupPtr> OVPresetManager::customPresetGroups() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return customGroups_;
}

bool OVPresetManager::createGroupWithName(const std::string& name, OVError* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const fs::path path = fs::path(customFolder_) / name;
    std::error_code ec;
    // Checked before initWithPath, which accepts an existing folder and would give a second group
    // object for it.
    if (fs::is_directory(path, ec)) {
        if (error)
            *error =
                storeError(kOVErrorDomainBexley, "Preset Group with such name already exists. Pick different name.");
        return false;
    }
    if (!OVPresetNameIsUsable(name, error)) return false;
    OVPresetGroupPtr group = OVPresetGroup::initWithPath(path.string());
    if (!group) {
        if (error) *error = storeError(kOVErrorDomainBexley, "Could not create directory.");
        return false;
    }
    if (group->name() == kOVUserPresetsGroupName) group->setExpanded(true);
    customGroups_.push_back(group);
    sortGroupArray(customGroups_);
    return true;
}

bool OVPresetManager::createDefaultGroup(OVError* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Does nothing when the group is already listed, so it can be called before each use, as
    // createPresetWithName does.
    if (userPresetsGroup()) return true;
    return createGroupWithName(kOVUserPresetsGroupName, error);
}

OVPresetGroupPtr OVPresetManager::userPresetsGroup() const {
    OVPresetGroupPtr found;
    // Takes no lock itself; the callers here already hold the mutex. If several groups had the
    // name, the last one would win.
    for (const OVPresetGroupPtr& g : customGroups_)
        if (g->name() == kOVUserPresetsGroupName) found = g;
    return found;
}

OVPresetPtr OVPresetManager::createPresetWithName(const std::string& name, const OVPresetParameters* parameters,
                                                  OVError* error) {
    OVPresetPtr preset;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!createDefaultGroup(error)) return nullptr;
        OVPresetGroupPtr group = userPresetsGroup();
        if (!group) return nullptr;
        OVError nameError;
        // The name is checked here to pass on the precise reason. The group's own call below gets
        // no error object, so its failures are reported with one general message.
        if (!OVPresetNameIsUsable(name, &nameError)) {
            if (error) *error = nameError;
            return nullptr;
        }
        preset = group->createPresetWithName(name, parameters);
        if (!preset) {
            if (error) *error = storeError(kOVErrorDomainCrestel, "Unable to create preset");
            return nullptr;
        }
    }
    // Posted after the block above has released its lock, so this call does not hold the mutex
    // while observers run. shared_from_this requires the manager to be owned by a shared pointer,
    // as both factory methods ensure.
    OVNotificationCenter::defaultCenter().post(OVPresetManagerDidAddPresetNotification, shared_from_this());
    return preset;
}

bool OVPresetManager::isBuiltIn(const OVPresetGroupPtr& group) const {
    // Compares pointers, so only the group objects held in the built-in list count, not another
    // object for the same folder.
    return std::find(defaultGroups_.begin(), defaultGroups_.end(), group) != defaultGroups_.end();
}

bool OVPresetManager::movePreset(const OVPresetPtr& preset, const OVPresetGroupPtr& fromGroup,
                                 const OVPresetGroupPtr& toGroup, OVError* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only a listed custom group can be the target, so a move never adds files to a built-in
    // folder.
    const bool custom = std::find(customGroups_.begin(), customGroups_.end(), toGroup) != customGroups_.end();
    OVParameterAssert(custom && preset != nullptr);
    if (!custom || !preset) return false;
    // Saved before addPreset, which binds the preset to its copy. Afterwards preset->path() names
    // the new file, and the old one could no longer be found for deletion.
    const std::string oldPath = preset->path();
    if (!toGroup->addPreset(preset, error)) return false;
    if (fromGroup) fromGroup->removePreset(preset);
    std::error_code ec;
    // fs::remove returns false without an error when the file is already gone, so that case counts
    // as success and only a real failure is reported.
    if (!fs::remove(oldPath, ec) && ec) {
        // The copy is in place but the old file stays: say so instead of leaving a silent duplicate.
        if (error) *error = OVFileSystemError(ec, oldPath);
        return false;
    }
    return true;
}

bool OVPresetManager::removeGroup(const OVPresetGroupPtr& group, OVError* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!group) return false;
    // This group is where createPresetWithName puts new presets, so it is refused by name before
    // anything on disk is touched.
    if (group->name() == kOVUserPresetsGroupName) {
        if (error) *error = storeError(kOVErrorDomainBexxley, "User Presets group should not be deleted");
        return false;
    }
    std::error_code ec;
    fs::remove_all(group->path(), ec);
    if (ec) {
        if (error) *error = OVFileSystemError(ec, group->path());
        return false;
    }
    // Reached only when the whole folder was deleted. After a failure the group stays listed, even
    // if part of its contents has already gone.
    std::erase(customGroups_, group);
    return true;
}

void OVPresetManager::removePreset(const OVPresetPtr& preset) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!preset) return;
    // Built-in groups are not searched, and there is no early exit, so an equal preset is removed
    // from each custom group that has one.
    for (const OVPresetGroupPtr& g : customGroups_) {
        const auto list = g->presets();
        if (std::any_of(list.begin(), list.end(), [&](const OVPresetPtr& p) { return p->isEqual(*preset); }))
            g->removePreset(preset);
    }
}

bool OVPresetManager::canAddPresetWithName(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Both sides are lowered, so an existing "Vivid" in any group, built-in or custom, also blocks
    // "vivid" and "VIVID".
    const std::string wanted = lowered(name);
    for (const auto* list : {&defaultGroups_, &customGroups_})
        for (const OVPresetGroupPtr& g : *list)
            for (const OVPresetPtr& p : g->presets())
                if (lowered(p->name()) == wanted) return false;
    return true;
}

bool OVPresetManager::isItemEditable(const OVPresetGroupPtr& group) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return group && !isBuiltIn(group) && group->name() != kOVUserPresetsGroupName;
}

bool OVPresetManager::isItemEditable(const OVPresetPtr& preset) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!preset) return false;
    // Compared by content rather than by pointer, so an equal copy of a built-in preset is not
    // editable either. A preset found in no built-in group counts as editable, even if no group
    // lists it.
    for (const OVPresetGroupPtr& g : defaultGroups_)
        for (const OVPresetPtr& p : g->presets())
            if (p->isEqual(*preset)) return false;
    return true;
}

std::vector<OVPresetPtr> OVPresetManager::favoritePresets() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<OVPresetPtr> out;
    // One read of the favourites for the whole walk.
    auto favorites = OVPresetUserDefaults().dictionaryForKey(OVPresetFavoriteKey);
    if (!favorites || favorites->empty()) return out;
    // Custom groups come first, so when a custom and a built-in preset are equal, the custom
    // object is the one returned.
    for (const auto* list : {&customGroups_, &defaultGroups_}) {
        for (const OVPresetGroupPtr& g : *list) {
            for (const OVPresetPtr& p : g->presets()) {
                const OVPlistValue* v = favorites->find(p->favoriteKey());
                // An entry stored as false reads as 0 and counts the same as no entry.
                if (!v || v->numberValue() == 0) continue;
                if (std::none_of(out.begin(), out.end(), [&](const OVPresetPtr& q) { return q->isEqual(*p); }))
                    out.push_back(p);
            }
        }
    }
    return out;
}

size_t OVPresetManager::presetGroupsCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The extra one is the favourites list, which sits between the built-in and the custom groups
    // and is counted even when empty.
    return defaultGroups_.size() + 1 + customGroups_.size();
}

std::vector<OVPresetPtr> OVPresetManager::presetsForGroupIndex(size_t index) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // With 3 built-in and 2 custom groups, indexes 0 to 2 are built-in, 3 is the favourites, and 4
    // and 5 are custom: index 4 gives 4 - 3 - 1 = 0, the first custom group. The subtraction
    // cannot wrap, as smaller indexes have returned by then.
    const size_t d = defaultGroups_.size();
    if (index < d) return defaultGroups_[index]->presets();
    if (index == d) return favoritePresets();
    OVParameterAssert(index - d - 1 < customGroups_.size());
    if (index - d - 1 >= customGroups_.size()) return {};
    return customGroups_[index - d - 1]->presets();
}

OVPresetPtr OVPresetManager::presetWithName(const std::string& name, const std::string& presetID) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const size_t count = presetGroupsCount();
    for (size_t i = 0; i < count; ++i) {
        for (const OVPresetPtr& p : presetsForGroupIndex(i)) {
            // The identifier and the name must both match. A matching identifier under another
            // name is logged and the search goes on, so a later preset can still be found.
            if (p->presetID() != presetID) continue;
            // The presets list names a preset by its name as XML can carry it, so that form finds it too.
            if (p->name() == name || OVPlistXMLText(p->name()) == name) return p;
            OVLog("Error: Inconsistency in preset names");
        }
    }
    return nullptr;
}

OVPresetPtr OVPresetManager::presetWithName(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const size_t count = presetGroupsCount();
    // Follows the group index order, so a built-in preset wins over a favourite or custom one of
    // the same name. Unlike canAddPresetWithName, the comparison is case-sensitive.
    for (size_t i = 0; i < count; ++i)
        for (const OVPresetPtr& p : presetsForGroupIndex(i))
            if (p->name() == name) return p;
    return nullptr;
}

std::vector<std::string> OVPresetManager::orderedPresetGroupsNames() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const OVPresetGroupPtr& g : defaultGroups_) out.push_back(g->name());
    return out;
}

std::vector<std::pair<std::string, OVPlistValue>> OVPresetManager::presetsInfoFromGroups(
    const std::vector<OVPresetGroupPtr>& groups) {
    std::vector<std::pair<std::string, OVPlistValue>> out;
    for (const OVPresetGroupPtr& g : groups) {
        if (g->name().empty()) continue;
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == g->name(); });
        // A later group of the same name replaces the earlier list but keeps its position: groups
        // A, B, A give A with the last list, then B.
        if (same != out.end()) same->second = presetsArray(g);
        else out.emplace_back(g->name(), presetsArray(g));
    }
    return out;
}

OVPlistArray OVPresetManager::defaultPresetsInfo() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto info = presetsInfoFromGroups(defaultGroups_);
    OVPlistArray out;
    for (const std::string& name : orderedPresetGroupsNames()) {
        auto it = std::find_if(info.begin(), info.end(), [&](const auto& e) { return e.first == name; });
        if (it == info.end()) continue;
        // Names and lists alternate in one flat array, so two groups give four elements: name,
        // list, name, list. Readers must take them in pairs.
        out.push_back(OVPlistValue::string(name));
        out.push_back(it->second);
    }
    return out;
}

OVPlistArray OVPresetManager::customPresetsInfo() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    OVPlistArray out;
    for (const auto& [name, list] : presetsInfoFromGroups(customGroups_)) {
        out.push_back(OVPlistValue::string(name));
        out.push_back(list);
    }
    return out;
}

bool OVPresetManager::storePresetsInfoToPath(const std::string& path, OVError* error) const {
    // Built-in pairs come before custom ones in the same flat array. Each of the two calls takes
    // the lock for itself, so this method does not hold it while the file is written.
    OVPlistArray root = defaultPresetsInfo();
    for (OVPlistValue& v : customPresetsInfo()) root.push_back(std::move(v));
    auto xml = OVPlistWriteXML(OVPlistValue::array(std::move(root)));
    // A local error, so the reason can be logged even when the caller passes no error object.
    OVError failure;
    if (!xml) {
        failure = xml.error();
    } else if (OVWriteFileAtomically(path, *xml, &failure)) {
        return true;
    }
    OVLog("Could not write the presets list to %s: %s", path.c_str(), failure.localizedDescription.c_str());
    if (error) *error = failure;
    return false;
}

void OVPresetManager::cleanFavorites() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    OVUserDefaults& defaults = OVPresetUserDefaults();
    auto favorites = defaults.dictionaryForKey(OVPresetFavoriteKey);
    if (!favorites || favorites->empty()) return;
    std::set<std::string> live;
    // Both lists count as live, so a favourite is kept as long as a preset in any loaded group has
    // its key.
    for (const auto* list : {&customGroups_, &defaultGroups_})
        for (const OVPresetGroupPtr& g : *list)
            for (const OVPresetPtr& p : g->presets()) live.insert(p->favoriteKey());
    OVPlistDictionary kept;
    for (size_t i = 0; i < favorites->size(); ++i)
        if (live.count(favorites->keyAt(i))) kept.set(favorites->keyAt(i), favorites->valueAt(i));
    // The kept entries are a subset of the stored ones, so equal sizes mean nothing was dropped
    // and no write is needed. With 5 stored and 4 live, the 4 are written back.
    if (kept.size() == favorites->size()) return;
    defaults.setObject(OVPlistValue::dictionary(std::move(kept)), OVPresetFavoriteKey);
    defaults.synchronize();
}

}  // namespace ov
