// MD5 digests against the RFC 1321 test suite and binary data with zero bytes.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/OVMD5.h"

using namespace ov;

// Compares OVMD5 with known lowercase hex digests, for text and for byte vectors. The texts run
// from empty to 80 characters, so the longest ones need a second 64-byte block, and the binary
// inputs cover zero bytes and a full megabyte.
TEST(OVMD5Test, MatchesTheReferenceSuite) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(OVMD5(c.text), c.digest) << '"' << c.text << '"';
}

TEST(OVMD5Test, DigestsEveryByteIncludingZeros) {
    // Code that stopped at the first zero byte would treat this as empty input.
    const std::vector<uint8_t> small = {0, 1, 0, 255};
    EXPECT_EQ(OVMD5(small), "1b59ec92ae5ee9026b3a054c10b7c717");
    std::vector<uint8_t> large(1 << 20);
    // Since 7 and 256 share no factor, the pattern passes through all 256 byte values before it
    // repeats.
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7 % 256);
    EXPECT_EQ(OVMD5(large), "cb73508b7cc9600ca4c6f3b3aaf32496");
}
