// The slider's rules without a window: range and value, where the thumb sits and what value it stands for, the
// texts of the value fields, the value bar's origin, the layout of the working view, and the gesture state
// machine (thumb drag, track click, fine adjustment, typed entry, double-click reset, step keys) with the
// states and notifications it reports. The working view feeds it hit-tested events and carries out its requests.
#pragma once
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>

namespace ov {

// The interaction state owners read in their action and the notification carries.
enum OVSliderState : int8_t {
    OVSliderStateIdle = 0,
    OVSliderStatePressed = 1,  // thumb pressed, nothing moved yet
    OVSliderStateFirstChange = 2,  // the first value change of a gesture
    OVSliderStateChanging = 3,  // the gesture goes on
    OVSliderStateReleased = 4,  // the gesture has ended
};

// Points above and below a slider in the rows that hold one.
inline constexpr double kOVSliderViewTopEdgeOffset = 10.0;
inline constexpr double kOVSliderViewBottomEdgeOffset = 7.0;
// "No title width set".
inline constexpr double kOVSliderNoTextWidth = 3.4028234663852886e38;

// The two value texts of a value: the entry field's plain integer and the shown form with "- " or "+ ".
struct OVSliderLabelTexts {
    QString entry;
    QString shown;
};
OVSliderLabelTexts OVSliderLabelTextsForValue(float value, bool showsPlusSign);

// The value bar of the body (body coordinates, x only): empty when v equals d.
struct OVSliderValueBar {
    double x = 0, width = 0;
    bool rounded = false;  // the default sits at an end of the track
};
OVSliderValueBar OVSliderValueBarFor(double bodyWidth, double normalizedDefault, double sliderValue);

// The working view's frames ("the interface file") and the layout rule that fits them to a width.
struct OVSliderLayout {
    QRectF title, body, grade, entry, value, valueBackground;

    // The frames as made, for a view of the given width.
    static OVSliderLayout initial(double width);
    static constexpr double kHeight = 22.0;
    // Lays the frames out for `width`. With `maximize`, titleTextWidth (the title's measured width, or the
    // owner's text width when set) and valueTextWidth (the widest value text) size the title and value.
    OVSliderLayout laidOut(double width, bool maximize, double titleTextWidth, double valueTextWidth,
                           bool showOnlyBody) const;
};

class OVSliderModel {
public:
    enum class Hit { Thumb, Body, Elsewhere };
    enum class Key { Up, Down };

    // What the working view does for the model. Each may be empty.
    struct Hooks {
        std::function<void()> send;  // the owner's action (reads value and state)
        std::function<void(int state)> post;  // OVSliderDidChangeStateNotification with 2 or 4
        std::function<void()> beginTextEditing;  // show the entry field and focus it
        std::function<void()> fineTuningBegan;  // record the pointer's position and hide it
        std::function<void()> fineTuningMoved;  // warp the pointer back
        std::function<void()> fineTuningEnded;  // show the pointer again
        std::function<void()> displayChanged;  // thumb, labels or body changed: refresh the views
    };

    OVSliderModel();
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // --- Range and options (read from the owner in the original; kept here) ---
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    double defaultValue() const { return default_; }
    void setMinValue(double v) { min_ = v; }
    void setMaxValue(double v) { max_ = v; }
    // Also turns the notch on exactly when the default lies in the middle of the range.
    void setDefaultValue(double v);
    bool showsNotch() const { return showsNotch_; }
    void setShowsNotch(bool on) { showsNotch_ = on; }
    bool showsPlusSign() const { return showsPlusSign_; }
    void setShowsPlusSign(bool on) { showsPlusSign_ = on; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }

    // --- Geometry: the body's frame and the thumb (working view coordinates) ---
    void setBodyFrame(double x, double width);
    void setThumbWidth(double width) { thumbWidth_ = width; }
    double thumbWidth() const { return thumbWidth_; }
    QRectF workFrame() const;  // x and width only (y 0, height 0)
    double thumbX() const { return thumbX_; }
    // Places the thumb at a normalised position p (clamped to 0..1, NaN as 0).
    void setSliderValue(double p);
    // The thumb's normalised position.
    double sliderValue() const;
    // Moves the thumb by dx within its limits; answers the part of dx the limits cut off.
    double moveThumbBy(double dx);

    // --- Value ---
    double value() const { return value_; }
    // Clamps (NaN is the minimum), places the thumb and the labels; sends and posts nothing.
    void setValue(double value);
    // The default's normalised position, the origin of the value bar: (default - min) / (max - min), 0 when
    // the range is empty.
    double normalizedDefault() const { return normalizedDefault_; }
    // What the value fields show for the current value.
    const OVSliderLabelTexts& labels() const { return labels_; }
    // Re-reads the thumb position after the owner's layout moved the body.
    void relayout();

    // --- Gestures ---
    int8_t state() const { return state_; }
    bool thumbHighlighted() const { return thumbHighlighted_; }
    bool fineTuning() const { return fineTuning_; }
    long long consecutiveThumbClicks() const { return consecutiveThumbClicks_; }

    void mouseDown(Hit hit, double x);
    // x: the pointer's x in the view; overEntry: the pointer lies over the entry field; fineDeltaX: the pointer's
    // horizontal movement for fine adjustment (since the last event, or since it was warped back).
    void mouseDragged(double x, bool overEntry, double fineDeltaX);
    void mouseUp(bool overEntry, bool overTitle, int clickCount);
    void keyDown(Key key);
    void keyUp();
    // Ends a gesture that lost its mouse-up (the view was hidden, disabled or lost its grab): reports 4 and posts
    // the end of a started drag.
    void cancelGesture();

    // Typed entry: begun with the shown integer; ended with the typed text (or cancelled).
    void textEditingBegan(int shownValue) { savedValue_ = shownValue; }
    void endTextEditing(const QString& text, bool cancelled);

private:
    void send();
    void post(int state);
    // Reports 4 unless idle and posts the end of a started drag.
    void endGesture();
    void valueFromThumb();
    void validateBodyValue();
    void updateLabels(double value);
    void changed();

    Hooks hooks_;
    friend class OVSliderView;
    double min_ = -100.0, max_ = 100.0, default_ = 0.0;
    bool showsNotch_ = true, showsPlusSign_ = true, enabled_ = true;
    double bodyX_ = 0, bodyWidth_ = 0, thumbWidth_ = 0, thumbX_ = 0;
    double value_ = 0, normalizedDefault_ = 0.5;
    OVSliderLabelTexts labels_;
    int8_t state_ = OVSliderStateIdle;
    bool thumbHighlighted_ = false, fineTuning_ = false;
    bool startPosted_ = false;  // a 2 went out for this gesture: its 4 must follow
    bool ending_ = false;
    long long consecutiveThumbClicks_ = 0;
    int savedValue_ = 0;
    double lastDragX_ = 0;
};

}  // namespace ov
