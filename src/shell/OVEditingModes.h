// The editing window's rules kept apart from its widgets: the action states and how each lays the window out,
// what a key does in which situation, where the brush pop-up goes, the clipping cycle, the rotation cycle and
// the frame of the compare-orientation button. The window controller applies them; tests check them directly.
#pragma once
#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

#include "panels/canvas/OVPreviewRules.h"

namespace ov {

class OVUndoManager;

// Only the gradient state is special.
inline bool isActionStateSpecial(OVActionState state) { return state == OVActionStateGradient; }

// How the window looks in one action state (the columns are applied in this order).
struct OVActionStateLayout {
    bool zoomPreviewAsRemembered = true;  // false: the navigator is hidden
    bool generalButtonsEnabled = true;
    bool gradientMode = false;
    bool eraseMask = false;
    bool exifBarVisible = false;
    bool brushBarVisible = false;
    bool compareAndLayerControlsEnabled = true;
    std::optional<bool> showMask;  // none: unchanged
    bool operator==(const OVActionStateLayout&) const = default;
};
OVActionStateLayout OVLayoutForActionState(OVActionState state);

// What the window must do for a change of action state; the machine decides when and in which order.
class OVActionStateHost {
public:
    virtual ~OVActionStateHost() = default;
    virtual OVActionState currentActionState() const = 0;
    virtual void setCurrentActionState(OVActionState state) = 0;
    virtual bool isZoomPreviewVisible() const = 0;
    virtual void discardPendingGradient() = 0;
    virtual void hideBrushContextController() = 0;
    virtual void configureForActionState(OVActionState state) = 0;
    virtual OVUndoManager* actionStateUndoManager() const = 0;
    virtual void postOverlayChanged() = 0;
};

// The action-state changes: previous state, the navigator remembered across the gradient state, undo of changes
// between ordinary states. Undo returns to the state the window had before the change (the old state).
class OVActionStateMachine {
public:
    explicit OVActionStateMachine(OVActionStateHost* host) : host_(host) {}
    void toggleActionState(OVActionState state);
    OVActionState previousActionState() const { return previousActionState_; }
    void setPreviousActionState(OVActionState state) { previousActionState_ = state; }
    bool zoomPreviewWasVisible() const { return zoomPreviewWasVisible_; }

private:
    OVActionStateHost* host_;
    OVActionState previousActionState_ = OVActionStateMove;
    bool zoomPreviewWasVisible_ = false;
};

// ---- Keys ---------------------------------------------------------------------------------------------------

struct OVKeySituation {
    OVActionState actionState = OVActionStateMove;
    bool maskDrawing = false;
    bool optionHeld = false;
    bool detailedComparePushed = false;
    bool detailedCompareEnabled = true;
    bool moveModeEnabled = false;  // the preview is being dragged with the hand
    bool gradientPushed = false;
    bool gradientModeActive = false;
    bool brushBarVisible = false;
    QString quickCompareKey = QStringLiteral("\\");
};

enum class OVKeyEffect {
    PassOn,  // to the superclass (the platform's handling)
    Swallow,  // taken without effect
    QuickCompareOn,
    ChangeState,  // `state` holds the new action state
    SetOpacity,  // `opacity` holds the brush opacity
    ShowMask,
};

struct OVKeyDecision {
    OVKeyEffect effect = OVKeyEffect::PassOn;
    OVActionState state = OVActionStateMove;
    double opacity = 0;
    bool operator==(const OVKeyDecision&) const = default;
};

OVKeyDecision OVDecideKeyDown(const QString& key, const OVKeySituation& situation);
// "p" under the German localisation, else a backslash.
QString OVQuickCompareShortcut(const QString& localization);
// The digit key's brush opacity: 10 times its value, 100 for "0"; none for a key without a digit.
std::optional<double> OVOpacityForDigitKey(const QString& key);

// ---- Geometry -----------------------------------------------------------------------------------------------

// The brush pop-up's frame for a point in the preview's coordinates (y up from the bottom, as the canvas
// counts): origin (x - 26, y - height + 20), kept inside `bounds`.
QRectF OVBrushPopupFrame(QPointF point, QSizeF popupSize, QRectF bounds);
// The pop-up's inner rectangle: clicks outside it close the pop-up.
QRectF OVBrushPopupInnerRect(QRectF frame);
// The compare-orientation button's frame centred in a bar: (fitted width + 6) x fitted height.
QRect OVSwitchButtonFrame(QSize fitted, QSize bar);

// ---- Clipping and rotation ----------------------------------------------------------------------------------

struct OVClippingState {
    bool highlights = false;
    bool shadows = false;
    bool operator==(const OVClippingState&) const = default;
};
// Off -> both on -> both off; shadows alone -> both on.
OVClippingState OVNextClippingState(OVClippingState state);

// The EXIF orientation one quarter turn on (step 1 clockwise, -1 anticlockwise) in the cycle 1, 6, 3, 8. A
// mirrored orientation (2, 4, 5, 7) turns with its mirror kept: 2 -> 7 -> 4 -> 5 -> 2 clockwise; any other
// value starts the cycle from upright.
int32_t OVRotatedOrientation(int32_t orientation, int step);

// ---- Tips pages ---------------------------------------------------------------------------------------------

inline constexpr int kOVTipsPageCount = 7;
// An index beyond the last page wraps to 0, a negative one to the last page.
int64_t OVWrapTipIndex(int64_t index);

}  // namespace ov
