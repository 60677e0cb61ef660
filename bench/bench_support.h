// Small helpers the benchmarks share: wall and processor time, silencing the timing lines effects print,
// finding a layer's slider by its identifier, and the 24 MP photograph made from the sample.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "foundation/OVAllocatorPolicy.h"
#include "vimage/geometry.h"

namespace benchsupport {

// Wall time of one call, in seconds.
inline double seconds(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of the whole process (all threads), in seconds.
inline double processSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Sends the standard output to /dev/null while it lives: some effects print timing lines on every render.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// The layer's parameter with the given identifier, or none.
inline ov::OVParameterPtr findParameter(const ov::OVLayerPtr& layer, const std::string& identifier) {
    for (const ov::OVGroupPtr& group : layer->groups())
        for (const ov::OVEffectPtr& effect : group->effects())
            for (const ov::OVParameterPtr& p : effect->parameters())
                if (!p->identifier().empty() && p->identifier() == identifier) return p;
    return nullptr;
}

// The sample enlarged to width x height by the image library's warp.
inline ov::OVImageRef enlarged(const ov::OVImageRef& s, size_t W, size_t H) {
    auto img = std::make_shared<ov::OVImage>();
    img->setGeometry(W, H, W * 16);
    img->adoptData(ov::OVAlignedAlloc<float>(W * H * 4));
    const ov::vimage::Buffer src{s->data(), size_t(s->imageHeight()), size_t(s->imageWidth()),
                                 size_t(s->bytesPerRow())};
    const ov::vimage::Buffer dst{img->data(), H, W, W * 16};
    const ov::vimage::AffineTransform t{float(double(W) / double(s->imageWidth())),  0, 0,
                                        float(double(H) / double(s->imageHeight())), 0, 0};
    ov::vimage::AffineWarp_ARGBFFFF(&src, &dst, nullptr, &t, nullptr, ov::vimage::kEdgeExtend);
    img->setCamData(s->camData());
    img->setExifData(s->exifData());
    img->setColorSpace(s->colorSpace());
    img->setOriginalBitsPerComponent(s->originalBitsPerComponent());
    return img;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The render tool beside this benchmark's build (build/tools or build/bin), or an empty path.
inline std::filesystem::path renderTool() {
    namespace fs = std::filesystem;
    const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    for (const fs::path& p :
         {self / "crestel_render", self.parent_path() / "crestel_render",
          self.parent_path() / "tools" / "crestel_render", self.parent_path() / "bin" / "crestel_render"})
        if (fs::exists(p)) return p;
    return {};
}

// Makes the 24 MP (6000 x 4000) JPEG from the sample photograph with the render tool; false when it cannot.
inline bool make24MPSample(const std::filesystem::path& photo) {
    const std::filesystem::path tool = renderTool();
    const std::string make = tool.string() + " --make-scaled 6000x4000 " + CRESTEL_SAMPLES_DIR + "/kite-em1.jpg " +
                             photo.string() + " > /dev/null";
    return !tool.empty() && std::system(make.c_str()) == 0 && std::filesystem::exists(photo);
}

}  // namespace benchsupport
