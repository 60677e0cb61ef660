// The slider's rules: geometry, texts and the gesture state machine.
#include "controls/OVSliderModel.h"

#include <algorithm>
#include <cmath>

#include "controls/OVControlSupport.h"

namespace ov {

// The sign is chosen after rounding, so -0.4 shows a bare "0". A value of -12 gives the entry text
// "-12" and the shown text "- 12". With showsPlusSign, 12 is shown as "+ 12". NaN and infinities
// count as 0.
OVSliderLabelTexts OVSliderLabelTextsForValue(float value, bool showsPlusSign) {
    const int n = int(std::lround(std::isfinite(value) ? value : 0.0f));
    OVSliderLabelTexts t;
    t.entry = QString::number(n);
    if (n < 0) t.shown = QString(t.entry).replace(QLatin1Char('-'), QStringLiteral("- "));
    else if (n >= 1 && showsPlusSign) t.shown = QStringLiteral("+ ") + t.entry;
    else t.shown = t.entry;
    return t;
}

// Both d and v are normalised positions. With W = 100 and d = 0.5, v = 0.75 gives a bar 25 wide at
// x 52, and v = 0.25 one at x 24 that ends at 49, so the default's own spot stays uncovered.
OVSliderValueBar OVSliderValueBarFor(double W, double d, double v) {
    OVSliderValueBar bar;
    if (v == d) return bar;
    bar.width = std::fabs(v - d) * W;
    bar.x = v > d ? W * d + 2.0 : W * d - bar.width - 1.0;
    bar.rounded = d == 0.0 || d == 1.0;
    return bar;
}

OVSliderLayout OVSliderLayout::initial(double width) {
    OVSliderLayout l;
    l.title = QRectF(0, 3, 96, 16);
    l.entry = QRectF(width - 40, 3, 40, 16);
    l.value = QRectF(width - 41, 3, 40, 16);
    l.valueBackground = QRectF(width - 36, 3, 36, 16);
    l.body = QRectF(101, 7, std::max(0.0, width - 101 - 45), 8);
    l.grade = QRectF(102, 15, std::max(0.0, width - 102 - 46), 6);
    return l;
}

OVSliderLayout OVSliderLayout::laidOut(double width, bool maximize, double titleTextWidth, double valueTextWidth,
                                       bool showOnlyBody) const {
    OVSliderLayout l = *this;
    if (maximize) {
        const double titleWidth = std::floor(titleTextWidth + 7.0);
        const double valueWidth = std::floor(valueTextWidth + 7.0);
        // A negative shrink widens the fields. A text width of 28.5 gives a value width of 35, so
        // the 40-point entry loses 5 points and the 36-point background becomes 31.
        const double shrink = l.entry.width() - valueWidth;
        l.entry.setWidth(l.entry.width() - shrink);
        l.value.setWidth(l.value.width() - shrink);
        l.valueBackground.setWidth(l.valueBackground.width() - shrink);
        l.title.setWidth(titleWidth);
    }
    if (showOnlyBody) {
        l.title.setWidth(0);
        l.entry.setWidth(0);
        l.value.setWidth(0);
        l.valueBackground.setWidth(0);
    }
    l.body.moveLeft(l.title.x() + l.title.width() + 5.0);
    l.grade.moveLeft(l.body.x() + 1.0);
    // The body takes up whatever width the title and entry leave. At width 200 with the initial
    // frames it starts at 101 and is 54 wide, and the entry follows at 158. The entry's final
    // width must therefore be set before this step.
    const double extra = width - (l.body.x() + l.body.width() + l.entry.width() + 5.0);
    l.body.setWidth(l.body.width() + extra);
    l.grade.setWidth(l.grade.width() + extra);
    l.entry.moveLeft(l.body.x() + l.body.width() + 3.0);
    l.value.moveLeft(l.entry.x() - 1.0);
    l.valueBackground.moveLeft(l.entry.x() + 4.0);
    return l;
}

OVSliderModel::OVSliderModel() { updateLabels(value_); }

void OVSliderModel::setDefaultValue(double v) {
    default_ = v;
    // The comparison uses the range in force now, so set the minimum and maximum first. A call to
    // setShowsNotch() must come after this one to last. The thumb and bar origin wait for
    // setValue() or relayout().
    showsNotch_ = v == (min_ + max_) * 0.5;
}

void OVSliderModel::setBodyFrame(double x, double width) {
    bodyX_ = x;
    bodyWidth_ = width;
}

QRectF OVSliderModel::workFrame() const { return QRectF(bodyX_ + 1.0, 0, bodyWidth_ - 2.0, 0); }

void OVSliderModel::setSliderValue(double p) {
    p = std::min(p, 1.0);
    p = std::max(p, 0.0);
    // NaN passes through both clamps above because it is their first argument and each comparison
    // with it is false, hence the separate test.
    if (std::isnan(p)) p = 0.0;
    const QRectF wf = workFrame();
    // An odd thumb width has no whole half, so it is rounded down in the left half of the track
    // and up in the right. sliderValue() rounds the centre the same way. For a 9-point thumb on a
    // track from 101 to 201, p = 0 gives x 97 and p = 1 gives x 196, and both read back exactly.
    const double h = p >= 0.5 ? std::ceil(thumbWidth_ * 0.5) : std::floor(thumbWidth_ * 0.5);
    thumbX_ = std::round(p * wf.width() + wf.x() - h);
}

double OVSliderModel::sliderValue() const {
    const QRectF wf = workFrame();
    double c = thumbX_ + thumbWidth_ * 0.5;
    c = wf.x() + wf.width() * 0.5 > c ? std::floor(c) : std::ceil(c);
    const double p = (c - wf.x()) / wf.width();
    return std::isfinite(p) ? p : 0.0;
}

// The limits match the end positions of setSliderValue(): 97 and 196 for a 9-point thumb on a
// track from 101 to 201. The result is not rounded, so fractions of a point add up over several
// small moves.
double OVSliderModel::moveThumbBy(double dx) {
    const QRectF wf = workFrame();
    const double half = std::floor(thumbWidth_ * 0.5);
    const double wanted = thumbX_ + dx;
    const double lo = wf.x() - half, hi = wf.x() + wf.width() - (half + 1.0);
    const double x = std::max(lo, std::min(wanted, hi));
    thumbX_ = x;
    return wanted - x;
}

void OVSliderModel::setValue(double value) {
    double v = std::max(std::min(value, max_), min_);
    if (std::isnan(v)) v = min_;
    value_ = v;
    // An empty range divides 0 by 0 here, and the thumb then goes to the left end. value_ keeps
    // the exact number even though the thumb is placed on a whole point.
    double p = (v - min_) / (max_ - min_);
    if (!std::isfinite(p)) p = 0.0;
    setSliderValue(p);
    updateLabels(min_ + (max_ - min_) * p);
    validateBodyValue();
    changed();
}

// The thumb is placed again from value_, never the reverse, so resizing the track cannot alter the
// value. No hook is called, so refreshing the views is up to the caller.
void OVSliderModel::relayout() {
    double p = (value_ - min_) / (max_ - min_);
    if (!std::isfinite(p)) p = 0.0;
    setSliderValue(p);
    updateLabels(value_);
    validateBodyValue();
}

void OVSliderModel::validateBodyValue() {
    // The value bar starts at the default's place on the track, whatever the range.
    double d = (default_ - min_) / (max_ - min_);
    if (!std::isfinite(d)) d = 0.0;
    normalizedDefault_ = d;
}

void OVSliderModel::updateLabels(double value) { labels_ = OVSliderLabelTextsForValue(float(value), showsPlusSign_); }

// Dragging yields values in steps of the track's points: a range of -100 to 100 on a 100-point
// track moves by 2 a point.
void OVSliderModel::valueFromThumb() {
    value_ = min_ + (max_ - min_) * sliderValue();
    validateBodyValue();
    updateLabels(value_);
    changed();
}

void OVSliderModel::send() {
    if (hooks_.send) hooks_.send();
}

void OVSliderModel::post(int state) {
    // The flag is updated before the hook runs, so a hook that calls back into the model already
    // finds the right answer to whether an end is still owed.
    if (state == OVSliderStateFirstChange) startPosted_ = true;
    if (state == OVSliderStateReleased) startPosted_ = false;
    if (hooks_.post) hooks_.post(state);
}

void OVSliderModel::changed() {
    if (hooks_.displayChanged) hooks_.displayChanged();
}

void OVSliderModel::mouseDown(Hit hit, double x) {
    if (!enabled_) return;
    if (hit == Hit::Thumb) {
        lastDragX_ = x;
        thumbHighlighted_ = true;
        ++consecutiveThumbClicks_;
        state_ = OVSliderStatePressed;
        changed();
        send();
    } else if (hit == Hit::Body) {
        const QRectF wf = workFrame();
        // Positions within 2% of either end snap to it, so the extremes are easy to hit: on a
        // 100-point track, a press 1.5 points in gives 0.01 and becomes 0.
        double p = std::floor(x - wf.x()) / wf.width();
        if (!std::isfinite(p)) p = 0.0;
        if (p < 0.02) p = 0.0;
        if (p > 0.98) p = 1.0;
        const double v = min_ + (max_ - min_) * p;
        if (v != value_) {
            setValue(v);
            state_ = OVSliderStateFirstChange;
            send();
            // Leaving the state at released lets mouseUp() report the end, and makes a drag that
            // follows post its start at the first movement. A press that changes nothing leaves
            // the state as it was.
            state_ = OVSliderStateReleased;
        }
        lastDragX_ = x;
        thumbHighlighted_ = true;
        consecutiveThumbClicks_ = 0;
        changed();
    }
}

void OVSliderModel::mouseDragged(double x, bool overEntry, double fineDeltaX) {
    if (!enabled_) return;
    if (thumbHighlighted_) {
        const int8_t old = state_;
        state_ = old == OVSliderStatePressed ? OVSliderStateFirstChange : OVSliderStateChanging;
        // After a press on the thumb, the first movement only turns state 1 into 2, and the second
        // posts the start. After a track press the state is 4 or 0, so the first movement posts
        // it. Later movements find 3 and post nothing.
        if (old != OVSliderStatePressed && old != OVSliderStateChanging) post(OVSliderStateFirstChange);
        const double cut = moveThumbBy(x - lastDragX_);
        // The cut-off part is taken back so the thumb waits for the pointer. If the thumb is 10
        // points from its limit and the pointer goes from 100 to 140, 30 are cut and 110 is
        // stored; the thumb moves again once the pointer is back below 110.
        lastDragX_ = x - cut;
        valueFromThumb();
        send();
        return;
    }
    if (!fineTuning_) {
        // Fine adjustment has to begin over the entry field, but once begun it goes on wherever
        // the pointer is.
        if (!overEntry) return;
        if (hooks_.fineTuningBegan) hooks_.fineTuningBegan();
        fineTuning_ = true;
        state_ = OVSliderStateFirstChange;
        // The start is posted like a thumb drag's, so that its end below has one.
        post(OVSliderStateFirstChange);
        send();
        state_ = OVSliderStateChanging;
    }
    if (hooks_.fineTuningMoved) hooks_.fineTuningMoved();
    // Five points of pointer travel move the thumb by one.
    moveThumbBy(fineDeltaX / 5.0);
    valueFromThumb();
    send();
}

void OVSliderModel::mouseUp(bool overEntry, bool overTitle, int clickCount) {
    if (!enabled_) return;
    // A release over the entry counts as a click, and opens typing, only if neither fine
    // adjustment nor a thumb drag was under way. This must be tested before both flags are cleared
    // below.
    if (overEntry && !fineTuning_ && !thumbHighlighted_) {
        if (hooks_.beginTextEditing) hooks_.beginTextEditing();
        consecutiveThumbClicks_ = 0;
    }
    if (fineTuning_) {
        fineTuning_ = false;
        if (hooks_.fineTuningEnded) hooks_.fineTuningEnded();
    }
    thumbHighlighted_ = false;
    changed();
    // A reset needs two thumb presses in a row as well as a double click. A track press sets the
    // count back to 0, so a track press followed by a thumb press does not reset the value.
    const bool thumbDouble = consecutiveThumbClicks_ > 1 && clickCount == 2;
    const bool titleDouble = consecutiveThumbClicks_ <= 1 && overTitle && clickCount == 2;
    if (thumbDouble || titleDouble) {
        if (value_ != default_) {
            setValue(default_);
            state_ = OVSliderStateFirstChange;
            send();
            state_ = OVSliderStateReleased;
        }
        send();
        consecutiveThumbClicks_ = 0;
    }
    // Every gesture ends here with 4, a gesture of one movement (left in 2) too.
    endGesture();
}

void OVSliderModel::endGesture() {
    // An owner that hides or disables the slider in its action must not end the gesture a second time.
    if (ending_) return;
    ending_ = true;
    // The owner's action reads the state, so it is sent while still 4 and becomes idle afterwards.
    // A plain thumb click sends 4 but posts nothing, since no start was posted.
    if (state_ != OVSliderStateIdle) {
        state_ = OVSliderStateReleased;
        send();
        state_ = OVSliderStateIdle;
    }
    if (startPosted_) post(OVSliderStateReleased);
    ending_ = false;
}

void OVSliderModel::keyDown(Key key) {
    if (!enabled_) return;
    if (state_ == OVSliderStateIdle) state_ = OVSliderStateFirstChange;
    // One step is a fortieth of the range, 5 for -100 to 100, and setValue() stops it at the ends.
    // The first key press sends 2 and repeats send 3, which is the state keyUp() needs to report
    // the end.
    const double step = (max_ - min_) * 0.025;
    setValue(value_ + (key == Key::Up ? step : -step));
    send();
    state_ = OVSliderStateChanging;
}

void OVSliderModel::keyUp() {
    if (!enabled_) return;
    if (state_ != OVSliderStateChanging) return;
    state_ = OVSliderStateReleased;
    send();
    state_ = OVSliderStateIdle;
}

// Unlike mouseUp(), this does not test enabled_, so a gesture can still be ended after the slider
// was disabled. The flags are cleared before endGesture() because the owner's action may call back
// in.
void OVSliderModel::cancelGesture() {
    if (fineTuning_) {
        fineTuning_ = false;
        if (hooks_.fineTuningEnded) hooks_.fineTuningEnded();
    }
    const bool wasHighlighted = thumbHighlighted_;
    thumbHighlighted_ = false;
    endGesture();
    if (wasHighlighted) changed();
}

void OVSliderModel::endTextEditing(const QString& text, bool cancelled) {
    if (cancelled || text.isEmpty() || text == QStringLiteral("-")) {
        updateLabels(value_);
        changed();
        return;
    }
    const double typed = OVTextDoubleValue(text);
    // Typing 250 with a maximum of 100 gives 100. The labels are rewritten even when the value
    // stays the same, so the typed text does not linger.
    double clamped = std::max(std::min(typed, max_), min_);
    if (std::isnan(clamped)) clamped = min_;
    updateLabels(clamped);
    if (clamped != value_) {
        setValue(clamped);
        state_ = OVSliderStateFirstChange;
        send();
        // Typed entry is a whole gesture: its end is reported too.
        state_ = OVSliderStateReleased;
        send();
        state_ = OVSliderStateIdle;
    }
    changed();
}

}  // namespace ov
