// Counted scratch memory of the edge-preserving gray filters.
#include "filters/edgescratch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "foundation/OVAlignedBuffer.h"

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
// (where the system grants them) cut the page faults of a first touch several hundredfold.
constexpr size_t kMapThreshold = size_t(4) << 20;

void* mapBytes(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}
}  // namespace

void* acquire(size_t bytes, bool zeroed) noexcept {
    if (!allowed(bytes)) return nullptr;
    void* p = nullptr;
    if (bytes >= kMapThreshold) {
        p = mapBytes(bytes);
    } else {
        p = OVAlignedAllocBytes(bytes);
        if (p && zeroed) std::memset(p, 0, bytes);
    }
    if (!p) return nullptr;
    const size_t now = gCurrent.fetch_add(bytes) + bytes;
    size_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void release(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes >= kMapThreshold) munmap(p, bytes);
    else std::free(p);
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
