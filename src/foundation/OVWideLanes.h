// The one switch between the 256-bit (AVX2) and the 128-bit forms of the pixel loops. Every wide form is compiled
// with OV_WIDE (or OV_WIDE_INLINE for its small helpers) and taken only while OVWideLanes() says so; both forms run
// the same operations lane by lane, so they give the same numbers to the bit. Tests compare the two forms by
// switching the wide ones off for a scope with OVWideLanesGuard.
#pragma once
#include <atomic>

// Compiles a function for processors with the 256-bit lanes; call it only while OVWideLanes() is true.
#define OV_WIDE __attribute__((target("avx2")))
// The same for a small helper of such functions, always inlined into them.
#define OV_WIDE_INLINE OV_WIDE __attribute__((always_inline)) inline

// A plain loop written once and compiled twice: NAME takes the 256-bit build of its always-inlined body NAME##Lanes
// while OVWideLanes() says so, else the baseline build. PARAMS is NAME's parenthesised parameter list, ARGS the
// parenthesised names that pass them on.
#define OV_WIDE_AND_NARROW(NAME, PARAMS, ARGS)                  \
    OV_WIDE static void NAME##Wide PARAMS { NAME##Lanes ARGS; } \
    static void NAME##Narrow PARAMS { NAME##Lanes ARGS; }       \
    void NAME PARAMS {                                          \
        if (::ov::OVWideLanes()) NAME##Wide ARGS;               \
        else NAME##Narrow ARGS;                                 \
    }

namespace ov {

// Whether the processor has the 256-bit lanes: asked once, on first use.
inline bool OVProcessorHasWideLanes() {
    static const bool present = [] {
        __builtin_cpu_init();  // also safe before main, from a static initialiser
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return present;
}

namespace wide_lanes_detail {
inline std::atomic<bool> gAllowed{true};
}

// Whether the wide forms may run now: the processor has them and they are not switched off.
inline bool OVWideLanes() {
    return OVProcessorHasWideLanes() && wide_lanes_detail::gAllowed.load(std::memory_order_relaxed);
}

// Allows or forbids the wide forms process-wide; returns the previous setting. Prefer OVWideLanesGuard.
inline bool OVAllowWideLanes(bool allowed) { return wide_lanes_detail::gAllowed.exchange(allowed); }

// Sets the switch for its lifetime and puts the previous setting back when it ends.
class OVWideLanesGuard {
public:
    explicit OVWideLanesGuard(bool allowed) : previous_(OVAllowWideLanes(allowed)) {}
    ~OVWideLanesGuard() { OVAllowWideLanes(previous_); }
    OVWideLanesGuard(const OVWideLanesGuard&) = delete;
    OVWideLanesGuard& operator=(const OVWideLanesGuard&) = delete;

private:
    bool previous_;
};

}  // namespace ov
