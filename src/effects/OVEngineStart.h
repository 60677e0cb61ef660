// The engine's start in a process: made once by each program's main before any picture is read.
#pragma once

namespace ov {

// Sets the allocator's policy (unless the system's default allocator is wanted; it must come before the first
// large block), reads the processor's vector features for the filters and registers the effects catalogue and the
// engine archive's classes.
void OVStartEngine(bool tuneAllocator = true);

}  // namespace ov
