// Convolutions: 2-D float kernels on PlanarF and ARGBFFFF, box and tent means on 8-bit images.
// Regions, edges, kernel orientation, rounding and threading follow vimage.h; only kEdgeExtend and kDoNotTile
// are honoured among the flags.
#pragma once
#include "vimage/vimage.h"

namespace ov::vimage {

// dest = src convolved with a float kernel. backgroundColor is unused under edge extend.
Error ConvolvePlanarF(const Buffer* src, const Buffer* dest, void* tempBuffer, size_t srcOffsetToROI_X,
                      size_t srcOffsetToROI_Y, const float* kernel, uint32_t kernel_height, uint32_t kernel_width,
                      float backgroundColor, Flags flags);

// As ConvolvePlanarF, with bias added to every result.
Error ConvolveWithBiasPlanarF(const Buffer* src, const Buffer* dest, void* tempBuffer, size_t srcOffsetToROI_X,
                              size_t srcOffsetToROI_Y, const float* kernel, uint32_t kernel_height,
                              uint32_t kernel_width, float bias, float backgroundColor, Flags flags);

// dest = src convolved with a float kernel, all four channels (A included) alike.
Error ConvolveARGBFFFF(const Buffer* src, const Buffer* dest, void* tempBuffer, size_t srcOffsetToROI_X,
                       size_t srcOffsetToROI_Y, const float* kernel, uint32_t kernel_height, uint32_t kernel_width,
                       const float* backgroundColor, Flags flags);

// As ConvolveARGBFFFF, with bias added to every lane of every result.
Error ConvolveWithBiasARGBFFFF(const Buffer* src, const Buffer* dest, void* tempBuffer, size_t srcOffsetToROI_X,
                               size_t srcOffsetToROI_Y, const float* kernel, uint32_t kernel_height,
                               uint32_t kernel_width, float bias, const float* backgroundColor, Flags flags);

// dest = mean of the kernel_height by kernel_width window, each of the four channels on its own.
Error BoxConvolveARGB8888(const Buffer* src, const Buffer* dest, void* tempBuffer, size_t srcOffsetToROI_X,
                          size_t srcOffsetToROI_Y, uint32_t kernel_height, uint32_t kernel_width,
                          const uint8_t* backgroundColor, Flags flags);

// dest = tent-weighted mean of the window, each of the four channels on its own.
Error TentConvolveARGB8888(const Buffer* src, const Buffer* dest, void* tempBuffer, size_t srcOffsetToROI_X,
                           size_t srcOffsetToROI_Y, uint32_t kernel_height, uint32_t kernel_width,
                           const uint8_t* backgroundColor, Flags flags);

// dest = tent-weighted mean of the window of a Planar8 image.
Error TentConvolvePlanar8(const Buffer* src, const Buffer* dest, void* tempBuffer, size_t srcOffsetToROI_X,
                          size_t srcOffsetToROI_Y, uint32_t kernel_height, uint32_t kernel_width,
                          uint8_t backgroundColor, Flags flags);

}  // namespace ov::vimage
