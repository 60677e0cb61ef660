// Scratch memory of the edge-preserving gray filters: counted, refusable in tests, never throwing.
//
// The grid, truncated-kernel, guided and pyramid filters take their temporaries from here so that benchmarks can
// print the peak scratch they held and tests can make any allocation above a limit fail, to check that each
// filter then fails cleanly. The accounting is process-wide and atomic; the limit is meant for tests only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

namespace ov::edgescratch {

// 64-byte aligned bytes, zero-filled when zeroed is set; nullptr when they cannot be had, when the size overflows
// or when it exceeds the testing limit. Release with release() and the same byte count.
void* acquire(size_t bytes, bool zeroed = false) noexcept;
void release(void* p, size_t bytes) noexcept;

// Memory handed to a caller who frees it with std::free (pyramid planes): obeys the testing limit, is not counted.
void* acquireForCaller(size_t bytes) noexcept;

// Bytes of scratch held now, and the most held at once since the last resetPeak().
size_t currentBytes() noexcept;
size_t peakBytes() noexcept;
void resetPeak() noexcept;

// Any single allocation above this many bytes fails; 0 lifts the limit. For tests.
void setLimitForTesting(size_t bytes) noexcept;

// Schedule knobs, for tests that compare tiled against whole runs (0 = default everywhere): the truncated-kernel
// filter builds one whole grid only within gridBudgetBytes and blurs it in tiles of gridTileCells cells a side;
// the guided filter works in tiles of tileRows x tileColumns pixels. The truncated-kernel result does not depend
// on them at all, the guided result only within float rounding.
struct Schedule {
    size_t gridBudgetBytes = 0;
    size_t gridTileCells = 0;
    size_t tileRows = 0;
    size_t tileColumns = 0;
};
void setScheduleForTesting(const Schedule& schedule) noexcept;
Schedule scheduleForTesting() noexcept;

// An owning array of T from acquire(); empty when the allocation failed.
template <typename T>
class Array {
public:
    Array() = default;
    explicit Array(size_t count, bool zeroed = false) : count_(count) {
        if (count != 0 && count <= SIZE_MAX / sizeof(T)) data_ = static_cast<T*>(acquire(count * sizeof(T), zeroed));
        if (!data_) count_ = 0;
    }
    Array(Array&& o) noexcept : data_(std::exchange(o.data_, nullptr)), count_(std::exchange(o.count_, 0)) {}
    Array& operator=(Array&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = std::exchange(o.data_, nullptr);
            count_ = std::exchange(o.count_, 0);
        }
        return *this;
    }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() { reset(); }

    void reset() noexcept {
        if (data_) release(data_, count_ * sizeof(T));
        data_ = nullptr;
        count_ = 0;
    }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    T* get() const noexcept { return data_; }
    size_t size() const noexcept { return count_; }
    T& operator[](size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t count_ = 0;
};

}  // namespace ov::edgescratch
