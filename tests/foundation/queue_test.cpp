// Serial queues, the image-processing queue, the hand-drained main queue, delayed calls and parallel loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/OVQueue.h"
#include "support/assertion_death.h"

using namespace ov;
using namespace std::chrono_literals;

// These tests pin down when queued blocks run, on which thread, and what each waiting call
// guarantees once it returns. Most of them post lambdas that write to locals by reference, then
// wait through a drain, a sync, a join or a predicate before reading the results. Serial-queue
// tests build their own queue, whereas the image-processing and main queues are shared across the
// whole program. Main-queue tests therefore use a fixture that resets that queue around each one.
// Short sleeps and atomic flags set up the interleavings under test.
TEST(OVDispatchQueueTest, RunsBlocksOneAtATimeInSubmissionOrder) {
    OVDispatchQueue queue("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            // fetch_add returns the previous value, so anything but 0 means another block is
            // between this line and the decrement.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.drain();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped.load());
}

TEST(OVDispatchQueueTest, SyncWaitsForEarlierBlocksAndKnowsItsThread) {
    OVDispatchQueue queue("test.sync");
    std::atomic<bool> slowDone{false};
    queue.async([&] {
        std::this_thread::sleep_for(20ms);
        slowDone = true;
    });
    // Plain bools are enough because sync returns only after its block has run; the sleeping block
    // ahead of it makes a sync that jumped the queue read false.
    bool current = false, sawSlow = false;
    queue.sync([&] {
        current = queue.isCurrent();
        sawSlow = slowDone.load();
    });
    EXPECT_TRUE(current);
    EXPECT_TRUE(sawSlow);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(OVDispatchQueueTest, DestructorFinishesQueuedBlocks) {
    // Declared outside the inner scope so the counter outlives the queue, whose destructor is
    // still running blocks that increment it.
    std::atomic<int> ran{0};
    {
        OVDispatchQueue queue("test.dtor");
        for (int i = 0; i < 50; ++i)
            queue.async([&] {
                std::this_thread::sleep_for(100us);
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 50);
}

// What the image-processing queue does when the program ends: the block running finishes, the queued ones are let
// go unrun (their captures released, a sync caller waiting on one returns), later submissions are dropped.
TEST(OVDispatchQueueTest, StopFinishesTheRunningBlockAndDropsTheQueuedOnes) {
    OVDispatchQueue queue("test.stop");
    std::atomic<bool> started{false}, release{false}, runningFinished{false};
    std::atomic<int> queuedRan{0};
    // Holds the worker inside one block until release is set, so everything submitted meanwhile
    // stays queued.
    queue.async([&] {
        started = true;
        while (!release) std::this_thread::yield();
        runningFinished = true;
    });
    while (!started) std::this_thread::yield();
    auto capture = std::make_shared<int>(0);
    // Each lambda copies the shared_ptr, giving six owners with the local one. A count back at 1
    // later proves the dropped blocks were destroyed, not just skipped.
    for (int i = 0; i < 5; ++i) queue.async([&, capture] { ++queuedRan; });
    std::thread waiter([&] { queue.sync([&] { ++queuedRan; }); });
    std::thread stopper([&] { queue.stopDroppingQueued(); });
    // Gives both threads time to enter their calls while the worker is still held.
    std::this_thread::sleep_for(20ms);
    // Must come before the joins: stopDroppingQueued waits for the running block, which spins
    // until this flag is set.
    release = true;
    stopper.join();
    waiter.join();  // returns although its block never ran
    EXPECT_TRUE(runningFinished.load());
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(capture.use_count(), 1);
    queue.async([&] { ++queuedRan; });
    queue.sync([&] { ++queuedRan; });
    EXPECT_EQ(queuedRan.load(), 0);
}

TEST(OVDispatchQueueTest, SyncRethrowsTheBlocksException) {
    OVDispatchQueue queue("test.throw");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    int after = 0;
    queue.sync([&] { after = 1; });  // the worker survives
    EXPECT_EQ(after, 1);
}

TEST(OVDispatchQueueDeathTest, SyncFromItsOwnThreadIsAProgrammingError) {
    OV_SKIP_WITHOUT_ASSERTIONS();
    // The threadsafe style re-executes the test binary for the child instead of relying on a bare
    // fork, which matters because the statement starts a worker thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OVDispatchQueue queue("test.self");
            queue.sync([&] { queue.sync([] {}); });
        },
        "Invalid parameter not satisfying: !isCurrent\\(\\)");
}

// Inline nesting is what puts 4 last: each inner call completes before the outer block continues.
// Queuing the inner blocks without waiting would give 1, 4, 2, 3, and waiting for them from the
// queue's own thread would hang.
TEST(ImageProcessingQueueTest, NestedSynchronousCallsRunInlineWithoutDeadlock) {
    EXPECT_EQ(imageProcessingQueue().label(), "lcq");
    EXPECT_FALSE(isOnImageProcessingQueue());
    std::vector<int> steps;
    runSynchronouslyOnImageProcessingQueue([&] {
        steps.push_back(1);
        EXPECT_TRUE(isOnImageProcessingQueue());
        runSynchronouslyOnImageProcessingQueue([&] {
            steps.push_back(2);
            runSynchronouslyOnImageProcessingQueue([&] { steps.push_back(3); });
        });
        steps.push_back(4);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ImageProcessingQueueTest, WaitsForQueuedWorkFromAnotherThread) {
    std::atomic<int> value{0};
    imageProcessingQueue().async([&] {
        std::this_thread::sleep_for(10ms);
        value = 7;
    });
    // A result of -1 would mean the block never ran, and 0 that it ran ahead of the queued one.
    int seen = -1;
    std::thread other([&] { runSynchronouslyOnImageProcessingQueue([&] { seen = value.load(); }); });
    other.join();
    EXPECT_EQ(seen, 7);
}

// Clears the executor before draining, because an installed one would receive the blocks instead
// of leaving them for runUntilIdle. TearDown runs after the test body's locals are gone, so a test
// must drain any block that refers to them.
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        OVMainQueue::setExecutor({});
        OVMainQueue::runUntilIdle();
    }
    void TearDown() override {
        OVMainQueue::setExecutor({});
        OVMainQueue::runUntilIdle();
    }
};

TEST_F(MainQueueTest, DrainRunsBlocksAndTheBlocksTheyQueueInOrder) {
    std::vector<int> order;
    OVMainQueue::async([&] {
        order.push_back(1);
        OVMainQueue::async([&] { order.push_back(3); });
    });
    OVMainQueue::async([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());  // nothing runs until someone drains
    // The count includes the block queued during the drain; it lands behind 2, which was already
    // waiting.
    EXPECT_EQ(OVMainQueue::runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(OVMainQueue::runUntilIdle(), 0u);
}

TEST_F(MainQueueTest, BlocksPostedFromOtherThreadsRunOnTheDrainingThread) {
    const auto self = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::atomic<bool> wrongThread{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                OVMainQueue::async([&] {
                    if (std::this_thread::get_id() != self) wrongThread = true;
                    ++ran;
                });
        });
    // Drains while the posters may still be running, until 4 × 25 = 100 blocks have run. Each
    // block checks its thread before incrementing, so all checks are done by then.
    EXPECT_TRUE(OVMainQueue::runUntil([&] { return ran.load() == 100; }));
    for (auto& t : threads) t.join();
    EXPECT_FALSE(wrongThread.load());
}

TEST_F(MainQueueTest, RunUntilGivesUpAtTheTimeout) {
    EXPECT_FALSE(OVMainQueue::runUntil([] { return false; }, 20ms));
}

// Installing an executor hands over the block already pending, and later ones go straight to it.
// Draining then finds 0, and ran stays 0 until the collected blocks are called by hand.
TEST_F(MainQueueTest, InstalledExecutorReceivesPendingAndNewBlocks) {
    std::vector<OVBlock> handed;
    std::mutex m;
    int ran = 0;
    OVMainQueue::async([&] { ++ran; });
    OVMainQueue::setExecutor([&](OVBlock b) {
        std::lock_guard<std::mutex> l(m);
        handed.push_back(std::move(b));
    });
    OVMainQueue::async([&] { ++ran; });
    EXPECT_EQ(OVMainQueue::runUntilIdle(), 0u);
    ASSERT_EQ(handed.size(), 2u);
    for (auto& b : handed) b();
    EXPECT_EQ(ran, 2);
}

TEST_F(MainQueueTest, MainThreadIsTheOneThatStartedTheProgramUntilChanged) {
    EXPECT_TRUE(OVMainQueue::isMainThread());
    // Starts as true so the expectation fails unless the other thread really stores false.
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = OVMainQueue::isMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);
}

TEST_F(MainQueueTest, DelayedCallRunsOnTheMainQueueAfterItsDelay) {
    const auto start = std::chrono::steady_clock::now();
    // The default time point stands for "not run yet". No atomic is needed, since runUntil
    // executes the block on this same thread.
    std::chrono::steady_clock::time_point ranAt{};
    auto call = dispatchAfterOnMain(30ms, [&] { ranAt = std::chrono::steady_clock::now(); });
    EXPECT_TRUE(OVMainQueue::runUntil([&] { return ranAt != std::chrono::steady_clock::time_point{}; }));
    EXPECT_GE(ranAt - start, 30ms);
    EXPECT_FALSE(call->isCancelled());
}

// Covers both moments of cancellation: a before its timer fires, b once its block is already
// queued. The untouched c is the control, showing that the timers did fire and the drain did run
// blocks.
TEST_F(MainQueueTest, CancelledDelayedCallNeverRuns) {
    bool early = false, late = false, kept = false;
    auto a = dispatchAfterOnMain(20ms, [&] { early = true; });
    auto b = dispatchAfterOnMain(1ms, [&] { late = true; });
    auto c = dispatchAfterOnMain(1ms, [&] { kept = true; });
    a->cancel();
    // Let b's and c's timers fire and queue their blocks, then cancel b before the main queue runs it.
    std::this_thread::sleep_for(40ms);
    b->cancel();
    OVMainQueue::runUntilIdle();
    EXPECT_FALSE(early);
    EXPECT_FALSE(late);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(a->isCancelled());
}

TEST(ParallelApplyTest, VisitsEveryIndexExactlyOnce) {
    for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(10000)}) {
        // Sized at construction because atomics can be neither copied nor moved, which rules out
        // growing the vector.
        std::vector<std::atomic<int>> hits(count);
        // Has to return only after all iterations finish, as the counters are read straight away.
        // A count of 0 must make no call, since hits is then empty.
        parallelApply(count, [&](size_t i) { hits[i].fetch_add(1); });
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << "count " << count << " index " << i;
    }
}

TEST(GlobalQueueTest, BlocksThatWaitOnEachOtherStillAllRun) {
    // Each block waits for the next one to start: a fixed pool smaller than the chain would hang.
    constexpr int kChain = 12;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < kChain; ++i)
        globalQueueAsync([&] {
            // No block gets past the loop below until all 12 have started. With eight workers,
            // say, started would stay at 8 and none would be freed for the remaining four.
            started.fetch_add(1);
            while (started.load() < kChain) std::this_thread::sleep_for(1ms);
            finished.fetch_add(1);
        });
    // Polls for at least five seconds before giving up, so a stuck chain shows up as a failed
    // expectation, not an endless wait.
    for (int i = 0; i < 5000 && finished.load() < kChain; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(finished.load(), kChain);
}
