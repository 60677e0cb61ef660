// Locating the application's resources (the working ICC profile, presets, ...).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace ov {

// The resources folder: $CRESTEL_RESOURCES_DIR when set, else "resources" next to or above the executable
// (share/crestel/resources for an installed program), else the source tree's resources folder.
std::string OVResourcesDirectory();
// Path of the resource `name` of type `type` ("sRGB Gamma22", "icc"), or empty when there is no such file.
std::string OVPathForResource(const std::string& name, const std::string& type);
// The bytes of a resource; none when missing or unreadable.
std::optional<std::vector<uint8_t>> OVDataForResource(const std::string& name, const std::string& type);

}  // namespace ov
