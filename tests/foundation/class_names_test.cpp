// Class-name table: subclass checks by name and the class chains archives record.
#include <gtest/gtest.h>

#include "foundation/OVClassNames.h"
#include "support/assertion_death.h"

using namespace ov;

// TestCellB reaches OVCellView through TestCellA, and NSObject one step further, so the check must
// walk the whole chain and not just the direct superclass. The reversed pairs, such as TestCellA
// under TestCellB, must answer false.
TEST(OVClassNamesTest, SubclassChecksFollowTheRegisteredChain) {
    OVClassNames::registerClass("TestCellA", "OVCellView");
    OVClassNames::registerClass("TestCellB", "TestCellA");
    OVClassNames::registerClass("TestCellB", "TestCellA");  // again: harmless
    struct Case {
        const char* name;
        const char* base;
        bool expected;
    } cases[] = {
        {"OVVignetteControlCell", "OVCellView", true},
        {"OVCellView", "OVCellView", true},
        {"TestCellB", "OVCellView", true},
        {"TestCellB", "NSObject", true},
        {"OVCellView", "OVVignetteControlCell", false},
        {"TestCellA", "TestCellB", false},
        {"NSMutableArray", "NSArray", true},
        {"NSArray", "OVCellView", false},
        {"NotRegistered", "OVCellView", false},
        {"NotRegistered", "NotRegistered", false},
        {"OVCellView", "NotRegistered", false},
        {"", "OVCellView", false},
    };
    // A registered class counts as a subclass of itself, as OVCellView does, but an unregistered
    // name does not, even when both arguments are equal.
    for (const auto& c : cases)
        EXPECT_EQ(OVClassNames::isSubclass(c.name, c.base), c.expected) << c.name << " < " << c.base;
}

TEST(OVClassNamesTest, HierarchyRunsToTheRoot) {
    OVClassNames::registerClass("TestChainParent", "NSObject");
    OVClassNames::registerClass("TestChainChild", "TestChainParent");
    EXPECT_EQ(OVClassNames::classHierarchy("TestChainChild"),
              (std::vector<std::string>{"TestChainChild", "TestChainParent", "NSObject"}));
    EXPECT_EQ(OVClassNames::classHierarchy("NSMutableDictionary"),
              (std::vector<std::string>{"NSMutableDictionary", "NSDictionary", "NSObject"}));
    // An unknown name still gets a chain, itself followed by NSObject, although isRegistered
    // answers false for it. A chain of two is therefore no proof of registration.
    EXPECT_EQ(OVClassNames::classHierarchy("Unknown"), (std::vector<std::string>{"Unknown", "NSObject"}));
    EXPECT_TRUE(OVClassNames::isRegistered("TestChainChild"));
    EXPECT_FALSE(OVClassNames::isRegistered("Unknown"));
}

TEST(OVClassNamesDeathTest, LoopsAndChangedSuperclassesAreProgrammingErrors) {
    OV_SKIP_WITHOUT_ASSERTIONS();
    OVClassNames::registerClass("TestLoopA", "NSObject");
    OVClassNames::registerClass("TestLoopB", "TestLoopA");
    // TestLoopB already descends from TestLoopA, so this call would both replace the recorded
    // NSObject and close a loop. EXPECT_DEATH runs the statement in a child process, which leaves
    // this process's table as it was.
    EXPECT_DEATH(OVClassNames::registerClass("TestLoopA", "TestLoopB"), "Invalid parameter not satisfying");
    EXPECT_DEATH(OVClassNames::registerClass("TestLoopC", "TestLoopC"), "Invalid parameter not satisfying");
}
