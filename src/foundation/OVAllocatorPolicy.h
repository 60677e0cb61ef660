// The process's allocator policy: large blocks kept for reuse while the user edits, mapped directly while a
// full-size image is rendered.
#pragma once

#include <cstddef>

namespace ov {

// Sets the allocator's policy for the whole process. Call it first thing in main, before any other thread runs
// (the application and the command-line tools). Interactive renders then take their temporaries, up to 64 MiB a
// block, from one heap that keeps freed memory for the next render, so a preview render touches no fresh pages.
void OVConfigureAllocator();

// The block pool. While a scope lives (a full-size render, a batch of them), a block of 2 MiB or more freed with
// OVAlignedFreeBytes is kept, and the next OVAlignedAllocBytes of its size (within an eighth) gets it back with its
// pages still in place: the steps of an export and the images of a batch make the same full-size temporaries over
// and over, and each fresh mapping costs a page fault and a page the kernel zeroes for every 4 KB (or 2 MB) of it.
// A request the pool cannot serve hands every idle block back before the new one is had, so the pool never adds
// to the peak a render would have without it. Idle blocks are bounded (OVBlockPoolIdleLimit); a block is not kept,
// and every idle one goes back, when the system runs short of memory; at the end of the outermost scope every idle
// block goes back. Thread-safe.
class OVBlockPoolScope {
public:
    OVBlockPoolScope();
    ~OVBlockPoolScope();
    OVBlockPoolScope(const OVBlockPoolScope&) = delete;
    OVBlockPoolScope& operator=(const OVBlockPoolScope&) = delete;
};

// Whether a scope keeps the pool on now.
bool OVBlockPoolOn() noexcept;
// A pooled block of at least `bytes` (a multiple of 64), or nullptr: no scope, a small request, none of its size.
void* OVBlockPoolTake(size_t bytes) noexcept;
// Keeps `p` (a malloc block) for reuse and returns true; false when the caller must free it (no scope, a small
// block, the idle limit reached, the system short of memory).
bool OVBlockPoolKeep(void* p) noexcept;
// Bytes of the blocks the pool holds idle now, and its limit.
size_t OVBlockPoolIdleBytes() noexcept;
size_t OVBlockPoolIdleLimit() noexcept;
// Hands every idle block back to the system (the scope's end does it too).
void OVBlockPoolRelease() noexcept;
// For tests: the idle limit (0 restores the default) and the memory the system must keep available for a block to
// be kept (SIZE_MAX: the system always counts as short of memory; 0 restores the default).
void OVBlockPoolSetLimitsForTesting(size_t idleLimit, size_t reserve) noexcept;
// For tests: fills every block the pool hands out again with 0xff bytes (NaN as floats), so code that reads a
// block before writing it shows.
void OVBlockPoolSetPoisonForTesting(bool poison) noexcept;

// While it lives (a full-size render), blocks of 2 MiB or more are mapped directly, so each goes back to the system
// the moment it is freed and the render's peak stays low; at both ends the heap's free memory is handed back.
// Without OVConfigureAllocator it only hands free memory back. It also keeps the block pool on (OVBlockPoolScope).
class OVLargeRenderAllocatorScope {
public:
    OVLargeRenderAllocatorScope();
    ~OVLargeRenderAllocatorScope();
    OVLargeRenderAllocatorScope(const OVLargeRenderAllocatorScope&) = delete;
    OVLargeRenderAllocatorScope& operator=(const OVLargeRenderAllocatorScope&) = delete;

private:
    OVBlockPoolScope pool_;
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

// Sets `bytes` bytes from `p` to `value`. A block of a few megabytes or more is filled in bands on every core, so that
// its first touch (a page fault and a page the kernel zeroes for each page of a fresh mapping) is spread over the
// processors rather than held on the calling thread. Does nothing for null.
void OVFillBytes(void* p, unsigned char value, size_t bytes) noexcept;
// Marks the whole 2 MiB pages of a block for transparent huge pages (where the system grants them on request).
void OVAdviseHugePages(void* p, size_t bytes) noexcept;

// OVAdviseHugePages for a block large enough to have been mapped directly (at or above the mapping threshold in
// force): a full-size render maps every block of 2 MiB or more afresh, and touching a 90 MB plane in 4 KB pages
// costs 22 000 page faults where huge pages cost 45; on a virtual machine those faults were about half of the
// export's time. Blocks below the threshold come from the heap and are left as they are. Does nothing for null.
void OVAdviseLargeBlock(void* p, size_t bytes) noexcept;

}  // namespace ov
