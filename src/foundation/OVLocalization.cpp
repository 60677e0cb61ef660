// Localisation lookup over per-language string tables among the resources.
#include "foundation/OVLocalization.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"
#include "foundation/OVPlist.h"

namespace ov {
namespace fs = std::filesystem;

// Turns the user's language settings into one table of strings and answers lookups from it. The
// first call to localizedStringForKey ranks the languages from the environment, and loadTable
// tries their files in that order until fromPropertyList accepts one. That table then serves the
// whole run, unmodified, so lookups need no lock. A single entry that is not a string rejects its
// whole file, so a table is never half filled.
OVResult<OVLocalizationTable> OVLocalizationTable::fromPropertyList(std::span<const uint8_t> bytes) {
    auto plist = OVPlistRead(bytes);
    if (!plist) return plist.error();
    auto damaged = [](const std::string& why) {
        return OVError(kOVErrorDomainCrestel, kOVPropertyListReadCorruptError,
                       "The string table is damaged: " + why + ".");
    };
    if (!plist->isDictionary()) return damaged("it does not hold a dictionary");
    OVLocalizationTable table;
    const OVPlistDictionary& d = plist->dictionaryValue();
    for (size_t i = 0; i < d.size(); ++i) {
        if (!d.valueAt(i).isString()) return damaged("the entry for \"" + d.keyAt(i) + "\" is not a string");
        table.strings_[d.keyAt(i)] = d.valueAt(i).stringValue();
    }
    return table;
}

std::string OVLocalizationTable::lookup(const std::string& key) const {
    auto it = strings_.find(key);
    return it == strings_.end() ? key : it->second;
}

std::vector<std::string> OVSLocalization::preferredLanguages() {
    std::vector<std::string> out;
    auto add = [&](std::string name) {
        // Cuts the encoding and modifier, so "de_DE.UTF-8@euro" becomes "de_DE". This comes before
        // the test below, so that "C.UTF-8" is dropped like "C".
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") return;
        // The regional name goes before the bare language, and a repeated name keeps its earlier,
        // higher rank: "de_AT:de_DE" gives "de_AT", "de", "de_DE".
        for (const std::string& candidate : {name, name.substr(0, name.find('_'))})
            if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string s(list);
        // The <= lets the last piece through even when it is empty, as after the colon in "de:";
        // add ignores empty names.
        for (size_t start = 0; start <= s.size();) {
            size_t end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            add(s.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            add(value);
            // The first variable that is set and not empty decides alone: LC_ALL=C adds nothing,
            // yet still keeps LANG from being read.
            break;
        }
    }
    return out;
}

OVLocalizationTable OVSLocalization::loadTable(const fs::path& resources, const std::vector<std::string>& languages) {
    for (const std::string& language : languages) {
        const fs::path file = resources / "Localization" / (language + ".plist");
        std::error_code ec;
        // With the error code, a path that cannot be examined counts as absent instead of
        // throwing.
        if (!fs::is_regular_file(file, ec)) continue;
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto table = OVLocalizationTable::fromPropertyList(bytes);
        if (table) return std::move(*table);
        OVLog("Localisation table %s is not used: %s", file.c_str(), table.error().localizedDescription.c_str());
    }
    return OVLocalizationTable();
}

std::string OVSLocalization::localizedStringForKey(const std::string& key, const std::string& comment) {
    (void)comment;  // guidance for translators only
    // Never destroyed: background work may still ask for strings while the process exits.
    static const OVLocalizationTable* table =
        new OVLocalizationTable(loadTable(OVPaths::resourcesDirectory(), preferredLanguages()));
    return table->lookup(key);
}

}  // namespace ov
