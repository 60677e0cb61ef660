// Standard folders of the user, created on demand.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/OVError.h"

namespace ov {

enum class OVSearchPathDirectory { ApplicationSupport, Caches, Documents, Pictures, Desktop };
enum class OVSearchPathDomain { User };
inline constexpr const char* kOVDirectoryLocationErrorDomain = "DirectoryLocationDomain";
enum : int64_t { OVDirectoryLocationErrorNoPath = 0, OVDirectoryLocationErrorFileExists = 1 };

// The folder (with the component appended when not empty), made with any missing parents. Errors: code 0 "No
// path found for directory in domain.", code 1 "File exists at requested directory location." (a file is in
// the way), or the system's reason when it cannot be made (code 2).
std::optional<std::string> findOrCreateDirectory(OVSearchPathDirectory directory, OVSearchPathDomain domain,
                                                 const std::string& appendComponent, OVError* error);
// The user's application-support folder with the program's name appended; logged and none on failure.
std::optional<std::string> applicationSupportDirectory();

}  // namespace ov
