// Scratch memory of the edge-preserving filters: a block is given back the way it was had even when a full-size
// render began or ended while it was held (heap blocks while editing, mapped ones inside the render), zeroed
// blocks are zero whichever way they came, and the count of bytes held returns to where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "filters/edgescratch.h"
#include "foundation/OVAllocatorPolicy.h"

using namespace ov;

namespace {

bool allZero(const void* p, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + bytes, [](uint8_t v) { return v == 0; });
}

TEST(EdgeScratchTest, BlocksHeldAcrossTheStartAndEndOfAFullSizeRenderGoBackTheWayTheyCame) {
    OVConfigureAllocator();
    const size_t start = edgescratch::currentBytes();
    const size_t sizes[] = {size_t(100), size_t(8) << 20};  // a row; a block above the mapping threshold in a render
    for (size_t bytes : sizes) {
        // Taken while editing, given back inside a render; then taken inside a render, given back after it.
        void* editing = edgescratch::acquire(bytes, true);
        ASSERT_NE(editing, nullptr);
        EXPECT_TRUE(allZero(editing, bytes));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(editing) % 64, 0u);
        std::memset(editing, 0xAB, bytes);
        void* rendering = nullptr;
        {
            OVLargeRenderAllocatorScope render;
            edgescratch::release(editing, bytes);
            rendering = edgescratch::acquire(bytes, true);
            ASSERT_NE(rendering, nullptr);
            EXPECT_TRUE(allZero(rendering, bytes));
            std::memset(rendering, 0xCD, bytes);
        }
        edgescratch::release(rendering, bytes);
        // Freed memory handed out again still comes back zeroed when asked for.
        void* again = edgescratch::acquire(bytes, true);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(allZero(again, bytes)) << bytes;
        edgescratch::release(again, bytes);
    }
    EXPECT_EQ(edgescratch::currentBytes(), start);
}

TEST(EdgeScratchTest, ArraysCountTheirBytesAndRefuseWhatTheTestingLimitForbids) {
    const size_t start = edgescratch::currentBytes();
    {
        edgescratch::Array<float> a(1000, true);
        ASSERT_EQ(a.size(), 1000u);
        EXPECT_EQ(edgescratch::currentBytes(), start + 4000);
        edgescratch::setLimitForTesting(1024);
        edgescratch::Array<float> refused(1000);
        edgescratch::setLimitForTesting(0);
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.size(), 0u);
    }
    EXPECT_EQ(edgescratch::currentBytes(), start);
    EXPECT_EQ(edgescratch::acquire(SIZE_MAX - 8), nullptr);  // the header cannot be added
}

}  // namespace
