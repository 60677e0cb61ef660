// Files written whole or not at all: the data go to a new file beside the target, are flushed to the disk, and
// the new file then replaces the target, so a failure (a full disk, a missing right) leaves any earlier file
// as it was.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/OVError.h"

namespace ov {

// Writes `bytes` to `path` atomically; when `durable`, the data and the folder entry are also flushed to the
// disk before it returns (documents; not needed for caches). The new file gets mode 0644 less the process's
// umask (0600 when `privateFile`). On failure the error says why, in words a user can act on, and nothing is
// left behind.
bool OVWriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, OVError* error, bool durable = true,
                           bool privateFile = false);

// The whole file, or none with the reason. Files larger than maxBytes are refused.
std::optional<std::vector<uint8_t>> OVReadFile(const std::string& path, OVError* error,
                                               uint64_t maxBytes = uint64_t(8) << 30);

}  // namespace ov
