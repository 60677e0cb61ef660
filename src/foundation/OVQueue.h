// Queues: serial dispatch queues (the process-wide image-processing queue among them), the main queue with an
// installable executor, delayed calls that can be cancelled, and parallelApply on TBB.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ov {

using OVBlock = std::function<void()>;

// A serial queue backed by one worker thread. Tasks run in submission order, one at a time.
class OVDispatchQueue {
public:
    explicit OVDispatchQueue(std::string label);
    ~OVDispatchQueue();  // finishes the queued tasks, then joins the worker
    OVDispatchQueue(const OVDispatchQueue&) = delete;
    OVDispatchQueue& operator=(const OVDispatchQueue&) = delete;

    const std::string& label() const;
    void async(OVBlock block);
    // Submits and waits. Calling it from this queue's own thread would deadlock: that is a programming error
    // and fails a parameter assertion.
    void sync(const OVBlock& block);
    // True when the calling thread is this queue's worker.
    bool isCurrent() const;
    // Waits until every task submitted so far has run.
    void drain();
    // Ends the queue for good: the task running finishes, the tasks still queued are dropped unrun (a sync caller
    // waiting on one returns), later submissions are dropped. Not from the queue's own thread.
    void stopDroppingQueued();

private:
    friend class OVQueueHelperScope;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Lets a helper thread count as the queue's own worker while the scope lives. Made only on behalf of a task that
// runs on that queue and waits for the helper (for example the second branch of a parallel_invoke): the queue is
// blocked in that task meanwhile, so nothing else of it can run, and the helper may call
// runSynchronouslyOnImageProcessingQueue (which then runs inline) where a submission would wait for ever.
class OVQueueHelperScope {
public:
    explicit OVQueueHelperScope(const OVDispatchQueue& queue);
    ~OVQueueHelperScope();
    OVQueueHelperScope(const OVQueueHelperScope&) = delete;
    OVQueueHelperScope& operator=(const OVQueueHelperScope&) = delete;

private:
    const void* previous_;
};

// The one image-processing queue of the process (label "lcq"), made on first use.
OVDispatchQueue& imageProcessingQueue();
// Runs the block on the image-processing queue and returns when it has finished; runs it at once when the
// caller already is on that queue.
void runSynchronouslyOnImageProcessingQueue(const OVBlock& block);
bool isOnImageProcessingQueue();

// The main queue. The program installs an executor (the Qt event loop hands blocks to its thread); without
// one, blocks wait in a list that `OVMainQueue::runUntilIdle` drains on the calling thread (tests, tools).
class OVMainQueue {
public:
    using Executor = std::function<void(OVBlock)>;
    static void setExecutor(Executor executor);  // empty executor restores the hand-drained list
    static void async(OVBlock block);
    // Runs queued blocks (and blocks they queue) until none is left; returns how many ran.
    static size_t runUntilIdle();
    // Runs queued blocks until pred() is true or the timeout passes; returns pred().
    static bool runUntil(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // The thread that counts as the main thread (the first to touch the main queue, or set explicitly).
    static bool isMainThread();
    static void setMainThreadToCurrent();
};

// A delayed call that can be cancelled before it runs. The block runs on the main queue.
class OVDelayedCall {
public:
    void cancel();
    bool isCancelled() const;
    struct State;
    explicit OVDelayedCall(std::shared_ptr<State> s) : state_(std::move(s)) {}

private:
    std::shared_ptr<State> state_;
};
std::shared_ptr<OVDelayedCall> dispatchAfterOnMain(std::chrono::milliseconds delay, OVBlock block);

// Runs fn(i) for i in [0, count) on TBB's worker threads and waits for all of them.
void parallelApply(size_t count, const std::function<void(size_t)>& fn);

// Runs a block on a background (global concurrent) thread.
void globalQueueAsync(OVBlock block);

}  // namespace ov
