// Tests of the OpenCL kernels and the gray bilateral host routine against plain CPU references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "filters/blur_test_images.h"
#include "filters/opencl.h"
#include "filters/procontrast.h"
#include "foundation/OVLog.h"

namespace {

// The CPU form of the kernel: 5 x 5 window, spatial sigma 2, range sigma 0.1, taps outside left out.
std::vector<float> referenceBilateral(const std::vector<float>& in, int w, int h) {
    std::vector<float> out(in.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double c = in[y * w + x];
            double sum = 0, wsum = 0;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // Taps beyond the border are dropped and not clamped, so near an edge fewer
                    // weights enter both sums and the mean stays normalised.
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    const double v = in[yy * w + xx];
                    // The divisors are twice the squared sigmas: 2 * 2 * 2 = 8 and 2 * 0.1 * 0.1 =
                    // 0.02. A tap one pixel to the side and 0.1 brighter weighs exp(-1/8 -
                    // 0.01/0.02) = exp(-0.625), about 0.535.
                    const double wt = std::exp(-(dx * dx + dy * dy) / 8.0 - (v - c) * (v - c) / 0.02);
                    sum += wt * v;
                    wsum += wt;
                }
            }
            // The centre tap is inside the plane and weighs exp(0) = 1, so for finite input wsum
            // is at least 1 and the division is defined even for a 1 x 1 plane.
            out[y * w + x] = static_cast<float>(sum / wsum);
        }
    }
    return out;
}

std::vector<float> randomPlane(size_t n, unsigned seed) {
    return blurtest::makeImage(blurtest::Pattern::Random, n, 1, 1, seed);
}

// The suite hook sets the cache folder once, before SetUp makes this suite's first OpenCL call;
// SetUp then runs ahead of each test and skips it when there is no platform or device. Test bodies
// rely on that when they dereference the shared device without a check.
class OpenCLTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The CPU runtime compiles kernels into a cache folder; give it a writable one of its own when none is
        // set, and remove it afterwards.
        const char* cache = std::getenv("POCL_CACHE_DIR");
        // An empty variable counts as unset. A folder chosen by the user is not recorded in
        // ownCacheDir(), so teardown leaves it in place.
        if (!cache || !*cache) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/crestel-ocl-XXXXXX";
            // mkdtemp replaces the six X characters inside the string's own buffer, so pattern
            // holds the real folder name afterwards. On failure nothing is recorded and the
            // environment stays as it was.
            if (mkdtemp(pattern.data())) {
                ownCacheDir() = pattern;
                setenv("POCL_CACHE_DIR", pattern.c_str(), 1);
            }
        }
    }

    static void TearDownTestSuite() {
        // An empty name means this suite created no folder, so there is nothing to delete.
        if (ownCacheDir().empty()) return;
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument and does not throw
        // out of teardown.
        std::filesystem::remove_all(ownCacheDir(), ignored);
    }

    // Setup and teardown are static, so they share the name through this function-local string;
    // the reference lets setup assign to it.
    static std::string& ownCacheDir() {
        static std::string dir;
        return dir;
    }

    void SetUp() override {
        cl_uint platforms = 0;
        // Zero entries and a null list ask just for the platform count. Either an error or a count
        // of zero means there is nothing to run on.
        if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0)
            GTEST_SKIP() << "No OpenCL platform is installed; the OpenCL tests need one (Debian: pocl-opencl-icd).";
        auto device = ov::OVCLSharedDevice();
        if (!device.ok()) GTEST_SKIP() << "No OpenCL device: " << device.error().localizedDescription;
    }

    static std::string kernelPath() { return ov::OVCLResourcePath("OpenCL/bilateral_filter_cl.cl"); }

    static std::string writeTemp(const std::string& name, const std::string& text) {
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps test processes running at the same time from overwriting each
        // other's file. The caller deletes it.
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + std::to_string(getpid()) + ".cl";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(OpenCLTest, HostRoutineMatchesCpuReference) {
    struct Case {
        const char* name;
        int w, h;
    };
    // The single pixel, row and column are thinner than the 5-wide window, so most of their taps
    // fall outside the plane.
    const Case cases[] = {{"random odd size", 37, 23}, {"single pixel", 1, 1}, {"one row", 64, 1},
                          {"one column", 1, 29},       {"impulse", 9, 9},      {"constant", 11, 6}};
    for (const Case& c : cases) {
        const size_t n = static_cast<size_t>(c.w) * c.h;
        std::vector<float> in = randomPlane(n, c.w * 31 + c.h);
        if (std::string(c.name) == "impulse") {
            in.assign(n, 0.2f);
            // n / 2 is 40 in the 9 x 9 plane, row 4, column 4, the centre. The step of 0.05 is
            // half the range sigma, so the spike still mixes with its neighbours: the range factor
            // is exp(-0.0025 / 0.02), about 0.88.
            in[n / 2] = 0.25f;
        } else if (std::string(c.name) == "constant") {
            in.assign(n, 0.7f);
        }
        std::vector<float> out(n, -1.0f);
        testing::internal::CaptureStdout();
        auto err = bilateral_filter_gray_cl(in.data(), out.data(), c.w, c.h, kernelPath().c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_FALSE(err) << c.name << ": " << err->localizedDescription;
        EXPECT_EQ(printed, "");
        const std::vector<float> ref = referenceBilateral(in, c.w, c.h);
        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], ref[i], 2e-6f) << c.name << " at " << i;
    }
}

TEST_F(OpenCLTest, HostRoutineFailuresReturnErrorsAndLeaveOutputAlone) {
    // This source is valid but defines another kernel name, so the build passes and the lookup by
    // name fails. The next one has the expected name but does not parse, so it fails earlier, in
    // the build.
    const std::string noKernel =
        writeTemp("crestel-nokernel", "__kernel void other(__global float* a) { a[0] = 1; }\n");
    const std::string broken = writeTemp("crestel-broken", "__kernel void bilateral_filter( this is not C\n");
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {"/nonexistent/bilateral.cl", "Failed to open OpenCL source file: '/nonexistent/bilateral.cl'\n"},
        {broken, "Error: Failed to build program executable!\n"},
        {noKernel, "Error: Failed to create compute kernel!\n"},
    };
    for (const Case& c : cases) {
        std::vector<float> in(6, 0.5f), out(6, -3.0f);
        testing::internal::CaptureStderr();
        auto err = bilateral_filter_gray_cl(in.data(), out.data(), 3, 2, c.path.c_str());
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(err.has_value()) << c.path;
        // A substring search is used because the log may carry other text around the message, such
        // as a prefix or build output.
        EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
        for (float v : out) EXPECT_EQ(v, -3.0f);
    }
    std::remove(noKernel.c_str());
    std::remove(broken.c_str());

    std::vector<float> in(4, 0.5f), out(4, -3.0f);
    // A zero width and a null input must also come back as errors, even with the real kernel file.
    EXPECT_TRUE(bilateral_filter_gray_cl(in.data(), out.data(), 0, 4, kernelPath().c_str()).has_value());
    EXPECT_TRUE(bilateral_filter_gray_cl(nullptr, out.data(), 2, 2, kernelPath().c_str()).has_value());
    EXPECT_EQ(out[0], -3.0f);
}

// Buffers of the shared context, released at the end of a test.
struct DeviceBuffer {
    cl_mem mem = nullptr;
    DeviceBuffer(const ov::OVCLDevice& d, size_t bytes, const void* init) {
        cl_int err = CL_SUCCESS;
        // OpenCL accepts CL_MEM_COPY_HOST_PTR only with a non-null host pointer, so the flag
        // depends on init. The data is copied during creation, so init need not outlive the call;
        // without it the contents start undefined.
        mem = clCreateBuffer(d.context, CL_MEM_READ_WRITE | (init ? CL_MEM_COPY_HOST_PTR : 0), bytes,
                             const_cast<void*>(init), &err);
    }
    ~DeviceBuffer() {
        if (mem) clReleaseMemObject(mem);
    }
};

std::vector<float> readBack(const ov::OVCLDevice& d, cl_mem mem, size_t floats) {
    std::vector<float> v(floats);
    // CL_TRUE makes the read blocking, so v is filled before it is returned. EXPECT is used
    // because ASSERT needs a function returning void.
    EXPECT_EQ(clEnqueueReadBuffer(d.queue, mem, CL_TRUE, 0, floats * sizeof(float), v.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return v;
}

OVCLNDRange range1D(size_t items) {
    OVCLNDRange r;
    r.work_dim = 1;
    r.global_work_size[0] = items;
    return r;
}

TEST_F(OpenCLTest, BilateralKernelMatchesCpuReference) {
    const ov::OVCLDevice d = *ov::OVCLSharedDevice();
    const int w = 21, h = 13;
    const std::vector<float> in = randomPlane(w * h, 5);
    DeviceBuffer input(d, in.size() * sizeof(float), in.data());
    DeviceBuffer output(d, in.size() * sizeof(float), nullptr);
    const OVCLNDRange range = range1D(w * h + 11);  // extra items past the last pixel do nothing
    auto err = bilateral_filter_kernel(&range, input.mem, output.mem, w, h);
    ASSERT_FALSE(err) << err->localizedDescription;
    const std::vector<float> out = readBack(d, output.mem, in.size());
    const std::vector<float> ref = referenceBilateral(in, w, h);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], ref[i], 2e-6f) << i;
}

TEST_F(OpenCLTest, SmartContrastKernelMatchesCpuProContrast) {
    const ov::OVCLDevice d = *ov::OVCLSharedDevice();
    const int w = 17, h = 9;
    const std::vector<float> in = randomPlane(static_cast<size_t>(w) * h * 4, 9);
    struct Case {
        float hA, offH, m, offM, s, offS;
    };
    // By the formulas of proContrast's plain reference, the second case has 2 * offH = 2, above 1,
    // and 2 * offS - 1 = -1, below 0. The third gives 0.4 and 0.8, which take the opposite
    // branches.
    const Case cases[] = {{0, 0.5f, 0, 0.5f, 0, 0.5f},
                          {0.8f, 1.0f, 0.3f, 0.4f, 0.6f, 0.0f},
                          {1, 0.2f, 1, 0.7f, 1, 0.9f}};
    for (const Case& c : cases) {
        // The same -5 fills the device output and the CPU reference, so a write to lane A, the
        // first of each four floats, shows up in the comparison below.
        const std::vector<float> sentinel(in.size(), -5.0f);
        DeviceBuffer input(d, in.size() * sizeof(float), in.data());
        DeviceBuffer output(d, in.size() * sizeof(float), sentinel.data());
        // One work item per pixel, not per float: 17 * 9 = 153 items for 612 floats.
        const OVCLNDRange range = range1D(w * h);
        auto err = smart_contrast_kernel(&range, input.mem, output.mem, w, h, c.hA, c.offH, c.m, c.offM, c.s, c.offS);
        ASSERT_FALSE(err) << err->localizedDescription;
        const std::vector<float> out = readBack(d, output.mem, in.size());
        std::vector<float> ref(in.size(), -5.0f);
        proContrast(in.data(), ref.data(), w, h, c.hA, c.offH, c.m, c.offM, c.s, c.offS);
        for (size_t i = 0; i < out.size(); ++i) {
            if (i % 4 == 0) {
                ASSERT_EQ(out[i], -5.0f) << "lane A written at " << i;
            } else {
                ASSERT_NEAR(out[i], ref[i], 1e-5f) << i;
            }
        }
    }
}

TEST_F(OpenCLTest, KernelLaunchFailureIsReturnedNotFatal) {
    const ov::OVCLDevice d = *ov::OVCLSharedDevice();
    std::vector<float> in(4, 0.5f);
    DeviceBuffer input(d, in.size() * sizeof(float), in.data());
    DeviceBuffer output(d, in.size() * sizeof(float), nullptr);
    OVCLNDRange bad = range1D(4);
    bad.work_dim = 0;  // no dimensions: the runtime refuses the launch
    // The setter hands back the previous state, which is restored before the assertions; a failing
    // ASSERT leaves the test at once and would otherwise keep logging quiet for later tests.
    const bool quiet = ov::OVLogSetQuiet(true);
    auto err = bilateral_filter_kernel(&bad, input.mem, output.mem, 2, 2);
    auto err2 = smart_contrast_kernel(nullptr, input.mem, output.mem, 1, 1, 0, 0, 0, 0, 0, 0);
    ov::OVLogSetQuiet(quiet);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->localizedDescription, "Executing bilateral_filter failed");
    ASSERT_TRUE(err2.has_value());
    EXPECT_EQ(err2->localizedDescription, "Executing smart_contrast failed");
}

}  // namespace
