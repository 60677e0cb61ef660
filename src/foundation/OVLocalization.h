// Display strings by key: the English text is the key, and a table for the user's language may give another.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/OVError.h"

namespace ov {

// Translations of one language: English text to display text.
class OVLocalizationTable {
public:
    OVLocalizationTable() = default;  // no translations: every key is its own text

    // A property list (XML or binary) whose root is a dictionary of strings; anything else is an error.
    static OVResult<OVLocalizationTable> fromPropertyList(std::span<const uint8_t> bytes);

    // The translation of `key`, or the key itself.
    std::string lookup(const std::string& key) const;
    size_t size() const { return strings_.size(); }

private:
    std::unordered_map<std::string, std::string> strings_;
};

class OVSLocalization {
public:
    // The display string for `key`; callers pass the English text as the key and, as a note for translators, a
    // comment that does not change the answer. Always a string; the same string for the same key throughout a
    // run, since the table is chosen once, on first use, from the resources folder and the user's languages.
    static std::string localizedStringForKey(const std::string& key, const std::string& comment);

    // The user's languages in order of preference, from LANGUAGE (a list separated by colons), then the first
    // of LC_ALL, LC_MESSAGES and LANG: "de_DE.UTF-8" gives "de_DE" then "de"; "C" and "POSIX" give nothing.
    static std::vector<std::string> preferredLanguages();

    // The table of the first language that has a file <resources>/Localization/<language>.plist; an empty table
    // when none has one. A damaged file is logged and skipped.
    static OVLocalizationTable loadTable(const std::filesystem::path& resources,
                                         const std::vector<std::string>& languages);
};

}  // namespace ov
