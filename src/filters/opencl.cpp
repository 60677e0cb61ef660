// OpenCL kernels built once per process from program resources, and the stand-alone gray bilateral host routine.
#include "filters/opencl.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

#include "foundation/OVLog.h"
#include "foundation/OVLogTrace.h"

namespace {

// code may be an API return value or the negative execution status of a command.
ov::OVError clError(cl_int code, const std::string& message) {
    return ov::OVError(ov::kOVErrorDomainCrestel, code, message);
}

// First platform's first GPU, else its default device of any type.
cl_int pickDevice(cl_device_id* device) {
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    // Asks for one platform only, so devices on further platforms are not considered.
    cl_int err = clGetPlatformIDs(1, &platform, &count);
    if (err != CL_SUCCESS) return err;
    // A successful call can still report no platform, and platform would then be null below.
    if (count == 0) return CL_DEVICE_NOT_FOUND;
    err = clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, device, nullptr);
    if (err == CL_SUCCESS) return err;
    // Reached on any failure of the GPU query, not just when there is no GPU. The caller sees the
    // error of this second query only.
    return clGetDeviceIDs(platform, CL_DEVICE_TYPE_DEFAULT, 1, device, nullptr);
}

bool readFile(const char* path, std::string* text) {
    // Binary mode keeps the bytes as stored, without line-end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    *text = ss.str();
    // text is assigned only on success. An empty file counts as success and gives an empty string.
    return true;
}

std::string buildLog(cl_program program, cl_device_id device, size_t limit) {
    // The extra zero byte ends the string even when the log fills all limit bytes. The result of
    // the query is not checked: if it writes nothing, the zeros read as an empty log.
    std::vector<char> log(limit + 1, '\0');
    size_t len = 0;
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, limit, log.data(), &len);
    return std::string(log.data());
}

// One kernel of a program resource: built for the shared device at most once per process, then kept.
struct KernelMap {
    // Both names are kept as pointers, not copied, so they must outlive the map. The maps below
    // pass string literals.
    const char* resource;
    const char* name;
    // The flag and the mutex make the type impossible to copy or move, which is why the maps are
    // static objects handed out by reference.
    std::once_flag once;
    cl_program program = nullptr;
    // Stays null when any step of build fails, and runKernel takes that as the sign of failure.
    cl_kernel kernel = nullptr;
    std::mutex launch;  // argument setting and enqueueing of this kernel object go together

    KernelMap(const char* r, const char* n) : resource(r), name(n) {}

    void build() {
        // Concurrent first callers wait here until the build has ended and then see its result.
        // The early returns below count as done as well, so a failed build is not tried again in
        // this process; only an exception would leave the flag open.
        std::call_once(once, [this] {
            auto device = ov::OVCLSharedDevice();
            if (!device.ok()) return;
            std::string source;
            const std::string path = ov::OVCLResourcePath(resource);
            if (!readFile(path.c_str(), &source)) {
                ov::OVLog("OpenCL program resource %s cannot be read", path.c_str());
                return;
            }
            const char* text = source.c_str();
            const size_t length = source.size();
            cl_int err = CL_SUCCESS;
            cl_program p = clCreateProgramWithSource(device->context, 1, &text, &length, &err);
            if (err != CL_SUCCESS) return;
            err = clBuildProgram(p, 1, &device->device, "", nullptr, nullptr);
            if (err != CL_SUCCESS) {
                ov::OVLog("OpenCL program %s failed to build: %s", resource, buildLog(p, device->device, 2048).c_str());
                // p is not stored in program yet, so it has to be released here.
                clReleaseProgram(p);
                return;
            }
            program = p;
            kernel = clCreateKernel(program, name, &err);
            // Makes sure the failure mark is null whatever the failed call returned.
            if (err != CL_SUCCESS) kernel = nullptr;
        });
    }
};

// The kernel maps, registered once per process.
KernelMap& bilateralFilterMap() {
    // A function-local static is constructed on the first call, even with several threads calling.
    // Construction only stores the names, and the OpenCL work waits for build.
    static KernelMap map("OpenCL/bilateral_filter_cl.cl", "bilateral_filter");
    return map;
}

KernelMap& smartContrastMap() {
    static KernelMap map("OpenCL/OVSmartContrast.cl", "smart_contrast");
    return map;
}

struct ScalarArg {
    // Points at the caller's variable. That is enough because clSetKernelArg copies the value
    // before runKernel returns.
    size_t size;
    const void* value;
};

// Builds on first use, sets the two buffers and the scalars, runs over range and waits for the kernel.
std::optional<ov::OVError> runKernel(KernelMap& map, const OVCLNDRange* range, cl_mem input, cl_mem output,
                                     std::initializer_list<ScalarArg> scalars) {
    map.build();
    if (!map.kernel) {
        // The same code is returned whichever build step failed; the log has more for an
        // unreadable file or a compile error.
        const std::string message = std::string("kernel ") + map.name + " does not exist for device";
        ov::OVLog("%s", message.c_str());
        return clError(CL_INVALID_KERNEL, message);
    }
    auto device = ov::OVCLSharedDevice();  // built already, or the kernel would be missing
    cl_event done = nullptr;
    {
        // Arguments are state of the shared kernel object, so another thread could replace them
        // between setting and enqueueing. Enqueueing captures them, so the lock ends before the
        // wait and other calls can queue meanwhile.
        std::lock_guard<std::mutex> lock(map.launch);
        cl_int err = clSetKernelArg(map.kernel, 0, sizeof(cl_mem), &input);
        // OR keeps any failure visible as a nonzero value, but two different failures can mix into
        // a third code: -50 | -51 is -49.
        err |= clSetKernelArg(map.kernel, 1, sizeof(cl_mem), &output);
        cl_uint index = 2;
        // Scalars take indices from 2 upwards, so the order of the list must be the parameter
        // order of the kernel.
        for (const ScalarArg& a : scalars) err |= clSetKernelArg(map.kernel, index++, a.size, a.value);
        if (err != CL_SUCCESS) {
            const std::string message = std::string("setting argument for ") + map.name + " failed";
            ov::OVLog("%s", message.c_str());
            return clError(err, message);
        }
        // Local sizes that are all zero mean that the caller has no preference, and null then lets
        // OpenCL choose. One nonzero size is enough to pass the array on as it is.
        bool noLocal = true;
        for (size_t i = 0; range && i < range->work_dim && i < 3; ++i)
            noLocal = noLocal && range->local_work_size[i] == 0;
        // A null range becomes an error code here and leaves through the same failure path as a
        // refused enqueue. In both cases there is no event to release.
        err = range ? clEnqueueNDRangeKernel(device->queue, map.kernel, static_cast<cl_uint>(range->work_dim),
                                             range->global_work_offset, range->global_work_size,
                                             noLocal ? nullptr : range->local_work_size, 0, nullptr, &done)
                    : CL_INVALID_VALUE;
        if (err != CL_SUCCESS) {
            const std::string message = std::string("Executing ") + map.name + " failed";
            ov::OVLog("%s", message.c_str());
            return clError(err, message);
        }
    }
    // Waiting also flushes the queue, so no separate flush is needed to start the kernel.
    cl_int err = clWaitForEvents(1, &done);
    // Stays at complete if the wait fails and the status is not queried, so the test below then
    // rests on err alone.
    cl_int status = CL_COMPLETE;
    if (err == CL_SUCCESS)
        err = clGetEventInfo(done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr);
    clReleaseEvent(done);
    // A command can be enqueued without error and still end abnormally, which shows as a negative
    // status.
    if (err != CL_SUCCESS || status < 0) {
        const std::string message = std::string("Executing ") + map.name + " failed";
        ov::OVLog("%s", message.c_str());
        return clError(err != CL_SUCCESS ? err : status, message);
    }
    return std::nullopt;
}

// The OpenCL objects of one host-routine call, released whichever way the call ends.
struct HostObjects {
    // Handles start as null so that the destructor can tell which were created. The struct must
    // not be copied, since both copies would release the same objects.
    cl_context context = nullptr;
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_command_queue commands = nullptr;
    cl_mem input = nullptr;
    cl_mem output = nullptr;

    ~HostObjects() {
        if (input) clReleaseMemObject(input);
        if (output) clReleaseMemObject(output);
        if (program) clReleaseProgram(program);
        if (kernel) clReleaseKernel(kernel);
        if (commands) clReleaseCommandQueue(commands);
        if (context) clReleaseContext(context);
    }
};

// Logs message and returns it as the error.
ov::OVError hostFailure(cl_int code, const char* message) {
    ov::OVLog("%s", message);
    return clError(code, message);
}

}  // namespace

namespace ov {

OVResult<OVCLDevice> OVCLSharedDevice() {
    // Initialised once, on the first call, with other threads waiting. A failure is stored too, so
    // later calls return the same error without searching again.
    static const OVResult<OVCLDevice> shared = []() -> OVResult<OVCLDevice> {
        OVCLDevice d;
        cl_int err = pickDevice(&d.device);
        if (err != CL_SUCCESS) return clError(err, "No OpenCL device is available");
        d.context = clCreateContext(nullptr, 1, &d.device, nullptr, nullptr, &err);
        if (err != CL_SUCCESS) return clError(err, "The OpenCL context cannot be created");
        d.queue = clCreateCommandQueue(d.context, d.device, 0, &err);
        if (err != CL_SUCCESS) {
            // Released by hand because d is dropped on this path and nothing else holds the
            // context.
            clReleaseContext(d.context);
            return clError(err, "The OpenCL command queue cannot be created");
        }
        return d;
    }();
    // Callers get a copy holding the same handles. Nothing is retained for them, so they must not
    // release the context or the queue.
    return shared;
}

std::string OVCLResourcePath(const char* resource) {
    const char* env = std::getenv("CRESTEL_RESOURCES_DIR");
    // An empty variable counts as unset. The fallback joins adjacent string literals, so the macro
    // has to expand to one.
    std::string dir = (env && *env) ? env : CRESTEL_SOURCE_DIR "/resources";
    return dir + "/" + resource;
}

}  // namespace ov

std::optional<ov::OVError> bilateral_filter_kernel(const OVCLNDRange* range, cl_mem input, cl_mem output, cl_int width,
                                                   cl_int height) {
    // Width and height become kernel arguments 2 and 3, after the two buffers.
    return runKernel(bilateralFilterMap(), range, input, output, {{sizeof(cl_int), &width}, {sizeof(cl_int), &height}});
}

std::optional<ov::OVError> smart_contrast_kernel(const OVCLNDRange* range, cl_mem input, cl_mem output, cl_int width,
                                                 cl_int height, cl_float h, cl_float offH, cl_float m, cl_float offM,
                                                 cl_float s, cl_float offS) {
    // The scalars become kernel arguments 2 to 9 in the order listed, so reordering them here
    // would feed the kernel wrong values without an error where the sizes agree.
    return runKernel(smartContrastMap(), range, input, output,
                     {{sizeof(cl_int), &width},
                      {sizeof(cl_int), &height},
                      {sizeof(cl_float), &h},
                      {sizeof(cl_float), &offH},
                      {sizeof(cl_float), &m},
                      {sizeof(cl_float), &offM},
                      {sizeof(cl_float), &s},
                      {sizeof(cl_float), &offS}});
}

std::optional<ov::OVError> bilateral_filter_gray_cl(const float* inputPlane, float* outputPlane, int width, int height,
                                                    const char* sourcePath) {
    if (!inputPlane || !outputPlane || !sourcePath || width <= 0 || height <= 0)
        return clError(CL_INVALID_VALUE, "Invalid arguments for the OpenCL bilateral filter");
    // Each side is widened before multiplying, so that the product is not formed in int.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Declared before anything is created, so each early return below releases what exists by
    // then. This routine shares no objects with the kernel maps and builds its program anew on
    // every call.
    HostObjects o;
    cl_int err = CL_SUCCESS;

    cl_device_id device = nullptr;
    err = pickDevice(&device);
    if (err != CL_SUCCESS) return hostFailure(err, "Error: Failed to create a device group!");

    o.context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (!o.context) return hostFailure(err, "Error: Failed to create a compute context!");

    cl_bool images = CL_FALSE;
    // Used for the trace only; the filter works on plain buffers and runs whatever the answer is.
    clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof(images), &images, nullptr);
    ov::OVLogTrace("OpenCL images support: %u", static_cast<unsigned>(images));

    std::string source;
    if (!readFile(sourcePath, &source)) {
        ov::OVLog("Failed to open OpenCL source file: '%s'", sourcePath);
        return clError(CL_INVALID_VALUE, std::string("Failed to open OpenCL source file: '") + sourcePath + "'");
    }

    const char* text = source.c_str();
    const size_t length = source.size();
    o.program = clCreateProgramWithSource(o.context, 1, &text, &length, &err);
    if (!o.program) return hostFailure(err, "Error: Failed to create compute program!");

    // Zero devices and a null list build for every device of the program, here the single one in
    // the context.
    err = clBuildProgram(o.program, 0, nullptr, nullptr, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        ov::OVLog("Error: Failed to build program executable!\n%s", buildLog(o.program, device, 2048).c_str());
        return clError(err, "Error: Failed to build program executable!");
    }

    o.kernel = clCreateKernel(o.program, "bilateral_filter", &err);
    if (!o.kernel || err != CL_SUCCESS) return hostFailure(err, "Error: Failed to create compute kernel!");

    o.commands = clCreateCommandQueue(o.context, device, 0, &err);
    if (!o.commands) return hostFailure(err, "Error: Failed to create a command commands!");

    o.input = clCreateBuffer(o.context, CL_MEM_READ_ONLY, sizeof(float) * count, nullptr, &err);
    o.output = clCreateBuffer(o.context, CL_MEM_WRITE_ONLY, sizeof(float) * count, nullptr, &err);
    if (!o.input || !o.output) return hostFailure(err, "Error: Failed to allocate device memory!");

    // The blocking write returns once inputPlane has been read, so the caller's buffer is not
    // needed by the queue afterwards.
    err = clEnqueueWriteBuffer(o.commands, o.input, CL_TRUE, 0, sizeof(float) * count, inputPlane, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) return hostFailure(err, "Error: Failed to write to source array!");

    err = clSetKernelArg(o.kernel, 0, sizeof(cl_mem), &o.input);
    err |= clSetKernelArg(o.kernel, 1, sizeof(cl_mem), &o.output);
    err |= clSetKernelArg(o.kernel, 2, sizeof(int), &width);
    err |= clSetKernelArg(o.kernel, 3, sizeof(int), &height);
    if (err != CL_SUCCESS) {
        ov::OVLog("Error: Failed to set kernel arguments! %d", err);
        return clError(err, "Error: Failed to set kernel arguments!");
    }

    // The largest work-group size for this kernel on this device. It is used to round the global
    // size and as a divisor, hence the test for 0.
    size_t local = 0;
    err = clGetKernelWorkGroupInfo(o.kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof(local), &local, nullptr);
    if (err != CL_SUCCESS || local == 0) {
        ov::OVLog("Error: Failed to retrieve kernel work group info! %d", err);
        return clError(err != CL_SUCCESS ? err : CL_INVALID_WORK_GROUP_SIZE,
                       "Error: Failed to retrieve kernel work group info!");
    }

    // Rounds up to a multiple of local: 1000 pixels with local 256 give 1024. The kernel therefore
    // runs for ids past the last pixel, here 1000 to 1023, and has to cope with them.
    const size_t global = (count + local - 1) / local * local;
    // One dimension over the pixel count, so the kernel gets a linear index. The local size is
    // left to OpenCL.
    err = clEnqueueNDRangeKernel(o.commands, o.kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) return hostFailure(err, "Error: Failed to execute kernel!");

    // Waits for the kernel before reading back. If the wait fails the read is skipped, and both
    // failures share the message below.
    err = clFinish(o.commands);
    if (err == CL_SUCCESS)
        err = clEnqueueReadBuffer(o.commands, o.output, CL_TRUE, 0, sizeof(float) * count, outputPlane, 0, nullptr,
                                  nullptr);
    if (err != CL_SUCCESS) {
        ov::OVLog("Error: Failed to read output array! %d", err);
        return clError(err, "Error: Failed to read output array!");
    }
    return std::nullopt;
}
