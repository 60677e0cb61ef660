// Files that appear only whole: written beside the target, flushed to the disk, then renamed over it.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "foundation/OVError.h"

namespace ov {

// Writes `bytes` to `path` so that the file appears only complete: the bytes go to a new hidden file in the same
// folder, which is flushed to the disk (fsync) and renamed over the target; the folder is then flushed so that
// the rename survives a crash. A new file gets the permissions the user's umask allows (0666 less the umask); a
// file that is replaced keeps its permission bits. Every failed call (creating, writing, a short write, flushing,
// closing, renaming) is reported through `error` (domain "NSPOSIXErrorDomain", code errno, a description naming
// the path) and leaves no temporary file behind; the target is then untouched.
bool OVWriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, OVError* error = nullptr);

// The error object of a failed system call on `path` (domain "NSPOSIXErrorDomain", code errno).
OVError OVPOSIXError(int code, const std::string& path);

}  // namespace ov
