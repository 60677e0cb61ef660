// Exact divisions by a fixed divisor for the 8-bit means (quotients of at most 255).
#pragma once
#include <cstddef>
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

// Round-half-up division (s + total / 2) / total of sums 0 <= s <= 255 total by a total below 2^23, in 32-bit
// lanes: a float estimate of the quotient (off by at most one, as the quotient is at most 255) corrected by
// exact integer comparisons, a form that vectorises.
struct SmallRoundedDivider {
    static constexpr uint64_t kMaxTotal = uint64_t(1) << 23;
    int32_t total, half;
    float inv;
    explicit SmallRoundedDivider(uint32_t t) : total(int32_t(t)), half(int32_t(t / 2)), inv(1.0f / float(t)) {}
    int32_t operator()(int32_t s) const {
        const int32_t n = s + half;
        int32_t q = int32_t(float(n) * inv);
        q += int32_t((q + 1) * total <= n);
        q -= int32_t(q * total > n);
        return q;
    }
};

// out[k] = divide(sums[k]) as bytes, in fixed blocks.
inline void divideRow(uint8_t* out, const int32_t* sums, size_t count, const SmallRoundedDivider divide) {
    size_t k0 = 0;
    for (; k0 + 16 <= count; k0 += 16) {
        int32_t q[16];
        for (size_t k = 0; k < 16; ++k) q[k] = divide(sums[k0 + k]);
        for (size_t k = 0; k < 16; ++k) out[k0 + k] = uint8_t(q[k]);
    }
    for (; k0 < count; ++k0) out[k0] = uint8_t(divide(sums[k0]));
}

}  // namespace ov::vimage
