// Numbers the filters and effects share, written once.
#pragma once

namespace ov {

// e, the base of the natural logarithm, in double precision: the scale of the tonal and mask fall-off curves.
inline constexpr double kOVEuler = 2.718281828459045;

}  // namespace ov
