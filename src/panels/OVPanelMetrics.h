// Row heights and fixed sizes of the right-hand panels' rows, in points. The layouts are code, so each row
// class's height (the platform's "height of the view in its interface file") is one constant here.
#pragma once
#include "controls/OVSliderModel.h"  // kOVSliderViewTopEdgeOffset, kOVSliderViewBottomEdgeOffset

namespace ov {

// Parameter rows of the adjustment outline. A slider row is the slider (22 points) and a margin of 4 above and
// below; the first row of a group gets kOVSliderViewTopEdgeOffset more, the last kOVSliderViewBottomEdgeOffset.
inline constexpr double kOVSliderCellHeight = 30.0;
inline constexpr double kOVSepparatorCellHeight = 22.0;
inline constexpr double kOVTabStripHeight = 50.0;
// The composite cell's tab selector frame (x and width), half the strip's height, centred in it.
inline constexpr double kOVTabSelectorX = 18.0;
inline constexpr double kOVTabSelectorWidth = 253.0;

// Group headers of both outlines and preset rows of the presets browser.
inline constexpr double kOVOutlineHeaderHeight = 30.0;
inline constexpr double kOVPresetCellHeight = 32.0;
inline constexpr double kOVPresetCellExpandedHeight = 56.0;

// The vignette centre row.
inline constexpr double kOVVignetteControlCellHeight = 40.0;

// On a short screen the Adjust tab keeps room for about ten rows of its outline: first the histogram gives up
// height down to its minimum, then the layers panel (whose table then scrolls) down to one row.
inline constexpr int kOVAdjustOutlineMinimumHeight = 300;
inline constexpr int kOVHistogramMinimumBodyHeight = 60;

// The layers panel.
inline constexpr double kOVLayerRowHeight = 52.0;
inline constexpr int kOVMaximumLayerCount = 5;

// The right-hand panel's width.
inline constexpr double kOVRightPanelWidth = 290.0;

}  // namespace ov
