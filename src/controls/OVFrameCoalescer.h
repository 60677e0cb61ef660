// Work asked for many times a frame (a mask thumbnail during a brush stroke) done at most once a frame: the first
// request after a quiet frame runs on the next turn of the event loop, later ones are folded into one run at the
// start of the next frame. No request is lost: a request always has a run after it.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace ov {

class OVFrameCoalescer : public QObject {
    Q_OBJECT
public:
    explicit OVFrameCoalescer(std::function<void()> work, int frameMilliseconds = 16, QObject* parent = nullptr);

    void request();
    bool isPending() const { return timer_.isActive(); }
    // Runs the pending work now (nothing when none is pending).
    void flush();
    int runCount() const { return runs_; }

private:
    void run();

    std::function<void()> work_;
    int frame_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastRun_ = -1;
    int runs_ = 0;
};

}  // namespace ov
