// Counted scratch memory of the edge-preserving gray filters.
#include "filters/edgescratch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "foundation/OVAlignedBuffer.h"

namespace ov::edgescratch {
namespace {
std::atomic<size_t> gCurrent{0};
std::atomic<size_t> gPeak{0};
std::atomic<size_t> gLimit{0};
std::atomic<size_t> gGridBudget{0};
std::atomic<size_t> gTileRows{0};
std::atomic<size_t> gTileColumns{0};

bool allowed(size_t bytes) {
    const size_t limit = gLimit.load(std::memory_order_relaxed);
    return limit == 0 || bytes <= limit;
}
}  // namespace

void* acquire(size_t bytes, bool zeroed) noexcept {
    if (!allowed(bytes)) return nullptr;
    void* p = nullptr;
    if (zeroed) {
        // calloc hands out fresh pages without touching them; its 16-byte alignment is enough for float pairs,
        // but callers are promised 64 bytes, so only use it when it gives them.
        p = std::calloc(1, bytes == 0 ? 1 : bytes);
        if (p && (reinterpret_cast<uintptr_t>(p) & 63) != 0) {
            std::free(p);
            p = OVAlignedAllocBytes(bytes);
            if (p) std::memset(p, 0, bytes);
        }
    } else {
        p = OVAlignedAllocBytes(bytes);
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
    std::free(p);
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
    gTileRows.store(schedule.tileRows);
    gTileColumns.store(schedule.tileColumns);
}

Schedule scheduleForTesting() noexcept {
    return Schedule{gGridBudget.load(), gTileRows.load(), gTileColumns.load()};
}

}  // namespace ov::edgescratch
