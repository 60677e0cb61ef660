// OpenCL kernels of the library: the bilateral_filter and smart_contrast kernels built from the program resources
// under resources/OpenCL, and a stand-alone host routine that runs bilateral_filter on one gray plane.
// Nothing in the image pipeline uses them. Every failure is returned as an error; none ends the process.
#pragma once
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/OVError.h"

// The index space of a kernel call. Both kernels take one dimension of at least width x height work-items
// (items past the last pixel do nothing). A local size of 0 lets the runtime choose.
struct OVCLNDRange {
    size_t work_dim = 1;
    size_t global_work_offset[3] = {0, 0, 0};
    size_t global_work_size[3] = {0, 0, 0};
    size_t local_work_size[3] = {0, 0, 0};
};

namespace ov {

// The process-wide device the kernels run on: the first GPU of the first platform, else that platform's default
// device, with one context and one in-order command queue that live until the process ends. Buffers handed to
// the kernels must belong to this context.
struct OVCLDevice {
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
};
OVResult<OVCLDevice> OVCLSharedDevice();

// Full path of a program resource such as "OpenCL/OVSmartContrast.cl": under $CRESTEL_RESOURCES_DIR when set,
// else under the source tree's resources folder.
std::string OVCLResourcePath(const char* resource);

}  // namespace ov

// Runs the gray bilateral filter (5 x 5 window, spatial sigma 2, range sigma 0.1) on the shared device from
// buffer input to buffer output, both width x height floats. The program "OpenCL/bilateral_filter_cl.cl" is
// built for the device once per process, on first use. Returns when the kernel has run; nullopt on success.
std::optional<ov::OVError> bilateral_filter_kernel(const OVCLNDRange* range, cl_mem input, cl_mem output, cl_int width,
                                                   cl_int height);

// Runs pro contrast on the shared device from buffer input to buffer output, both width x height ARGBFFFF
// pixels; lane A of output is not written. The floats are, in order, the highlights amount and offset, the
// midtones amount and offset and the shadows amount and offset (each 0..1). The program
// "OpenCL/OVSmartContrast.cl" is built once per process, on first use. Returns when the kernel has run.
std::optional<ov::OVError> smart_contrast_kernel(const OVCLNDRange* range, cl_mem input, cl_mem output, cl_int width,
                                                 cl_int height, cl_float h, cl_float offH, cl_float m, cl_float offM,
                                                 cl_float s, cl_float offS);

// Runs the kernel "bilateral_filter", compiled from the OpenCL source file at sourcePath, on a gray plane of
// width x height floats, in a context of its own (the first GPU, else the default device of the first
// platform). Progress and failure messages go to the standard output; every OpenCL object made is released
// before returning. On failure the output plane is left unwritten and the error is returned.
std::optional<ov::OVError> bilateral_filter_gray_cl(const float* input, float* output, int width, int height,
                                                    const char* sourcePath);
