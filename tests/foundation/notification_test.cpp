// Notification centre: filtering, removal during delivery, owner expiry, main-queue posts, user information.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/OVNotificationCenter.h"
#include "foundation/OVQueue.h"

using namespace ov;

namespace {
// Checks the notification centre: which observers a post reaches, what happens when handlers
// change the observer list during delivery, when an observation ends, and how posts travel through
// the main queue. Handlers record into locals captured by reference, and post runs them before it
// returns, so results are compared straight after it. The queue tests first clear the executor and
// later drain the queue with runUntilIdle.
struct Sender : OVObject {};
}  // namespace

TEST(OVNotificationCenterTest, FiltersByNameAndBySender) {
    OVNotificationCenter center;
    auto a = std::make_shared<Sender>();
    auto b = std::make_shared<Sender>();
    std::vector<std::string> got;
    // An empty name or a null sender acts as a wildcard, so these four observers cover the
    // combinations of the two filters.
    center.addObserver("N", nullptr, [&](const OVNotification&) { got.push_back("N/any"); });
    center.addObserver("N", a.get(), [&](const OVNotification&) { got.push_back("N/a"); });
    center.addObserver("", nullptr, [&](const OVNotification& n) { got.push_back("*:" + n.name); });
    center.addObserver("", b.get(), [&](const OVNotification& n) { got.push_back("*/b:" + n.name); });

    struct Case {
        std::string name;
        std::shared_ptr<OVObject> sender;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"N", a, {"N/any", "N/a", "*:N"}}, {"N", b, {"N/any", "*:N", "*/b:N"}},
        {"N", nullptr, {"N/any", "*:N"}},  {"M", a, {"*:M"}},
        {"M", b, {"*:M", "*/b:M"}},
    };
    for (const auto& c : cases) {
        got.clear();
        center.post(c.name, c.sender);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(OVNotificationCenterTest, HandlersMayAddAndRemoveObserversDuringDelivery) {
    OVNotificationCenter center;
    std::vector<std::string> got;
    // Declared before the handlers because the first one captures both by reference. It reads them
    // at delivery, when second has already been assigned.
    OVNotificationToken second = 0, self = 0;
    self = center.addObserver("N", nullptr, [&](const OVNotification&) {
        got.push_back("first");
        center.removeObserver(self);  // removes itself
        center.removeObserver(second);  // and a later observer of the same post: it must not run
        center.addObserver("N", nullptr, [&](const OVNotification&) { got.push_back("added"); });
    });
    second = center.addObserver("N", nullptr, [&](const OVNotification&) { got.push_back("second"); });
    center.addObserver("N", nullptr, [&](const OVNotification&) { got.push_back("third"); });

    center.post("N", nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "third"}));  // the one added joins from the next post
    got.clear();
    // The first handler is gone by now, so no further observer is added, and third keeps its place
    // ahead of added.
    center.post("N", nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"third", "added"}));
}

TEST(OVNotificationCenterTest, ObservationEndsWhenTheOwnerIsDestroyed) {
    OVNotificationCenter center;
    int calls = 0;
    auto owner = std::make_shared<int>(0);
    // The last argument ties the observation to owner. The centre must not keep owner alive, or
    // the reset below would not end the observation.
    center.addObserver(
        "N", nullptr, [&](const OVNotification&) { ++calls; }, owner);
    center.post("N", nullptr);
    EXPECT_EQ(calls, 1);
    owner.reset();
    center.post("N", nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(OVNotificationCenterTest, RemovedTokenStopsDeliveryAndUnknownTokensAreIgnored) {
    OVNotificationCenter center;
    int calls = 0;
    auto token = center.addObserver("N", nullptr, [&](const OVNotification&) { ++calls; });
    center.removeObserver(token);
    // Removing a token a second time, or a number that was not handed out here, has to leave the
    // centre unchanged.
    center.removeObserver(token);
    center.removeObserver(987654);
    center.post("N", nullptr);
    EXPECT_EQ(calls, 0);
}

TEST(OVNotificationCenterTest, PostOnMainQueueWaitsForTheMainQueueAndKeepsUserInfo) {
    // With an empty executor the post stays in the queue until runUntilIdle, which is why value is
    // still 0 right after posting.
    OVMainQueue::setExecutor({});
    OVNotificationCenter center;
    double value = 0;
    center.addObserver("N", nullptr, [&](const OVNotification& n) { OVUserInfoNumber(n.userInfo, "v", &value); });
    center.postOnMainQueue(OVNotification{"N", nullptr, {{"v", 2.5}}});
    EXPECT_EQ(value, 0);
    OVMainQueue::runUntilIdle();
    EXPECT_EQ(value, 2.5);
}

TEST(OVNotificationCenterTest, PostQueuedByADestroyedCentreIsDropped) {
    OVMainQueue::setExecutor({});
    {
        OVNotificationCenter center;
        center.addObserver("N", nullptr, [](const OVNotification&) { FAIL() << "delivered after destruction"; });
        // The post is still queued when the centre is destroyed at the end of this scope, so
        // draining the queue later must not reach the centre or its handler.
        center.postOnMainQueue(OVNotification{"N", nullptr, {}});
    }
    OVMainQueue::runUntilIdle();
}

TEST(OVUserInfoTest, ReadsEveryNumericKindAsADouble) {
    // The casts fix which kind is stored, so signed, unsigned, boolean and double values are each
    // covered.
    OVUserInfo info{{"b", true}, {"i", int64_t(-3)}, {"u", uint64_t(7)}, {"d", 0.25}, {"s", std::string("x")}};
    struct Case {
        const char* key;
        bool ok;
        double value;
    };
    for (const Case& c : {Case{"b", true, 1}, Case{"i", true, -3}, Case{"u", true, 7}, Case{"d", true, 0.25},
                          Case{"s", false, 0}, Case{"missing", false, 0}}) {
        double v = 0;
        EXPECT_EQ(OVUserInfoNumber(info, c.key, &v), c.ok) << c.key;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.key;
        }
    }
    ASSERT_NE(OVUserInfoGet<std::string>(info, "s"), nullptr);
    // Asking for the wrong type gives null; the text is not converted.
    EXPECT_EQ(OVUserInfoGet<double>(info, "s"), nullptr);
}
