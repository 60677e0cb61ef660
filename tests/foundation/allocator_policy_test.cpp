// Allocator policy: blocks of a few megabytes come from the heap while editing and are mapped directly inside a
// full-size render's scope (nested scopes included); the mapping threshold reported follows; freed heap memory
// goes back to the system when asked; the block pool hands a freed large block to the next request of its size
// inside a scope only, within its limits, and to one thread at a time; a fill sets exactly the bytes asked for,
// small blocks on the calling thread and large ones in bands on every core.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVAllocatorPolicy.h"

using namespace ov;

namespace {

// The address and thread sanitizers bring an allocator of their own, which the C library's settings do not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// Whether a block of `bytes` is mapped directly: the count of mapped blocks while it is held.
bool mappedDirectly(size_t bytes) {
    const size_t before = mallinfo2().hblks;
    char* volatile p = static_cast<char*>(std::malloc(bytes));
    EXPECT_NE(p, nullptr);
    std::memset(p, 1, 64);
    const size_t during = mallinfo2().hblks;
    std::free(p);
    return during > before;
}

TEST(AllocatorPolicyTest, InteractiveBlocksComeFromTheHeapAndLargeRendersMapThem) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
    OVConfigureAllocator();
    EXPECT_EQ(OVAllocatorMapThreshold(), 64ul << 20);
    const size_t blocks[] = {size_t(4) << 20, size_t(32) << 20};  // a band buffer, a 2 MP image
    for (size_t bytes : blocks) EXPECT_FALSE(mappedDirectly(bytes)) << bytes;
    EXPECT_TRUE(mappedDirectly(size_t(96) << 20));  // a 22.5 MP plane is always mapped
    {
        OVLargeRenderAllocatorScope outer;
        EXPECT_EQ(OVAllocatorMapThreshold(), 2ul << 20);
        for (size_t bytes : blocks) EXPECT_TRUE(mappedDirectly(bytes)) << bytes;
        {
            OVLargeRenderAllocatorScope inner;
            EXPECT_TRUE(mappedDirectly(blocks[0]));
        }
        EXPECT_EQ(OVAllocatorMapThreshold(), 2ul << 20);  // the outer render still runs
        EXPECT_TRUE(mappedDirectly(blocks[0]));
    }
    EXPECT_EQ(OVAllocatorMapThreshold(), 64ul << 20);
    for (size_t bytes : blocks) EXPECT_FALSE(mappedDirectly(bytes)) << bytes;
}

// Whether the mapping that holds `p` is marked for transparent huge pages ("hg" among its flags in smaps).
bool markedForHugePages(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = at >= lo && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.find(" hg") != std::string::npos;
        }
    }
    return false;
}

TEST(AllocatorPolicyTest, BlocksMappedForALargeRenderAskForHugePages) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
    OVConfigureAllocator();
    const size_t plane = size_t(16) << 20;  // a band of planes; a 2 MP image is 32 MB
    {
        OVAlignedPtr<uint8_t> interactive = OVAlignedAlloc<uint8_t>(plane);
        ASSERT_TRUE(interactive);
        EXPECT_FALSE(markedForHugePages(interactive.get() + plane / 2)) << "heap blocks are left as they are";
    }
    OVLargeRenderAllocatorScope render;
    OVAlignedPtr<uint8_t> big = OVAlignedAlloc<uint8_t>(plane), small = OVAlignedAlloc<uint8_t>(size_t(1) << 20);
    ASSERT_TRUE(big && small);
    EXPECT_TRUE(markedForHugePages(big.get() + plane / 2));
    EXPECT_FALSE(markedForHugePages(small.get()));
    // The pages still hold what is written to them.
    std::memset(big.get(), 7, plane);
    EXPECT_EQ(big[plane - 1], 7);
}

TEST(AllocatorPolicyTest, AFillSetsExactlyTheBytesAskedFor) {
    constexpr size_t kMiB = size_t(1) << 20;
    // Below the banded size, at it, and across bands with a short last one; the block starts off a band boundary.
    for (size_t bytes : {size_t(0), size_t(1), 4 * kMiB - 1, 4 * kMiB, 9 * kMiB + 17}) {
        constexpr size_t kGuard = 64;
        std::vector<unsigned char> block(bytes + 2 * kGuard + 3, 0x5a);
        unsigned char* p = block.data() + kGuard + 3;
        OVFillBytes(p, 0xc3, bytes);
        size_t wrong = 0;
        for (size_t i = 0; i < block.size(); ++i) {
            const bool inside = i >= kGuard + 3 && i < kGuard + 3 + bytes;
            if (block[i] != (inside ? 0xc3 : 0x5a)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << bytes << " bytes";
    }
    OVFillBytes(nullptr, 0, 8 * kMiB);  // nothing to fill
}

TEST(AllocatorPolicyTest, FreedHeapMemoryGoesBackToTheSystem) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
    OVConfigureAllocator();
    // 24 MiB from the heap, touched and freed, with a block after it so that the heap's top cannot shrink by
    // itself: the pages stay resident until they are handed back.
    const size_t bytes = size_t(24) << 20;
    char* volatile big = static_cast<char*>(std::malloc(bytes));
    ASSERT_NE(big, nullptr);
    char* volatile pin = static_cast<char*>(std::malloc(64));
    std::memset(big, 1, bytes);
    std::free(big);
    const double kept = OVResidentMegabytes();
    OVReleaseFreeMemory();
    const double released = OVResidentMegabytes();
    std::free(pin);
    EXPECT_GT(kept - released, 16.0) << kept << " MB before, " << released << " MB after";
}

// The pool's limits back to their defaults, and every idle block released, when a case ends.
struct BlockPoolTest : ::testing::Test {
    static constexpr size_t kBlock = size_t(8) << 20;
    void TearDown() override {
        OVBlockPoolSetLimitsForTesting(0, 0);
        OVBlockPoolSetPoisonForTesting(false);
        OVBlockPoolRelease();
    }
};

TEST_F(BlockPoolTest, AFreedLargeBlockServesTheNextRequestOfItsSizeInsideAScopeOnly) {
    {
        void* p = OVAlignedAllocBytes(kBlock);
        ASSERT_NE(p, nullptr);
        OVAlignedFreeBytes(p);
        EXPECT_EQ(OVBlockPoolIdleBytes(), 0u) << "no scope: freed at once";
    }
    OVBlockPoolScope batch;
    void* first = OVAlignedAllocBytes(kBlock);
    ASSERT_NE(first, nullptr);
    std::memset(first, 5, kBlock);
    OVAlignedFreeBytes(first);
    EXPECT_GE(OVBlockPoolIdleBytes(), kBlock);
    // A small block neither comes from the pool nor disturbs it.
    void* small = OVAlignedAllocBytes(size_t(64) << 10);
    ASSERT_NE(small, nullptr);
    OVAlignedFreeBytes(small);
    EXPECT_GE(OVBlockPoolIdleBytes(), kBlock);
    OVBlockPoolSetPoisonForTesting(true);
    void* again = OVAlignedAllocBytes(kBlock - 4096);
    EXPECT_EQ(again, first);
    EXPECT_EQ(static_cast<uint8_t*>(again)[kBlock - 4097], 0xff) << "handed out again poisoned for the test";
    OVAlignedFreeBytes(again);
    { OVBlockPoolScope nested; }
    EXPECT_GE(OVBlockPoolIdleBytes(), kBlock) << "the outer scope still runs";
}

TEST_F(BlockPoolTest, TheOutermostScopeEndReleasesEveryIdleBlock) {
    {
        OVBlockPoolScope outer;
        OVLargeRenderAllocatorScope render;  // a full-size render keeps the pool on as well
        void* blocks[3];
        for (int i = 0; i < 3; ++i) blocks[i] = OVAlignedAllocBytes(kBlock * size_t(i + 1));
        for (void* p : blocks) OVAlignedFreeBytes(p);
        EXPECT_GE(OVBlockPoolIdleBytes(), 6 * kBlock);
    }
    EXPECT_EQ(OVBlockPoolIdleBytes(), 0u);
    void* p = OVAlignedAllocBytes(kBlock);
    OVAlignedFreeBytes(p);
    EXPECT_EQ(OVBlockPoolIdleBytes(), 0u);
}

TEST_F(BlockPoolTest, IdleBlocksStayWithinTheLimitAndGoBackOnAMissOrWhenMemoryRunsShort) {
    OVBlockPoolScope batch;
    OVBlockPoolSetLimitsForTesting(kBlock + kBlock / 2, 0);
    void* a = OVAlignedAllocBytes(kBlock);
    void* b = OVAlignedAllocBytes(kBlock);
    ASSERT_TRUE(a && b);
    OVAlignedFreeBytes(a);
    OVAlignedFreeBytes(b);
    EXPECT_GE(OVBlockPoolIdleBytes(), kBlock);
    EXPECT_LE(OVBlockPoolIdleBytes(), kBlock + kBlock / 2) << "the second block went back";
    // A request of another size hands the idle blocks back before it is had.
    void* c = OVAlignedAllocBytes(kBlock / 4 * 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(OVBlockPoolIdleBytes(), 0u);
    void* d = OVAlignedAllocBytes(kBlock);
    ASSERT_NE(d, nullptr);
    OVAlignedFreeBytes(c);
    EXPECT_GT(OVBlockPoolIdleBytes(), 0u);
    // Short of memory: nothing is kept and what was idle goes back.
    OVBlockPoolSetLimitsForTesting(0, SIZE_MAX);
    OVAlignedFreeBytes(d);
    EXPECT_EQ(OVBlockPoolIdleBytes(), 0u);
}

// Threads taking and freeing blocks of a few sizes at once: no block is ever held by two of them (each fills its
// block with its own byte and finds it unchanged before freeing it).
TEST_F(BlockPoolTest, ThreadsTakingAndFreeingAtOnceNeverShareABlock) {
    OVBlockPoolScope batch;
    std::vector<std::thread> threads;
    std::atomic<int> clobbered{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &clobbered] {
            const uint8_t mark = uint8_t(t + 1);
            for (int i = 0; i < 40; ++i) {
                const size_t bytes = (size_t(2 + (i + t) % 3)) << 20;
                auto* p = static_cast<uint8_t*>(OVAlignedAllocBytes(bytes));
                if (!p) continue;
                std::memset(p, mark, bytes);
                std::this_thread::yield();
                for (size_t at = 0; at < bytes; at += 4096)
                    if (p[at] != mark) {
                        ++clobbered;
                        break;
                    }
                OVAlignedFreeBytes(p);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(clobbered.load(), 0);
}

}  // namespace
