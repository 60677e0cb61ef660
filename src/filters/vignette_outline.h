// Vignettes whose outline is a cubic Bezier quarter curve, mirrored into the four corners and feathered by box
// blurs; offered by the library, called by no effect.
#pragma once
#include <cstdint>

// points receives n (x, y) pairs of the cubic Bezier (x0, y0) .. (x3, y3) at t = i / n, i = 0 .. n - 1.
void copyBezierXY(double* points, int n, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                  double y3);

// Makes the 8-bit vignette mask of a width by height image: 255 outside the outline (the corners), 0 inside,
// feathered. *mask receives a new width x height buffer allocated with malloc (the caller frees it with free);
// *maskWidth and *maskHeight the size. midpoint (0..1, 0.5 neutral) scales the outline about the centre,
// roundness (-1..1) moves it from a rectangle towards an ellipse, feather (0..1) widens the blur. On a size
// below 1 or when memory cannot be had *mask is null and the sizes 0.
void NWFX_CreateVignette8(uint8_t** mask, int* maskWidth, int* maskHeight, int width, int height, float ignored,
                          float midpoint, float roundness, float feather);

// Blends every pixel towards white (amount > 0) or black (amount < 0) by |amount| times the vignette mask;
// A becomes 1. dst may be src.
void NWFX_VignetteF(float* dst, const float* src, int width, int height, float amount, float midpoint, float roundness,
                    float feather);
