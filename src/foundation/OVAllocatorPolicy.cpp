// The allocator policy of the process (glibc malloc).
//
// Why: an interactive preview render (2 MP, 32 MB an image) makes the same temporaries on every slider move:
// planes of 8 MB, images of 32 MB, band buffers. With glibc's defaults, or with every block of 2 MiB or more
// mapped directly, each of them is a fresh mapping that the kernel faults in and zeroes on every render (about
// a sixth of a preview render's processor time went to that). A full-size export (22.5 MP) instead wants its
// temporaries (planes of 90 MB, images of 360 MB, band buffers of a few MB) given back as soon as they are freed,
// or its peak grows by what the heaps keep.
//
// Policy: one heap for all threads (M_ARENA_MAX 1: per-thread heaps each keep their own freed blocks, and a block
// bigger than such a heap is mapped anyway), blocks up to 64 MiB from that heap (a 2 MP preview's largest
// temporaries and a 4 MP one's fit), and up to 256 MiB of free memory kept at its top (M_TRIM_THRESHOLD), so a
// render reuses the previous render's memory. A full-size render switches to direct mapping from 2 MiB for its
// duration and hands the heap's free memory back before and after (OVLargeRenderAllocatorScope) and after each of
// its steps (OVReleaseFreeMemory): glibc serves a large block from free heap memory whenever it has some, so the
// memory the previews left would otherwise be faulted in again and kept from step to step. Small blocks
// keep their per-thread caches, so one heap costs no measurable contention here.
#include "foundation/OVAllocatorPolicy.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace ov {

namespace {

constexpr unsigned long kInteractiveMapThreshold = 64ul << 20;
constexpr unsigned long kInteractiveTrimThreshold = 256ul << 20;
constexpr unsigned long kLargeRenderMapThreshold = 2ul << 20;
// glibc maps every block of 32 MiB or more directly whatever its dynamic threshold, so without the policy only
// those are advised.
constexpr unsigned long kDefaultMapCeiling = 32ul << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

std::atomic<unsigned long> gThreshold{0};
std::mutex gScopeMutex;
int gScopes = 0;

}  // namespace

void OVConfigureAllocator() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, int(kInteractiveMapThreshold));
    mallopt(M_TRIM_THRESHOLD, int(kInteractiveTrimThreshold));
    std::lock_guard<std::mutex> lock(gScopeMutex);
    gThreshold.store(gScopes > 0 ? kLargeRenderMapThreshold : kInteractiveMapThreshold);
}

OVLargeRenderAllocatorScope::OVLargeRenderAllocatorScope() {
    std::lock_guard<std::mutex> lock(gScopeMutex);
    if (gScopes++ == 0 && gThreshold.load() != 0) {
        mallopt(M_MMAP_THRESHOLD, int(kLargeRenderMapThreshold));
        gThreshold.store(kLargeRenderMapThreshold);
    }
    OVReleaseFreeMemory();
}

OVLargeRenderAllocatorScope::~OVLargeRenderAllocatorScope() {
    std::lock_guard<std::mutex> lock(gScopeMutex);
    if (--gScopes == 0 && gThreshold.load() != 0) {
        mallopt(M_MMAP_THRESHOLD, int(kInteractiveMapThreshold));
        gThreshold.store(kInteractiveMapThreshold);
    }
    OVReleaseFreeMemory();
}

void OVReleaseFreeMemory() { malloc_trim(0); }

double OVResidentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

unsigned long OVAllocatorMapThreshold() { return gThreshold.load(); }

void OVAdviseHugePages(void* p, size_t bytes) noexcept {
    if (!p) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void OVAdviseLargeBlock(void* p, size_t bytes) noexcept {
    const unsigned long policy = gThreshold.load(std::memory_order_relaxed);
    if (bytes >= std::max<size_t>(policy ? policy : kDefaultMapCeiling, kHugePage)) OVAdviseHugePages(p, bytes);
}

}  // namespace ov
