// The editing window's rules: action states, keys, pop-up placement, clipping, rotation, tips paging.
#include "shell/OVEditingModes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/OVUndoManager.h"

namespace ov {

// Decides how the editing window reacts, mostly through functions that take plain values and
// return a layout, key effect, frame or next state for the caller to apply. The exception is
// OVActionStateMachine, which keeps the previous state and the remembered navigator visibility and
// drives its host through a change in a fixed order. States, layouts and keys meet in the gradient
// state, which is left out of undo and switches off several controls.
OVActionStateLayout OVLayoutForActionState(OVActionState state) {
    OVActionStateLayout layout;
    switch (state) {
        case OVActionStateMove:
            layout.exifBarVisible = true;
            // Move is the one state that sets showMask; the others leave it empty, so the mask
            // display stays as it was.
            layout.showMask = false;
            break;
        case OVActionStateDraw:
            layout.brushBarVisible = true;
            break;
        case OVActionStateErase:
            layout.eraseMask = true;
            layout.brushBarVisible = true;
            break;
        case OVActionStateGradient:
            layout.zoomPreviewAsRemembered = false;
            layout.generalButtonsEnabled = false;
            layout.gradientMode = true;
            layout.brushBarVisible = true;
            layout.compareAndLayerControlsEnabled = false;
            break;
        default:
            break;
    }
    return layout;
}

void OVActionStateMachine::toggleActionState(OVActionState state) {
    const OVActionState old = host_->currentActionState();
    // Leaving early keeps a repeated choice from registering an undo step that changes nothing.
    if (old == state) return;
    host_->discardPendingGradient();
    if (!isActionStateSpecial(old) && !isActionStateSpecial(state)) {
        // Undo returns to the state the window is leaving now; its own undo (the redo) is registered by the
        // change it makes in turn.
        if (OVUndoManager* undo = host_->actionStateUndoManager()) {
            OVActionStateMachine* self = this;
            undo->registerUndo(this, [self, old] { self->toggleActionState(old); });
        }
    }
    // Read before configureForActionState, because the gradient layout hides the navigator. When
    // the gradient state is left, the value from before it is kept.
    if (!isActionStateSpecial(old)) zoomPreviewWasVisible_ = host_->isZoomPreviewVisible();
    host_->hideBrushContextController();
    // The host still reports the old state while it configures itself; the new one is in place by
    // the time postOverlayChanged runs.
    host_->configureForActionState(state);
    // Leaving the gradient state records Move, so a change never stores the gradient state as the
    // previous one.
    previousActionState_ = isActionStateSpecial(old) ? OVActionStateMove : old;
    host_->setCurrentActionState(state);
    host_->postOverlayChanged();
}

QString OVQuickCompareShortcut(const QString& localization) {
    return localization == QStringLiteral("de") ? QStringLiteral("p") : QStringLiteral("\\");
}

std::optional<double> OVOpacityForDigitKey(const QString& key) {
    for (QChar c : key) {
        // isDigit also accepts digits of other scripts; the second test limits the match to 0 to
        // 9.
        if (!c.isDigit() || c.unicode() > '9') continue;
        // The key's integer value: its leading digits (a key is one character in practice).
        bool ok = false;
        const int value = key.toInt(&ok);
        // A key with other characters, such as "a5", fails toInt and falls back on its first
        // digit, giving 50.
        const int digit = ok ? value : c.digitValue();
        return digit == 0 ? 100.0 : 10.0 * digit;
    }
    return std::nullopt;
}

OVKeyDecision OVDecideKeyDown(const QString& key, const OVKeySituation& s) {
    using E = OVKeyEffect;
    // The order of the tests matters: this one comes first, so no shortcut acts during mask
    // drawing or with Option held.
    if (s.maskDrawing || s.optionHeld) return {E::PassOn};
    if (key == s.quickCompareKey) {
        if (!s.detailedComparePushed && !s.moveModeEnabled && !s.gradientPushed) return {E::QuickCompareOn};
        return {E::Swallow};
    }
    if (key == QStringLiteral("x") && s.brushBarVisible) {
        if (s.actionState == OVActionStateDraw) return {E::ChangeState, OVActionStateErase};
        if (s.actionState == OVActionStateErase) return {E::ChangeState, OVActionStateDraw};
        // In any other state with the brush bar shown, the answer is the current state, which
        // toggleActionState ignores.
        return {E::ChangeState, s.actionState};
    }
    if (key == QStringLiteral("h")) return {E::ChangeState, OVActionStateMove};
    if (key == QStringLiteral("e")) return {E::ChangeState, OVActionStateErase};
    if (key == QStringLiteral("b")) return {E::ChangeState, OVActionStateDraw};
    if (key == QStringLiteral("g")) return {E::ChangeState, OVActionStateGradient};
    // A digit that fails these conditions falls through to PassOn. The Move here only fills the
    // state field, which SetOpacity does not use.
    if (auto opacity = OVOpacityForDigitKey(key); opacity && !s.gradientModeActive && s.brushBarVisible)
        return {E::SetOpacity, OVActionStateMove, *opacity};
    if (key == QStringLiteral("/")) return {E::ShowMask};
    if (key == QStringLiteral(";") && s.detailedCompareEnabled && !s.gradientModeActive) return {E::Swallow};
    return {E::PassOn};
}

QRectF OVBrushPopupFrame(QPointF point, QSizeF size, QRectF bounds) {
    // For point (100, 50), size 200 x 150 and bounds 800 x 600 from (0, 0), the origin starts at
    // (74, -80) and is clamped to (74, 0).
    double x = point.x() - 26;
    double y = point.y() - size.height() + 20;
    // Left and bottom edges win over right and top ones when the pop-up is larger than the bounds.
    x = std::max(std::min(x, bounds.right() - size.width()), bounds.left());
    y = std::max(std::min(y, bounds.bottom() - size.height()), bounds.top());
    return QRectF(QPointF(x, y), size);
}

// The insets match the offsets in OVBrushPopupFrame, so for an unclamped frame the point lies on a
// corner of this rectangle.
QRectF OVBrushPopupInnerRect(QRectF frame) { return frame.adjusted(26, 20, -26, -20); }

QRect OVSwitchButtonFrame(QSize fitted, QSize bar) {
    const int width = fitted.width() + 6;
    const int height = fitted.height();
    // floor rounds down for negative gaps too: a width of 47 in a bar of 40 gives -3.5 and so -4,
    // where integer division would give -3.
    const int x = int(std::floor((bar.width() - width) / 2.0));
    const int y = int(std::floor((bar.height() - height) / 2.0));
    return QRect(x, y, width, height);
}

OVClippingState OVNextClippingState(OVClippingState state) {
    // Highlights alone also ends here and turns both on.
    if (!state.shadows) return {true, true};
    if (state.highlights) return {false, false};
    return {true, true};
}

int32_t OVRotatedOrientation(int32_t orientation, int step) {
    static constexpr std::array<int32_t, 4> upright = {1, 6, 3, 8};
    static constexpr std::array<int32_t, 4> mirrored = {2, 7, 4, 5};
    const auto* cycle = &upright;
    auto it = std::find(upright.begin(), upright.end(), orientation);
    if (it == upright.end()) {
        it = std::find(mirrored.begin(), mirrored.end(), orientation);
        if (it != mirrored.end()) cycle = &mirrored;
        else it = upright.begin();
    }
    // An unknown value has been placed at the start of the upright cycle, so 0 with step 1 gives
    // 6.
    const int index = int(it - cycle->begin());
    // The remainder of a negative number is negative in C++, hence the added 4: orientation 1 with
    // step -1 goes from index 0 to -1, then 3, which is 8.
    const int next = ((index + step) % 4 + 4) % 4;
    return (*cycle)[size_t(next)];
}

int64_t OVWrapTipIndex(int64_t index) {
    // Wrapping goes to the end page and does not count on: with 7 pages, 9 gives 0 and -3 gives 6.
    if (index >= kOVTipsPageCount) return 0;
    if (index < 0) return kOVTipsPageCount - 1;
    return index;
}

}  // namespace ov
