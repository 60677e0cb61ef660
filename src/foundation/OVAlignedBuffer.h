// 64-byte aligned pixel memory owned by a std::unique_ptr. Allocation failure yields an empty pointer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/OVAllocatorPolicy.h"

namespace ov {

// Frees a block from OVAlignedAllocBytes (or any malloc block): a large one goes to the block pool while a
// full-size render or a batch keeps it, anything else to the C library.
inline void OVAlignedFreeBytes(void* p) noexcept {
    if (p && !OVBlockPoolKeep(p)) std::free(p);
}

struct OVAlignedFree {
    void operator()(void* p) const noexcept { OVAlignedFreeBytes(p); }
};

template <typename T = uint8_t>
using OVAlignedPtr = std::unique_ptr<T[], OVAlignedFree>;

// Returns nullptr on overflow or when the memory cannot be had; never throws. The block holds stale bytes (a
// large one may come from the block pool); it may be given back with std::free, or with OVAlignedFreeBytes so
// that the pool can keep it.
inline void* OVAlignedAllocBytes(size_t bytes) noexcept {
    if (bytes == 0) bytes = 64;
    size_t rounded = (bytes + 63) & ~size_t(63);
    if (rounded < bytes) return nullptr;
    if (void* pooled = OVBlockPoolTake(rounded)) return pooled;
    void* p = std::aligned_alloc(64, rounded);
    OVAdviseLargeBlock(p, rounded);
    return p;
}

template <typename T = uint8_t>
OVAlignedPtr<T> OVAlignedAlloc(size_t count) noexcept {
    if (count > SIZE_MAX / sizeof(T)) return OVAlignedPtr<T>();
    return OVAlignedPtr<T>(static_cast<T*>(OVAlignedAllocBytes(count * sizeof(T))));
}

// Checked size arithmetic for pixel buffers: false when a*b (*c) does not fit in size_t.
inline bool OVCheckedMul(size_t a, size_t b, size_t* out) noexcept { return !__builtin_mul_overflow(a, b, out); }

// A scratch array of at least `count` values kept by the calling thread for its next call from the same site
// (Site is a tag type of the caller's own), so row buffers of a parallel loop's chunks cost no allocation: with
// every thread freeing into one heap, per-chunk buffers queue on its lock. Only for a body that makes no nested
// parallel call, which could run another chunk of the same site on this thread while the array is in use.
// Throws std::bad_alloc as std::vector does.
template <class Site, typename T = float>
T* OVThreadScratch(size_t count) {
    thread_local std::vector<T> buffer;
    if (buffer.size() < count) buffer.resize(count);
    return buffer.data();
}

}  // namespace ov
