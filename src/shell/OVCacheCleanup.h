// The copies of opened photographs in the caches folder: each running instance holds a lock there, and an
// instance that starts alone removes the copies killed runs left behind.
#pragma once
#include <filesystem>

namespace ov {

// Takes this process's instance lock in `folder` (made when missing; the lock is held until the process ends).
// When no other instance holds its lock, removes the copies of opened photographs ("*_tmp.*") and the locks of
// instances that are gone; while another instance runs, nothing of its copies is touched. Returns the number of
// copies removed.
int OVClaimCachesAndRemoveLeftovers(const std::filesystem::path& folder);

}  // namespace ov
