// Counted scratch memory of the edge-preserving gray filters.
#include "filters/edgescratch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVAllocatorPolicy.h"

namespace ov::edgescratch {
namespace {
std::atomic<size_t> gCurrent{0};
std::atomic<size_t> gPeak{0};
std::atomic<size_t> gLimit{0};
std::atomic<size_t> gGridBudget{0};
std::atomic<size_t> gGridTile{0};
std::atomic<size_t> gTileRows{0};
std::atomic<size_t> gTileColumns{0};

bool allowed(size_t bytes) {
    const size_t limit = gLimit.load(std::memory_order_relaxed);
    return limit == 0 || bytes <= limit;
}

// Grids and planes this large are mapped directly: the pages arrive zeroed without a memset, and huge pages
// (where the system grants them) cut the page faults of a first touch several hundredfold. Under the process's
// allocator policy the heap's own threshold holds instead: previews then reuse kept heap blocks rather than
// faulting fresh pages on every render, and a full-size render still maps its large blocks.
constexpr size_t kMapThreshold = size_t(4) << 20;

size_t mapThreshold() {
    const size_t policy = OVAllocatorMapThreshold();
    return policy ? std::max(policy, kMapThreshold) : kMapThreshold;
}

void* mapBytes(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}
}  // namespace

// Each block starts with a header line that says how it was had, so it is given back the same way even when the
// policy's threshold changed in between (a full-size render began or ended).
constexpr size_t kHeader = 64;
constexpr uint64_t kMapped = 0x6d61707065640001, kHeap = 0x6865617000000002;

void* acquire(size_t bytes, bool zeroed) noexcept {
    if (!allowed(bytes) || bytes > SIZE_MAX - 2 * kHeader) return nullptr;
    const size_t total = bytes + kHeader;
    // While the block pool is on (a full-size render, a batch) large blocks come from it and go back to it.
    const bool mapped = bytes >= mapThreshold() && !OVBlockPoolOn();
    char* base = static_cast<char*>(mapped ? mapBytes(total) : OVAlignedAllocBytes(total));
    if (!base) return nullptr;
    if (!mapped && zeroed) OVFillBytes(base + kHeader, 0, bytes);  // a full-size grid on every core
    *reinterpret_cast<uint64_t*>(base) = mapped ? kMapped : kHeap;
    const size_t now = gCurrent.fetch_add(bytes) + bytes;
    size_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {}
    return base + kHeader;
}

void release(void* p, size_t bytes) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - kHeader;
    if (*reinterpret_cast<const uint64_t*>(base) == kMapped) munmap(base, bytes + kHeader);
    else OVAlignedFreeBytes(base);
    gCurrent.fetch_sub(bytes);
}

void* acquireForCaller(size_t bytes) noexcept {
    if (!allowed(bytes)) return nullptr;
    return OVAlignedAllocBytes(bytes);
}

size_t currentBytes() noexcept { return gCurrent.load(); }
size_t peakBytes() noexcept { return gPeak.load(); }
void resetPeak() noexcept { gPeak.store(gCurrent.load()); }
void setLimitForTesting(size_t bytes) noexcept { gLimit.store(bytes); }

void setScheduleForTesting(const Schedule& schedule) noexcept {
    gGridBudget.store(schedule.gridBudgetBytes);
    gGridTile.store(schedule.gridTileCells);
    gTileRows.store(schedule.tileRows);
    gTileColumns.store(schedule.tileColumns);
}

Schedule scheduleForTesting() noexcept {
    return Schedule{gGridBudget.load(), gGridTile.load(), gTileRows.load(), gTileColumns.load()};
}

}  // namespace ov::edgescratch
