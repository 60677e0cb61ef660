// Observation sets: member forms, ending with the owner, senders that die first, handlers on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservable.h"
#include "foundation/OVObservationSet.h"
#include "foundation/OVQueue.h"

using namespace ov;

namespace observation_set_test {

// Checks OVObservationSet, which holds registrations with a notification centre and with
// observable models and ends them when it is cleared or destroyed. Handlers run on the posting
// thread, or through the main queue for the observeOnMain and observeLater forms. The tests end
// sets from outside, from within a running handler, while a block waits in the queue and while
// other threads deliver. The tests of the queued forms first make the current thread the main one
// and drain the queue, which is shared between tests.
struct Sender : OVObject {};

struct Model : OVObject, OVObservable {
    // The store has to sit between the two calls, so that handlers run after the change read the
    // new value.
    void setValue(int v) {
        willChangeValueForKey("value");
        value = v;
        didChangeValueForKey("value");
    }
    int value = 0;
};

// An observer whose handlers record what reached them.
struct Owner {
    explicit Owner(OVNotificationCenter& center) : observations(center) {}
    void changed() { got.push_back("changed"); }
    void notified(const OVNotification& n) { got.push_back("notified:" + n.name); }
    // Records which side of the change arrived, so a test can tell whether a prior call got
    // through.
    void valueChanged(const OVObservedChange& c) {
        got.push_back("value:" + std::string(c.isPrior ? "prior" : "after"));
    }

    std::vector<std::string> got;
    OVObservationSet observations;  // last: ends before the members its handlers use
};

TEST(OVObservationSetTest, MemberFormsFilterByNameAndSender) {
    OVNotificationCenter center;
    auto a = std::make_shared<Sender>();
    auto b = std::make_shared<Sender>();
    auto model = std::make_shared<Model>();
    Owner owner(center);
    // The member forms take an object and a pointer to member. Handlers may ignore the event, as
    // changed does, or receive it, as notified and valueChanged do.
    owner.observations.observe("N", a.get(), &owner, &Owner::changed);
    owner.observations.observe("M", nullptr, &owner, &Owner::notified);
    owner.observations.observe(model, "value", &owner, &Owner::valueChanged);

    struct Case {
        std::string name;
        std::shared_ptr<OVObject> sender;
        std::vector<std::string> expected;
    };
    // N is observed from a alone and M from any sender, so N from b or without a sender leaves the
    // list empty.
    const std::vector<Case> cases = {
        {"N", a, {"changed"}}, {"N", b, {}}, {"N", nullptr, {}}, {"M", b, {"notified:M"}}, {"O", a, {}},
    };
    for (const auto& c : cases) {
        owner.got.clear();
        center.post(c.name, c.sender);
        EXPECT_EQ(owner.got, c.expected) << c.name;
    }
    owner.got.clear();
    model->setValue(3);
    // A single entry shows that this form delivers no prior call.
    EXPECT_EQ(owner.got, std::vector<std::string>{"value:after"});
}

TEST(OVObservationSetTest, OwnerDestroyedOrClearedReceivesNothing) {
    OVNotificationCenter center;
    auto model = std::make_shared<Model>();
    int calls = 0;
    {
        // Leaving this scope must end both registrations without a call to clear, so the post and
        // the setter after it leave calls at 2.
        OVObservationSet set(center);
        set.observe("N", nullptr, [&](const OVNotification&) { ++calls; });
        set.observe(model, "value", [&](const OVObservedChange&) { ++calls; });
        center.post("N", nullptr);
        model->setValue(1);
        EXPECT_EQ(calls, 2);
    }
    center.post("N", nullptr);
    model->setValue(2);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(model->observerCount("value"), 0u);  // the registration went with the set

    OVObservationSet set(center);
    set.observe("N", nullptr, [&](const OVNotification&) { ++calls; });
    set.clear();
    EXPECT_TRUE(set.empty());
    center.post("N", nullptr);
    EXPECT_EQ(calls, 2);
    set.observe("N", nullptr, [&](const OVNotification&) { ++calls; });  // usable again after clear
    center.post("N", nullptr);
    EXPECT_EQ(calls, 3);
}

TEST(OVObservationSetTest, SenderDestroyedFirstIsHarmless) {
    OVNotificationCenter center;
    int calls = 0;
    OVObservationSet set(center);
    {
        auto sender = std::make_shared<Sender>();
        auto model = std::make_shared<Model>();
        // The sender filter is a raw address, while the model is passed as a shared pointer. Both
        // objects die at the end of this scope and the set lives on.
        set.observe("N", sender.get(), [&](const OVNotification&) { ++calls; });
        set.observe(model, "value", [&](const OVObservedChange&) { ++calls; });
        center.post("N", sender);
        model->setValue(1);
    }
    // The new sender may land at the address the old one had, and the handler still must not run.
    // The count of 2 comes from the one post and the one setter call inside the scope.
    center.post("N", std::make_shared<Sender>());
    EXPECT_EQ(calls, 2);
    set.clear();  // removing from a model that is gone does nothing
    EXPECT_TRUE(set.empty());
}

TEST(OVObservationSetTest, HandlerMayEndItsOwnSet) {
    OVNotificationCenter center;
    auto model = std::make_shared<Model>();
    auto owner = std::make_unique<Owner>(center);
    int calls = 0;
    owner->observations.observe("N", nullptr, [&](const OVNotification&) {
        ++calls;
        owner.reset();  // destroys the set whose handler is running: must neither wait for itself nor crash
    });
    owner->observations.observe("N", nullptr, [&](const OVNotification&) { ++calls; });  // ended before its turn
    center.post("N", nullptr);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(calls, 1);

    auto second = std::make_unique<Owner>(center);
    // The same for a property: the set goes away while the model is still inside
    // didChangeValueForKey, which then has to finish normally.
    second->observations.observe(model, "value", [&](const OVObservedChange&) { second.reset(); });
    model->setValue(1);
    EXPECT_EQ(second, nullptr);
}

TEST(OVObservationSetTest, MainQueueFormRunsOnTheMainThreadUnlessEndedFirst) {
    OVMainQueue::setMainThreadToCurrent();
    // Runs blocks left by earlier tests, which would otherwise run in the middle of this one.
    OVMainQueue::runUntilIdle();
    OVNotificationCenter center;
    // Needs no lock: the handler is expected on the main thread, and the posting threads are
    // joined before the vector is looked at.
    std::vector<std::thread::id> ran;
    auto set = std::make_unique<OVObservationSet>(center);
    set->observeOnMain("N", nullptr, [&](const OVNotification&) { ran.push_back(std::this_thread::get_id()); });

    center.post("N", nullptr);  // posted on the main thread: at once
    ASSERT_EQ(ran.size(), 1u);
    // The join ensures that the post is complete before the size is checked, so an unchanged size
    // means the handler is waiting in the queue and not merely late.
    std::thread([&] { center.post("N", nullptr); }).join();
    EXPECT_EQ(ran.size(), 1u);  // queued
    OVMainQueue::runUntilIdle();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[1], std::this_thread::get_id());

    std::thread([&] { center.post("N", nullptr); }).join();
    set.reset();  // ended while its block waits on the queue
    OVMainQueue::runUntilIdle();
    EXPECT_EQ(ran.size(), 2u);

    // The same for a property changed on another thread.
    auto model = std::make_shared<Model>();
    set = std::make_unique<OVObservationSet>(center);
    set->observeOnMain(model, "value", [&](const OVObservedChange&) { ran.push_back(std::this_thread::get_id()); });
    std::thread([&] { model->setValue(1); }).join();
    EXPECT_EQ(ran.size(), 2u);
    OVMainQueue::runUntilIdle();
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[2], std::this_thread::get_id());
    std::thread([&] { model->setValue(2); }).join();
    // The block for setValue(2) is already queued at this point, so draining the queue must leave
    // the size at 3.
    set.reset();
    OVMainQueue::runUntilIdle();
    EXPECT_EQ(ran.size(), 3u);
}

TEST(OVObservationSetTest, LaterFormQueuesEvenMainThreadPosts) {
    OVMainQueue::setMainThreadToCurrent();
    OVMainQueue::runUntilIdle();
    OVNotificationCenter center;
    int ran = 0;
    auto set = std::make_unique<OVObservationSet>(center);
    // observeOnMain would run at once for a post made on the main thread; this form waits for the
    // queue to be drained even then.
    set->observeLater("N", nullptr, [&](const OVNotification&) { ++ran; });
    center.post("N", nullptr);
    EXPECT_EQ(ran, 0);
    OVMainQueue::runUntilIdle();
    EXPECT_EQ(ran, 1);
    center.post("N", nullptr);
    set.reset();  // ended before the queue reaches the block
    OVMainQueue::runUntilIdle();
    EXPECT_EQ(ran, 1);
}

// Owners made and destroyed on one thread while others post and set values: a handler must never run once its
// owner's destruction has begun past the set, nor on freed memory.
TEST(OVObservationSetTest, OwnersEndSafelyWhileOtherThreadsDeliver) {
    OVNotificationCenter center;
    auto model = std::make_shared<Model>();
    // The handlers run on several poster threads at once, so they count into atomics, and the
    // totals are checked on the test's thread at the end.
    std::atomic<int> violations{0};
    std::atomic<int64_t> delivered{0};

    // Stands for the state a handler uses. The destructor overwrites the live mark, so a call that
    // overlaps destruction can find a different value.
    struct Watched {
        enum : int { kAlive = 0x5a5a, kDead = 0 };
        std::atomic<int> state{kAlive};
        std::atomic<int>* violations = nullptr;
        std::atomic<int64_t>* delivered = nullptr;
        // Tests the state on entry and again after the yield, so destruction that starts in the
        // middle of a call can be noticed as well as destruction that came before it.
        void touch() {
            if (state.load() != kAlive) violations->fetch_add(1);
            delivered->fetch_add(1);
            std::this_thread::yield();  // widen the window in which the owner may be destroyed
            if (state.load() != kAlive) violations->fetch_add(1);
        }
        ~Watched() { state.store(kDead); }
    };
    // Members are destroyed in reverse order, so observations goes first. Its destructor has to
    // wait for deliveries running on other threads before watched is marked dead; with the two
    // members swapped, handlers could touch a dead object.
    struct Observer {
        explicit Observer(OVNotificationCenter& center) : observations(center) {}
        Watched watched;
        OVObservationSet observations;
    };

    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i)
        posters.emplace_back([&, i] {
            while (!stop.load()) {
                // Threads 0 and 1 post the notification and thread 2 alone sets the property, so
                // the model's plain int has a single writer.
                if (i == 2) model->setValue(i);
                else center.post("N", nullptr);
            }
        });
    for (int round = 0; round < 500; ++round) {
        auto observer = std::make_unique<Observer>(center);
        // Both pointers must be set before observe is called, because a poster may enter touch as
        // soon as the registration exists.
        observer->watched.violations = &violations;
        observer->watched.delivered = &delivered;
        observer->observations.observe("N", nullptr, &observer->watched, &Watched::touch);
        observer->observations.observe(model, "value", &observer->watched, &Watched::touch);
        // Destroyed once deliveries to it are under way.
        const int64_t before = delivered.load();
        while (delivered.load() == before) std::this_thread::yield();
    }
    stop.store(true);
    // The threads use the centre, the model and the counters by reference, so they must finish
    // before the checks and before those locals are destroyed.
    for (auto& t : posters) t.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(model->observerCount("value"), 0u);
}

}  // namespace observation_set_test
