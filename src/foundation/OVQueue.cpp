// Serial queues, the main queue, delayed calls, parallelApply and the global background pool.
#include "foundation/OVQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "foundation/OVLog.h"

namespace ov {

// ---------------------------------------------------------------------------------------------------------------
// Serial queue

struct OVDispatchQueue::Impl {
    std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<OVBlock> tasks;
    bool stopping = false;
    bool stopped = false;  // the worker has gone: late submissions are dropped
    bool dropping = false;  // stopped for good: nothing more runs after the task running
    std::thread worker;

    void run();
    // Ends the worker after the task it is running; with dropQueued, the tasks still queued are let go unrun.
    void stop(bool dropQueued);
};

namespace {
// The queue whose worker is the calling thread, if any.
thread_local const void* tCurrentQueue = nullptr;
}  // namespace

void OVDispatchQueue::Impl::run() {
    tCurrentQueue = this;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        cv.wait(lock, [&] { return stopping || !tasks.empty(); });
        if (tasks.empty() || dropping) break;  // stopping and nothing left, or stopped for good
        OVBlock block = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        block();
        block = nullptr;  // release captures outside the lock
        lock.lock();
    }
    stopped = true;
    tCurrentQueue = nullptr;
}

OVDispatchQueue::OVDispatchQueue(std::string label) : impl_(std::make_unique<Impl>()) {
    impl_->label = std::move(label);
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

void OVDispatchQueue::Impl::stop(bool dropQueued) {
    std::deque<OVBlock> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        if (dropQueued) {
            dropping = true;
            dropped.swap(tasks);
        }
    }
    cv.notify_all();
    dropped.clear();  // releases their captures (and the callers of sync waiting on them) outside the lock
    if (worker.joinable()) worker.join();
}

OVDispatchQueue::~OVDispatchQueue() {
    OVParameterAssert(!isCurrent());
    impl_->stop(false);
}

const std::string& OVDispatchQueue::label() const { return impl_->label; }

void OVDispatchQueue::async(OVBlock block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->stopped || impl_->dropping) {
            OVLog("Queue %s has stopped; a block was dropped", impl_->label.c_str());
            return;
        }
        impl_->tasks.push_back(std::move(block));
    }
    impl_->cv.notify_one();
}

void OVDispatchQueue::sync(const OVBlock& block) {
    OVParameterAssert(!isCurrent());
    if (isCurrent()) return;  // with assertions off: refuse rather than deadlock
    // The caller is released when the task has run, or when it is let go unrun (a queue stopped at process exit):
    // the signal fires as the task is destroyed either way.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    } waiter;
    struct Signal {
        Waiter& waiter;
        explicit Signal(Waiter& w) : waiter(w) {}
        Signal(const Signal&) = delete;
        Signal& operator=(const Signal&) = delete;
        ~Signal() {
            std::lock_guard<std::mutex> l(waiter.mutex);
            waiter.done = true;
            waiter.cv.notify_one();
        }
    };
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->stopped || impl_->dropping) {
            OVLog("Queue %s has stopped; a block was dropped", impl_->label.c_str());
            return;
        }
        impl_->tasks.push_back([&block, signal = std::make_shared<Signal>(waiter)] {
            try {
                if (block) block();
            } catch (...) {
                signal->waiter.error = std::current_exception();
            }
        });
    }
    impl_->cv.notify_one();
    std::unique_lock<std::mutex> lock(waiter.mutex);
    waiter.cv.wait(lock, [&] { return waiter.done; });
    if (waiter.error) std::rethrow_exception(waiter.error);
}

bool OVDispatchQueue::isCurrent() const { return tCurrentQueue == impl_.get(); }

OVQueueHelperScope::OVQueueHelperScope(const OVDispatchQueue& queue) : previous_(tCurrentQueue) {
    tCurrentQueue = queue.impl_.get();
}

OVQueueHelperScope::~OVQueueHelperScope() { tCurrentQueue = previous_; }

void OVDispatchQueue::drain() {
    sync([] {});
}

namespace {

std::atomic<OVDispatchQueue*> gImageProcessingQueue{nullptr};

// Stops the image-processing queue when the thread that runs main ends, which is before any object of static
// storage is destroyed (a thread's thread-local objects are destroyed before the statics when it calls exit or
// returns from main). A render still running then finishes with every cache, table and thread arena it uses
// still alive, and the renders still queued are dropped: nobody is left to receive them, and run later they
// would meet the statics made after the queue already destroyed.
struct ImageQueueStopAtExit {
    bool armed = false;
    ~ImageQueueStopAtExit() {
        OVDispatchQueue* queue = gImageProcessingQueue.load();
        if (armed && queue) queue->stopDroppingQueued();
    }
};
thread_local ImageQueueStopAtExit tImageQueueStopAtExit;

// Set up while the program's statics are made, on its first thread (the one that runs main). A library loaded
// later on another thread sets nothing up: that thread's end is not the end of the process.
struct ImageQueueStopAtExitArming {
    ImageQueueStopAtExitArming() {
        if (pid_t(syscall(SYS_gettid)) == getpid()) tImageQueueStopAtExit.armed = true;
    }
} gImageQueueStopAtExitArming;

}  // namespace

void OVDispatchQueue::stopDroppingQueued() {
    OVParameterAssert(!isCurrent());
    if (!isCurrent()) impl_->stop(true);
}

// The process-wide queue lives in a function-local static; the thread that runs main stops it when it ends
// (above), and its destructor joins the worker if that did not.
OVDispatchQueue& imageProcessingQueue() {
    static OVDispatchQueue queue("lcq");
    static const bool registered = (gImageProcessingQueue.store(&queue), true);
    (void)registered;
    return queue;
}

void runSynchronouslyOnImageProcessingQueue(const OVBlock& block) {
    OVDispatchQueue& queue = imageProcessingQueue();
    if (queue.isCurrent()) {
        if (block) block();
    } else {
        queue.sync(block);
    }
}

bool isOnImageProcessingQueue() { return imageProcessingQueue().isCurrent(); }

// ---------------------------------------------------------------------------------------------------------------
// Main queue

namespace {

struct MainQueueState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<OVBlock> blocks;
    OVMainQueue::Executor executor;
    std::thread::id mainThread;
};

// Never destroyed: blocks may be posted from any thread up to the very end of the process.
MainQueueState& mainState() {
    static MainQueueState* state = new MainQueueState();
    return *state;
}

// Static initialisation runs on the thread that starts the program: that is the main thread until the program
// says otherwise.
struct MainThreadRecorder {
    MainThreadRecorder() {
        auto& s = mainState();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.mainThread = std::this_thread::get_id();
    }
} gMainThreadRecorder;

std::optional<OVBlock> popMainBlock() {
    auto& s = mainState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.blocks.empty()) return std::nullopt;
    OVBlock block = std::move(s.blocks.front());
    s.blocks.pop_front();
    return block;
}

}  // namespace

void OVMainQueue::setExecutor(Executor executor) {
    auto& s = mainState();
    std::deque<OVBlock> pending;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.executor = std::move(executor);
        if (s.executor) pending.swap(s.blocks);
    }
    // Blocks that were waiting for a hand drain go to the new executor, in order.
    for (auto& block : pending) {
        Executor ex;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            ex = s.executor;
        }
        if (ex) ex(std::move(block));
    }
}

void OVMainQueue::async(OVBlock block) {
    if (!block) return;
    auto& s = mainState();
    Executor ex;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.executor) {
            s.blocks.push_back(std::move(block));
            s.cv.notify_all();
            return;
        }
        ex = s.executor;
    }
    ex(std::move(block));
}

size_t OVMainQueue::runUntilIdle() {
    size_t count = 0;
    while (auto block = popMainBlock()) {
        (*block)();
        ++count;
    }
    return count;
}

bool OVMainQueue::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto& s = mainState();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (auto block = popMainBlock()) {
            (*block)();
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return pred();
        // pred may depend on work done on other threads: wake up now and then even without new blocks.
        auto wake = std::min(deadline, now + std::chrono::milliseconds(5));
        std::unique_lock<std::mutex> lock(s.mutex);
        s.cv.wait_until(lock, wake, [&] { return !s.blocks.empty(); });
    }
}

bool OVMainQueue::isMainThread() {
    auto& s = mainState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.mainThread == std::this_thread::get_id();
}

void OVMainQueue::setMainThreadToCurrent() {
    auto& s = mainState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mainThread = std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------------------------------
// Delayed calls: one scheduler thread hands due blocks to the main queue. Cancellation is checked again when
// the block is about to run, so a call cancelled after its timer fired still does not run.

struct OVDelayedCall::State {
    std::atomic<bool> cancelled{false};
};

void OVDelayedCall::cancel() { state_->cancelled.store(true); }
bool OVDelayedCall::isCancelled() const { return state_->cancelled.load(); }

namespace {

class DelayScheduler {
public:
    ~DelayScheduler() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void schedule(std::chrono::steady_clock::time_point due, std::shared_ptr<OVDelayedCall::State> state,
                  OVBlock block) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        pending_.emplace(std::make_pair(due, seq_++), Entry{std::move(state), std::move(block)});
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        cv_.notify_all();
    }

private:
    struct Entry {
        std::shared_ptr<OVDelayedCall::State> state;
        OVBlock block;
    };

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (pending_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto due = pending_.begin()->first.first;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due);
                continue;
            }
            Entry entry = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            lock.unlock();
            if (!entry.state->cancelled.load()) {
                OVMainQueue::async([state = entry.state, block = std::move(entry.block)] {
                    if (!state->cancelled.load()) block();
                });
            }
            entry = Entry{};
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, Entry> pending_;
    uint64_t seq_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

DelayScheduler& delayScheduler() {
    static DelayScheduler scheduler;
    return scheduler;
}

}  // namespace

std::shared_ptr<OVDelayedCall> dispatchAfterOnMain(std::chrono::milliseconds delay, OVBlock block) {
    auto state = std::make_shared<OVDelayedCall::State>();
    auto call = std::make_shared<OVDelayedCall>(state);
    if (!block) {
        call->cancel();
        return call;
    }
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    delayScheduler().schedule(std::chrono::steady_clock::now() + delay, state, std::move(block));
    return call;
}

// ---------------------------------------------------------------------------------------------------------------
// parallelApply and the global background pool

void parallelApply(size_t count, const std::function<void(size_t)>& fn) {
    if (count == 0) return;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) fn(i);
    });
}

namespace {

// Background work may block (an export waits on the image-processing queue), so the pool grows when every
// thread is busy, up to a cap. At exit the destructor lets the queued blocks finish and joins the threads.
class GlobalPool {
public:
    ~GlobalPool() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        cv_.notify_all();
        for (auto& t : threads) t.join();
    }

    void submit(OVBlock block) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            OVLog("Background queue has stopped; a block was dropped");
            return;
        }
        blocks_.push_back(std::move(block));
        if (idle_ == 0 && threads_.size() < kMaxThreads) threads_.emplace_back([this] { run(); });
        else cv_.notify_one();
    }

private:
    static constexpr size_t kMaxThreads = 64;

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return stopping_ || !blocks_.empty(); });
            --idle_;
            if (blocks_.empty()) return;
            OVBlock block = std::move(blocks_.front());
            blocks_.pop_front();
            lock.unlock();
            block();
            block = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<OVBlock> blocks_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

GlobalPool& globalPool() {
    static GlobalPool pool;
    return pool;
}

}  // namespace

void globalQueueAsync(OVBlock block) {
    if (!block) return;
    globalPool().submit(std::move(block));
}

}  // namespace ov
