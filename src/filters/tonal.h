// Scalar and three-component tonal pixel functions for tonal experiments (clamps, average, overlay, band contrast).
#pragma once

// A colour's R, G and B.
struct vec3 {
    float x;
    float y;
    float z;
};

// v clamped to 0..1: 0 when v < 0 (NaN included), else min(1, v).
float saturate(float v);
vec3 saturate(vec3 v);
// Each component clamped to lo..hi.
vec3 clamp(vec3 v, float lo, float hi);
// 0.333 x + 0.334 y + 0.333 z.
float avg(vec3 v);
// Overlay blend of base a with blend b.
float overlay(float a, float b);
// The identity.
float do_contrast(float v);
// (v - p) times the amounts h, m, s weighted by the tonal position of the midpoint p.
float tonal_contrast(float v, float p, float h, float m, float s);
// Returns the first colour; the other two are not read.
vec3 process_pixel(vec3 c, vec3 unused1, vec3 unused2);
