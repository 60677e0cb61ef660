// The scroll-gesture state machine.
#include "panels/canvas/OVCanvasInput.h"

namespace ov {

namespace {

// Turns a scroll event and the canvas's moving state into one decision: zoom, pan or nothing.
// OVApplyScrollSource has to run first, because it can supply the phase by which
// OVCanvasScrollDecision tells a gesture from a classic wheel. Nothing is remembered here, so the
// caller passes the returned movingState back in with the next event.
bool isRestingPhase(int phase) {
    return phase == OVScrollPhaseNone || phase == OVScrollPhaseEnded || phase == OVScrollPhaseCancelled;
}

}  // namespace

OVScrollDecision OVCanvasScrollDecision(int8_t movingState, const OVScrollInput& in) {
    const bool gestureActive = !(isRestingPhase(in.phase) && isRestingPhase(in.momentumPhase));
    OVScrollDecision d;
    // A precise delta of 5 gives 1.25; a coarse delta of 0 falls into the 0.8 branch.
    d.zoomFactor = in.hasPreciseDeltas ? float(in.scrollingDeltaY / 20.0 + 1.0) : (in.deltaY > 0 ? 1.2f : 0.8f);
    int8_t state = movingState;

    // Rule B: zoom while zooming outside momentum, pan while idle or panning, otherwise nothing.
    const auto ruleB = [&] {
        if (state == OVMovingStateZooming && in.momentumPhase != OVScrollPhaseChanged) d.action = OVScrollAction::Zoom;
        else if (state == OVMovingStateIdle || state == OVMovingStatePanning) d.action = OVScrollAction::Pan;
        else d.action = OVScrollAction::Nothing;
    };
    // Rule A: an active gesture goes on by rule B; otherwise the state returns to idle and the event pans.
    const auto ruleA = [&] {
        if (gestureActive) {
            ruleB();
        } else {
            state = OVMovingStateIdle;
            d.action = OVScrollAction::Pan;
        }
    };

    switch (movingState) {
        case OVMovingStateZooming:
            // Letting go of option in mid-gesture turns the zoom into a pan, and the panning case
            // does not look at option again before the state is back at idle.
            state = in.optionDown ? OVMovingStateZooming : OVMovingStatePanning;
            ruleA();
            break;
        case OVMovingStatePanning:
            ruleA();
            break;
        default:
            if (in.hasPreciseDeltas && in.optionDown) {
                state = OVMovingStateZooming;
                ruleB();
            } else if (gestureActive) {
                state = OVMovingStatePanning;
                d.action = OVScrollAction::Pan;
            } else {
                state = OVMovingStateIdle;
                d.action = OVScrollAction::Zoom;
            }
            break;
    }
    d.movingState = state;
    return d;
}

void OVApplyScrollSource(OVScrollInput& in, OVScrollSource source) {
    if (source == OVScrollSource::Mouse) {
        in.hasPreciseDeltas = false;
        return;
    }
    const bool touchpad = source == OVScrollSource::Touchpad || in.hasPreciseDeltas;
    if (touchpad && in.phase == OVScrollPhaseNone && in.momentumPhase == OVScrollPhaseNone) {
        in.hasPreciseDeltas = true;
        // Without a phase the idle state would read the event as a wheel step and zoom. An Ended
        // phase is left alone so that the gesture can close.
        in.phase = OVScrollPhaseChanged;
    }
}

}  // namespace ov
