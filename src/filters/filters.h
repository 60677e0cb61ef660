// The filter library: every plain filter function, table and type, through one header.
// Shared rules: ARGBFFFF is four floats a pixel (A, R, G, B), PlanarF one float, ARGB8888 four bytes, Planar8
// one byte; rows are tightly packed unless a rowBytes argument says otherwise. Filters split rows over TBB,
// never allocate the caller's output, and take (destination, source, width, height, parameters) unless noted.
#pragma once
#include "filters/bilateral_grid.h"
#include "filters/blur.h"
#include "filters/boxblur.h"
#include "filters/cimg_filters.h"
#include "filters/colortemp.h"
#include "filters/contrast_guess.h"
#include "filters/cpu.h"
#include "filters/detail.h"
#include "filters/exposure.h"
#include "filters/guided.h"
#include "filters/histeq.h"
#include "filters/opencl.h"
#include "filters/permutohedral.h"
#include "filters/pixel_misc.h"
#include "filters/procontrast.h"
#include "filters/pyramid.h"
#include "filters/rawdev_legacy.h"
#include "filters/smartbrush.h"
#include "filters/tonal.h"
#include "filters/tone_masks.h"
#include "filters/truncated_kernel.h"
#include "filters/unsharp.h"
#include "filters/vignette_outline.h"
