// The Open Recent list, newest first, kept in user defaults under "OVRecentDocumentURLs" (an array of paths).
// Entries whose files are gone are pruned whenever the list is read.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace ov {

class OVUserDefaults;

inline constexpr const char* kOVRecentDocumentURLsKey = "OVRecentDocumentURLs";

class OVRecentDocuments {
public:
    static constexpr size_t kMaximumCount = 10;

    explicit OVRecentDocuments(OVUserDefaults& defaults) : defaults_(defaults) {}

    // The list as stored, newest first, after dropping entries whose files no longer exist (written back when
    // anything was dropped).
    std::vector<std::string> recentDocumentURLs();
    // Puts the path first (moving it when listed), keeping at most kMaximumCount entries. Relative paths are
    // made absolute.
    void noteNewRecentDocumentURL(const std::string& path);
    // Removes the entry of that path; false when it was not listed.
    bool removeRecentDocumentURL(const std::string& path);
    void clearRecentDocuments();

private:
    std::vector<std::string> stored() const;
    void store(const std::vector<std::string>& list);
    OVUserDefaults& defaults_;
};

}  // namespace ov
