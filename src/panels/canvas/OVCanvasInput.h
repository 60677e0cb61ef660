// The canvas's input rules that need no window: the scroll-gesture state machine that decides whether a wheel or
// trackpad event zooms or pans, the scroll phases as the platform numbers them, and the event's source.
#pragma once
#include <cstdint>

namespace ov {

// Scroll phases of a gesture or of its momentum.
enum OVScrollPhase : int {
    OVScrollPhaseNone = 0,
    OVScrollPhaseBegan = 1,
    OVScrollPhaseStationary = 2,
    OVScrollPhaseChanged = 4,
    OVScrollPhaseEnded = 8,
    OVScrollPhaseCancelled = 16,
    OVScrollPhaseMayBegin = 32,
};

// `movingState` of the canvas.
enum OVMovingState : int8_t { OVMovingStateIdle = 0, OVMovingStatePanning = 1, OVMovingStateZooming = 2 };

struct OVScrollInput {
    bool hasPreciseDeltas = false;
    double deltaY = 0;  // the coarse delta (its sign picks the classic wheel's zoom direction)
    double scrollingDeltaY = 0;
    int phase = OVScrollPhaseNone;
    int momentumPhase = OVScrollPhaseNone;
    bool optionDown = false;
};

enum class OVScrollAction { Zoom, Pan, Nothing };

struct OVScrollDecision {
    OVScrollAction action = OVScrollAction::Nothing;
    int8_t movingState = OVMovingStateIdle;
    float zoomFactor = 1.0f;  // for Zoom, rounded to single precision
    bool operator==(const OVScrollDecision&) const = default;
};

// The next moving state and what the event does, from the current moving state.
OVScrollDecision OVCanvasScrollDecision(int8_t movingState, const OVScrollInput& input);

// Where a wheel event came from, as the window system tells it.
enum class OVScrollSource { Unknown, Mouse, Touchpad };

// Completes an event's input from its source. A touchpad scroll is a gesture even when the window system gives
// it no phase (X11 touchpads send pixel deltas only): a touchpad event, or an event of unknown source with
// pixel deltas, that has no phase counts as a gesture going on, which pans. A mouse wheel is the classic wheel,
// which zooms in steps, whatever deltas it carries.
void OVApplyScrollSource(OVScrollInput& input, OVScrollSource source);

}  // namespace ov
