// The engine's start for the interface tests of the layers above it, made once before the first test as the
// programs' mains make it.
#include <gtest/gtest.h>

#include "effects/OVEngineStart.h"

namespace {

class EngineStart : public ::testing::Environment {
public:
    void SetUp() override { ov::OVStartEngine(false); }
};

[[maybe_unused]] ::testing::Environment* const kEngineStart = ::testing::AddGlobalTestEnvironment(new EngineStart);

}  // namespace
