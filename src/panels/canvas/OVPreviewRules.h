// The preview and compare controller's rules that need no window: the compare layouts, the rotation of an EXIF
// orientation, where the navigator goes when shown or when the area is resized, and the bookkeeping of render
// requests that decides whether a state-change answer may replace the picture.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/OVGeometry.h"

namespace ov {

// `OVCompareMode`.
enum OVCompareMode : int8_t { OVCompareModeSingle = 0, OVCompareModeSideBySide = 1, OVCompareModeStacked = 2 };
// `OVActionState`.
enum OVActionState : int8_t {
    OVActionStateMove = 0,
    OVActionStateDraw = 1,
    OVActionStateErase = 2,
    OVActionStateGradient = 3
};
// `OVDrawCallbackPhase`.
enum OVDrawCallbackPhase : char {
    OVDrawCallbackPhaseBegin = 0,
    OVDrawCallbackPhasePoint = 1,
    OVDrawCallbackPhaseEnd = 2
};

inline constexpr double kOVCaptionPlateWidth = 80.0;
inline constexpr double kOVCaptionPlateHeight = 20.0;

// Frames (in the area's coordinates, y up) of one compare mode. Canvas frames are the frames before rotation:
// for a quarter turn they are turned about their centres, so that the turned canvases cover the laid-out places.
struct OVCompareLayout {
    OVRect mainFrame, compareFrame;
    bool separatorShown = false, platesShown = false;
    OVRect separator, beforePlate, afterPlate;
};
OVCompareLayout OVPreviewCompareLayout(int8_t mode, const OVRect& bounds, double rotationDegrees);

// The navigator's origin when shown in `bounds` with its size: the stored relative origin when there is one,
// else 10 % from the left with its top at 90 % of the height; pulled back inside on the right and at the top.
OVPoint OVNavigatorOriginWhenShown(const OVRect& bounds, OVSize navigatorSize, std::optional<OVPoint> stored);
// The relative origin stored when hiding; nothing for an empty area (nothing then is stored).
std::optional<OVPoint> OVNavigatorStoredOrigin(const OVRect& bounds, OVPoint origin);
// Reads a stored point string ("{x, y}"); nothing when it is missing, malformed or not finite.
std::optional<OVPoint> OVPointFromString(const std::string& text);
std::string OVStringFromPoint(OVPoint point);
// The navigator's origin after the area changed from `oldSize` to `newSize`: its centre keeps its relative place,
// and it stays inside the area.
OVPoint OVNavigatorOriginAfterResize(const OVRect& navigatorFrame, OVSize oldSize, OVSize newSize);

// Numbers the render requests in the order the layer controller answers them (one at a time, oldest waiting
// first; it may drop a waiting request unanswered). While a region request is outstanding, state-change answers
// are dropped. An answer to a later request proves that an earlier region request without answer was dropped, so
// a dropped region request never holds the discard flag for longer than the next answer.
class OVPreviewRequestTracker {
public:
    uint64_t issueRegionRequest();
    uint64_t issueStateRequest();
    // Records the answer to request n; for a state answer, whether it may be shown.
    bool answerArrived(uint64_t n, bool regionRequest);
    bool discardStatePreview() const { return outstandingRegion_ != 0; }
    // Forgets outstanding requests (a new layer controller).
    void reset() { outstandingRegion_ = 0; }

private:
    uint64_t next_ = 0;
    uint64_t outstandingRegion_ = 0;
};

}  // namespace ov
