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
//
// Directly mapped blocks cost a page fault and a zeroed page per page touched every time they are made; the block
// pool keeps the large ones a full-size render frees and hands them to its next request of the same size, across
// its steps and, under a batch's scope, across its images.
#include "foundation/OVAllocatorPolicy.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <tbb/parallel_for.h>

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

// The block pool's state. Blocks are keyed by their usable size; the map is small (a render's distinct large
// sizes), so one lock is cheap beside the megabytes each call moves.
constexpr size_t kPoolMinBlock = size_t(2) << 20;
// A full-size render's working set of 22.5 MP: a 360 MB image or two and planes of 90 MB.
constexpr size_t kDefaultIdleLimit = size_t(1) << 30;
// Below this much available memory the system counts as short of it: nothing is kept, idle blocks go back.
constexpr size_t kDefaultReserve = size_t(1) << 30;

struct BlockPool {
    std::mutex mutex;
    std::multimap<size_t, void*> idle;
    size_t idleBytes = 0;
    int scopes = 0;
    std::atomic<bool> on{false};
    std::atomic<size_t> idleLimit{kDefaultIdleLimit};
    std::atomic<size_t> reserve{kDefaultReserve};
    std::atomic<bool> poison{false};
};

BlockPool& pool() {
    static BlockPool* p = new BlockPool;  // never destroyed: blocks may be freed during exit
    return *p;
}

// Moves every idle block out (under the lock), to be freed outside it.
std::vector<void*> takeAllIdle(BlockPool& bp) {
    std::vector<void*> out;
    out.reserve(bp.idle.size());
    for (const auto& [bytes, p] : bp.idle) out.push_back(p);
    bp.idle.clear();
    bp.idleBytes = 0;
    return out;
}

void freeAll(const std::vector<void*>& blocks) {
    for (void* p : blocks) std::free(p);
}

// MemAvailable from /proc/meminfo in bytes; SIZE_MAX when it cannot be read. No allocation: called from frees.
size_t availableMemory() noexcept {
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SIZE_MAX;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return SIZE_MAX;
    text[n] = 0;
    const char* at = std::strstr(text, "MemAvailable:");
    if (!at) return SIZE_MAX;
    return size_t(std::strtoull(at + 13, nullptr, 10)) * 1024;
}

}  // namespace

OVBlockPoolScope::OVBlockPoolScope() {
    BlockPool& bp = pool();
    std::lock_guard<std::mutex> lock(bp.mutex);
    if (bp.scopes++ == 0) bp.on.store(true);
}

OVBlockPoolScope::~OVBlockPoolScope() {
    BlockPool& bp = pool();
    std::vector<void*> blocks;
    {
        std::lock_guard<std::mutex> lock(bp.mutex);
        if (--bp.scopes == 0) {
            bp.on.store(false);
            try {
                blocks = takeAllIdle(bp);
            } catch (...) {}
        }
    }
    freeAll(blocks);
}

bool OVBlockPoolOn() noexcept { return pool().on.load(std::memory_order_relaxed); }

void* OVBlockPoolTake(size_t bytes) noexcept {
    BlockPool& bp = pool();
    if (bytes < kPoolMinBlock || !bp.on.load(std::memory_order_relaxed)) return nullptr;
    std::vector<void*> evicted;
    void* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(bp.mutex);
        auto it = bp.idle.lower_bound(bytes);
        if (it != bp.idle.end() && it->first - bytes <= bytes / 8) {
            found = it->second;
            bp.idleBytes -= it->first;
            bp.idle.erase(it);
        } else {
            // A size the pool does not hold: the working set grows, and every idle block goes back before the new
            // one is had, so the pool never adds to the peak a render would have without it (kept blocks of other
            // sizes were what made the peak of a 22.5 MP export grow by the idle limit).
            try {
                evicted = takeAllIdle(bp);
            } catch (...) {}
        }
    }
    freeAll(evicted);
    if (found && bp.poison.load()) std::memset(found, 0xff, bytes);
    return found;
}

bool OVBlockPoolKeep(void* p) noexcept {
    BlockPool& bp = pool();
    if (!p || !bp.on.load(std::memory_order_relaxed)) return false;
    const size_t bytes = malloc_usable_size(p);
    if (bytes < kPoolMinBlock) return false;
    const size_t available = availableMemory();
    const bool shortOfMemory = available < bp.reserve.load() || available - bp.reserve.load() < bytes;
    std::vector<void*> released;
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(bp.mutex);
        if (!bp.on.load()) return false;
        if (shortOfMemory) {
            try {
                released = takeAllIdle(bp);
            } catch (...) {}
        } else if (bp.idleBytes + bytes <= bp.idleLimit.load()) {
            try {
                bp.idle.emplace(bytes, p);
                bp.idleBytes += bytes;
                kept = true;
            } catch (...) {}
        }
    }
    freeAll(released);
    return kept;
}

size_t OVBlockPoolIdleBytes() noexcept {
    BlockPool& bp = pool();
    std::lock_guard<std::mutex> lock(bp.mutex);
    return bp.idleBytes;
}

size_t OVBlockPoolIdleLimit() noexcept { return pool().idleLimit.load(); }

void OVBlockPoolRelease() noexcept {
    BlockPool& bp = pool();
    std::vector<void*> blocks;
    {
        std::lock_guard<std::mutex> lock(bp.mutex);
        try {
            blocks = takeAllIdle(bp);
        } catch (...) {}
    }
    freeAll(blocks);
}

void OVBlockPoolSetPoisonForTesting(bool poison) noexcept { pool().poison.store(poison); }

void OVBlockPoolSetLimitsForTesting(size_t idleLimit, size_t reserve) noexcept {
    pool().idleLimit.store(idleLimit ? idleLimit : kDefaultIdleLimit);
    pool().reserve.store(reserve ? reserve : kDefaultReserve);
}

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

void OVFillBytes(void* p, unsigned char value, size_t bytes) noexcept {
    if (!p) return;
    constexpr size_t kBand = size_t(1) << 20;
    auto* bytesAt = static_cast<unsigned char*>(p);
    if (bytes < 4 * kBand) {
        std::memset(bytesAt, value, bytes);
        return;
    }
    const size_t bands = (bytes + kBand - 1) / kBand;
    try {
        tbb::parallel_for(size_t(0), bands, [&](size_t band) {
            const size_t begin = band * kBand;
            std::memset(bytesAt + begin, value, std::min(kBand, bytes - begin));
        });
    } catch (...) {
        std::memset(bytesAt, value, bytes);  // the scheduler could not start its tasks: on this thread
    }
}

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
