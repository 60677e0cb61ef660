// Property observation: prior and after calls, key filtering, removal from inside a handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/OVObservable.h"

using namespace ov;

namespace {
// Checks property observation: which handlers run for a key, whether they run before or after the
// change, and what happens when a handler edits the observer list. Model's setters announce the
// change, store the value and then report it, so a prior call reads the old value and a later call
// the new one. Delivery happens inside the setter, so the logs can be compared as soon as it
// returns.
class Model : public OVObservable {
public:
    void setValue(float v) {
        willChangeValueForKey("value");
        value_ = v;
        didChangeValueForKey("value");
    }
    void setName(std::string n) {
        willChangeValueForKey("name");
        name_ = std::move(n);
        didChangeValueForKey("name");
    }
    float value() const { return value_; }

private:
    float value_ = 0;
    std::string name_;
};
}  // namespace

TEST(OVObservableTest, PriorCallsSeeTheOldValueAndOnlyGoToObserversThatAskForThem) {
    Model m;
    std::vector<std::string> log;
    m.addObserver(
        "value",
        [&](const OVObservedChange& c) {
            log.push_back(std::string(c.isPrior ? "prior " : "after ") + std::to_string(int(m.value())));
        },
        true);
    // Without the third argument an observer is told just after the change, so no P2 entry may
    // appear in the log.
    m.addObserver("value", [&](const OVObservedChange& c) {
        log.push_back(std::string(c.isPrior ? "P2 " : "A2 ") + std::to_string(int(m.value())));
    });
    m.addObserver("name", [&](const OVObservedChange& c) { log.push_back("name " + c.key); });

    m.setValue(5);
    EXPECT_EQ(log, (std::vector<std::string>{"prior 0", "after 5", "A2 5"}));
    log.clear();
    m.setName("x");
    EXPECT_EQ(log, (std::vector<std::string>{"name name"}));
    EXPECT_EQ(m.observerCount("value"), 2u);
    EXPECT_EQ(m.observerCount("enabled"), 0u);
}

TEST(OVObservableTest, HandlerMayRemoveItselfAndLaterObservers) {
    Model m;
    std::vector<int> calls;
    // Both tokens are captured by reference and read when setValue runs, after second has been
    // assigned.
    OVObservationToken first = 0, second = 0;
    first = m.addObserver("value", [&](const OVObservedChange&) {
        calls.push_back(1);
        m.removeObserver(first);
        m.removeObserver(second);
    });
    second = m.addObserver("value", [&](const OVObservedChange&) { calls.push_back(2); });
    m.addObserver("value", [&](const OVObservedChange&) { calls.push_back(3); });
    m.setValue(1);
    m.setValue(2);
    // The first change runs 1 and 3, because 2 is removed before its turn; the second change runs
    // 3 alone.
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 3}));
    EXPECT_EQ(m.observerCount("value"), 1u);
}

TEST(OVObservableTest, HandlerMayAddObserversWithoutDeadlock) {
    Model m;
    int added = 0;
    m.addObserver("value",
                  [&](const OVObservedChange&) { m.addObserver("value", [&](const OVObservedChange&) { ++added; }); });
    m.setValue(1);  // the new observer is not part of this change
    EXPECT_EQ(added, 0);
    // This change runs the observer added by the first one, and adds another that has to wait in
    // turn, so added ends at 1.
    m.setValue(2);
    EXPECT_EQ(added, 1);
}
