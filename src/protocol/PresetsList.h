// Reading the presets list that the application writes for "-OVExportPresets PATH".
//
// The list is an XML property list whose root array alternates a group name (string) and that group's presets
// (array of dictionaries with "name", which may be missing, and "id", 32 lower-case hexadecimal digits).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::protocol {

struct PresetInfo {
    std::optional<std::string> name;
    std::string id;
};

struct PresetGroupInfo {
    std::string name;
    std::vector<PresetInfo> presets;
};

// Refuses, with a message, anything that is not that layout: other XML, other element types where the layout
// has strings and arrays, an odd number of root elements, a preset without an identifier or with a malformed
// one, nesting deeper than the layout needs.
std::optional<std::vector<PresetGroupInfo>> parsePresetsList(std::string_view xml, std::string* error);

}  // namespace ov::protocol
