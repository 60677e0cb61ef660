// The Open Recent list in user defaults.
#include "shell/documents/OVRecentDocuments.h"

#include <algorithm>
#include <filesystem>

#include "foundation/OVUserDefaults.h"

namespace ov {

namespace {
// Keeps a list of paths in user defaults with no copy in memory: reading, adding and removing each
// load the stored array first and write it back when it has to change. Paths are compared as plain
// text, so adding and removing both come through here, where /a/../b/c.ovd becomes /b/c.ovd;
// symbolic links are not followed. If no absolute path can be made, the path is used as given.
std::string absolute(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}
}  // namespace

std::vector<std::string> OVRecentDocuments::stored() const {
    std::vector<std::string> out;
    if (auto list = defaults_.arrayForKey(kOVRecentDocumentURLsKey))
        for (const OVPlistValue& v : *list)
            if (v.isString() && !v.stringValue().empty()) out.push_back(v.stringValue());
    return out;
}

void OVRecentDocuments::store(const std::vector<std::string>& list) {
    OVPlistArray array;
    for (const auto& p : list) array.push_back(OVPlistValue::string(p));
    defaults_.setObject(OVPlistValue::array(std::move(array)), kOVRecentDocumentURLsKey);
}

std::vector<std::string> OVRecentDocuments::recentDocumentURLs() {
    const std::vector<std::string> all = stored();
    std::vector<std::string> kept;
    for (const auto& p : all) {
        std::error_code ec;
        // The error code keeps a failing lookup from throwing; such an entry counts as gone, as
        // does a folder.
        if (std::filesystem::is_regular_file(p, ec)) kept.push_back(p);
    }
    // Pruning only ever shortens the list, so comparing sizes is enough to detect a change.
    if (kept.size() != all.size()) store(kept);
    return kept;
}

void OVRecentDocuments::noteNewRecentDocumentURL(const std::string& path) {
    const std::string p = absolute(path);
    std::vector<std::string> list = stored();
    // Erasing before inserting keeps a path from being listed twice; the resize below then cuts
    // off the oldest entries.
    list.erase(std::remove(list.begin(), list.end(), p), list.end());
    list.insert(list.begin(), p);
    if (list.size() > kMaximumCount) list.resize(kMaximumCount);
    store(list);
}

bool OVRecentDocuments::removeRecentDocumentURL(const std::string& path) {
    const std::string p = absolute(path);
    std::vector<std::string> list = stored();
    const auto before = list.size();
    list.erase(std::remove(list.begin(), list.end(), p), list.end());
    if (list.size() == before) return false;
    store(list);
    return true;
}

void OVRecentDocuments::clearRecentDocuments() { defaults_.removeObjectForKey(kOVRecentDocumentURLsKey); }

}  // namespace ov
