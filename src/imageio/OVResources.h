// Locating the application's resources (the working ICC profile, presets, ...).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace ov {

// The resources folder (the foundation's rule: $CRESTEL_RESOURCES_DIR, beside the program, the source tree).
std::string OVResourcesDirectory();
// Path of the resource `name` of type `type` ("sRGB Gamma22", "icc"), or empty when there is no such file.
std::string OVPathForResource(const std::string& name, const std::string& type);
// The bytes of a resource; none when missing or unreadable.
std::optional<std::vector<uint8_t>> OVDataForResource(const std::string& name, const std::string& type);

// A folder only this process's user may enter (mode 0700), made once per process under the temporary folder ($TMPDIR or /tmp) with
// an unpredictable name; removed at exit when empty. Empty when it cannot be made.
std::string OVPrivateTemporaryDirectory();
// Creates a new file with an unpredictable name (prefix + random + suffix) in the private folder, opened for
// reading and writing with O_EXCL semantics (mkstemps). Returns the descriptor (caller closes it) and the path,
// or -1 on failure.
int OVCreateTemporaryFile(const std::string& prefix, const std::string& suffix, std::string* path);

}  // namespace ov
