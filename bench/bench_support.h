// Small helpers the benchmarks share: wall and processor time, silencing the timing lines effects print, and
// finding a layer's slider by its identifier.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/OVLayer.h"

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

}  // namespace benchsupport
