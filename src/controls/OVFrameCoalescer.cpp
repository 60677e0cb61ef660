// At most one run a frame.
#include "controls/OVFrameCoalescer.h"

#include <algorithm>

namespace ov {

// Folds repeated requests into one run per frame with a single-shot timer: request() arms it for
// the rest of the frame, and run() notes the time and does the work.
OVFrameCoalescer::OVFrameCoalescer(std::function<void()> work, int frameMilliseconds, QObject* parent)
    : QObject(parent), work_(std::move(work)), frame_(std::max(1, frameMilliseconds)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &OVFrameCoalescer::run);
    clock_.start();
}

void OVFrameCoalescer::request() {
    if (timer_.isActive()) return;
    const qint64 now = clock_.elapsed();
    // With 16 ms frames and a run at 100, a request at 105 waits 11 ms and one at 130 waits 0.
    const qint64 wait = lastRun_ < 0 ? 0 : std::max<qint64>(0, lastRun_ + frame_ - now);
    timer_.start(int(wait));
}

void OVFrameCoalescer::flush() {
    if (!timer_.isActive()) return;
    timer_.stop();
    run();
}

void OVFrameCoalescer::run() {
    lastRun_ = clock_.elapsed();
    ++runs_;
    if (work_) work_();
}

}  // namespace ov
