// The canvas's explicit animations: a value moving from a start to an end over 0.2 seconds with linear or the
// default (ease-in-out) timing. The model value is set at once; what is drawn meanwhile is the presentation value.
#pragma once
#include <cstdint>

namespace ov {

// The animation kinds of the zoom and pan operations: 0 none, 1 linear, 2 default timing.
enum OVAnimationKind : int8_t { OVAnimationNone = 0, OVAnimationLinear = 1, OVAnimationDefault = 2 };

// Progress 0..1 of an animation of the given kind after `elapsed` of `duration` seconds.
double OVAnimationProgress(int8_t kind, double elapsed, double duration);

// One animated value. `valueAt` answers the end value once the animation is over or when none runs.
template <typename T>
struct OVAnimatedValue {
    T from{}, to{};
    double start = 0, duration = 0;
    int8_t kind = OVAnimationNone;

    bool runningAt(double now) const { return kind != OVAnimationNone && now < start + duration; }
    void set(T value) {
        to = value;
        kind = OVAnimationNone;
    }
    void animate(T startValue, T endValue, int8_t animationKind, double now, double seconds) {
        from = startValue;
        to = endValue;
        kind = animationKind;
        start = now;
        duration = seconds;
    }
    T valueAt(double now) const {
        if (!runningAt(now)) return to;
        const double t = OVAnimationProgress(kind, now - start, duration);
        return from + (to - from) * t;
    }
};

}  // namespace ov
