// The process's allocator policy: large blocks kept for reuse while the user edits, mapped directly while a
// full-size image is rendered.
#pragma once

#include <cstddef>

namespace ov {

// Sets the allocator's policy for the whole process. Call it first thing in main, before any other thread runs
// (the application and the command-line tools). Interactive renders then take their temporaries, up to 64 MiB a
// block, from one heap that keeps freed memory for the next render, so a preview render touches no fresh pages.
void OVConfigureAllocator();

// While it lives (a full-size render), blocks of 2 MiB or more are mapped directly, so each goes back to the system
// the moment it is freed and the render's peak stays low; at both ends the heap's free memory is handed back.
// Without OVConfigureAllocator it only hands free memory back.
class OVLargeRenderAllocatorScope {
public:
    OVLargeRenderAllocatorScope();
    ~OVLargeRenderAllocatorScope();
    OVLargeRenderAllocatorScope(const OVLargeRenderAllocatorScope&) = delete;
    OVLargeRenderAllocatorScope& operator=(const OVLargeRenderAllocatorScope&) = delete;
};

// Hands the heap's free memory back to the system (its pages, wherever they lie in the heap). A large block is
// taken from free heap memory when the heap has some, whatever the mapping threshold, and stays resident after
// it is freed: the full-size render calls this after each step so that nothing of one step stays for the next.
void OVReleaseFreeMemory();

// The process's resident memory now, in megabytes (0 where it cannot be read).
double OVResidentMegabytes();

// The mapping threshold in force: the interactive one, or the large-render one inside a scope; 0 before
// OVConfigureAllocator.
unsigned long OVAllocatorMapThreshold();

// Marks the whole 2 MiB pages of a block for transparent huge pages (where the system grants them on request).
void OVAdviseHugePages(void* p, size_t bytes) noexcept;

// OVAdviseHugePages for a block large enough to have been mapped directly (at or above the mapping threshold in
// force): a full-size render maps every block of 2 MiB or more afresh, and touching a 90 MB plane in 4 KB pages
// costs 22 000 page faults where huge pages cost 45; on a virtual machine those faults were about half of the
// export's time. Blocks below the threshold come from the heap and are left as they are. Does nothing for null.
void OVAdviseLargeBlock(void* p, size_t bytes) noexcept;

}  // namespace ov
