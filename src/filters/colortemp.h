// Colour temperature conversion: the black-body white-balance table, the table-driven white-balance shift of an
// ARGBFFFF image, and the daylight-locus white point with its inverse search.
#pragma once
#include <cstddef>

// Black-body colours from 2000 K to 40000 K in steps of 100 K (row r is 2000 + 100 r kelvin), each row scaled
// so that its largest channel is exactly 1. Rows are picked by blackBodyRowIndex.
extern const float blackBodyWhiteBalance[381][3];

// Row of a temperature: (int)((kelvin - 2000) / 100) in single precision, truncated toward zero, limited to
// 0..380 (NaN gives 0).
int blackBodyRowIndex(float kelvin);

// CIE RGB to XYZ and back, stored row by row and applied column by column:
// output i = m[i] c0 + m[i + 3] c1 + m[i + 6] c2.
extern const float CIE_RGB_XYZ[9];
extern const float CIE_XYZ_RGB[9];

// CIE XYZ to linear sRGB (D65), applied row by row.
extern const double rgb_xyz[3][3];

// White-balance shift of an ARGBFFFF image towards the table row of kelvin, with the green channel of that row
// divided by tint. 6500 K with tint 1 is neutral. Each pixel becomes (1, R, G, B) with R, G, B clamped to 0..1
// (NaN to 0); the source alpha is not read. dst may be src. Rows run in parallel. The per-channel powers are
// the floats nearest the exact powers (the vectorised exact power), which powf misses by one step in about
// one value of 1500.
void NWFX_ColorTemperatureF(float* dst, const float* src, int width, int height, float kelvin, float tint);

// The same shift for a run of pixels: the exponents are worked out once, then each call shifts `pixels`
// consecutive pixels of src into dst (which may be src).
class ColorTemperatureShift {
public:
    ColorTemperatureShift(float kelvin, float tint);
    void operator()(float* dst, const float* src, size_t pixels) const;

private:
    float ex_, ey_, ez_;
};

// White point of a temperature on the daylight locus (a Planckian fit below 4000 K) as linear sRGB, scaled so
// that the largest channel is 1.
void Temperature_to_RGB(double rgb[3], double kelvin);

// The temperature in 2000..15000 K whose white point has the blue-to-red ratio of rgb (bisection to 0.1 K), and
// the green factor (white point G/R over rgb's G/R) clamped to 0.2..2.5; a green factor that cannot be
// computed (NaN, from zero channels) is 1.
void RGB_to_Temperature(const double rgb[3], double* kelvin, double* green);

// The three values of the table row of kelvin.
void getBlackBodyColorR(float* r, float* g, float* b, float kelvin);
