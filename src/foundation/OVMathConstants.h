// Numbers and formulas the filters and effects share, written once.
#pragma once

namespace ov {

// e, the base of the natural logarithm, in double precision: the scale of the tonal and mask fall-off curves.
inline constexpr double kOVEuler = 2.718281828459045;

// The luma weights (ITU-R BT.601) and the luma of an RGB value, in single precision summed left to right: the one
// brightness the filters and effects take (T is float or a lane vector).
inline constexpr float kOVLumaR = 0.299f, kOVLumaG = 0.587f, kOVLumaB = 0.114f;
template <class T>
inline T OVLuma(T r, T g, T b) {
    return kOVLumaR * r + kOVLumaG * g + kOVLumaB * b;
}

}  // namespace ov
