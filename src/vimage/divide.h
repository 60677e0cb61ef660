// Exact division by a fixed divisor with multiply and shift, for the 8-bit means (quotients of at most 255).
#pragma once
#include <cstdint>

namespace ov::vimage {

// floor(n / d) for 0 <= n < 256 d. With l = ceil(log2 d), n has at most 8 + l bits; m = floor(2^(8 + 2l) / d) + 1
// then satisfies 2^(8 + 2l) <= m d <= 2^(8 + 2l) + 2^l, which makes (n m) >> (8 + 2l) exact (Granlund and
// Montgomery, 1994). n m stays below 2^64 while l <= 23; larger divisors divide directly.
class ByteQuotientDivider {
public:
    explicit ByteQuotientDivider(uint64_t d) : d_(d ? d : 1) {
        int l = 0;
        while (l < 64 && (uint64_t(1) << l) < d_) ++l;
        if (l <= 23) {
            shift_ = 8 + 2 * l;
            m_ = ((uint64_t(1) << shift_) / d_) + 1;
        }
    }
    uint64_t operator()(uint64_t n) const { return m_ ? (n * m_) >> shift_ : n / d_; }
    uint64_t divisor() const { return d_; }
    // The multiply-shift pair, for loops that hoist the choice out (multiplier 0: divide directly).
    uint64_t multiplier() const { return m_; }
    int shift() const { return shift_; }

private:
    uint64_t d_;
    uint64_t m_ = 0;
    int shift_ = 0;
};

}  // namespace ov::vimage
