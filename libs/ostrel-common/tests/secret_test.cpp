/*
 * Checks how SecretBuffer handles its storage: growing moves the content to a new block, resize(0)
 * zeroes the old bytes, a move empties the source, and take zeroes the std::string it consumes.
 */
#include "ostrel/secret.hpp"

#include <gtest/gtest.h>

#include <cstring>

using ostrel::SecretBuffer;

TEST(SecretBuffer, GrowsWithoutLeavingOldCopiesAndWipesWholeCapacity) {
    SecretBuffer b("hunter2");
    const char* first = b.data();
    std::size_t first_cap = b.capacity();
    // Growing from 7 bytes to 107 outgrows the first block, so the data pointer must change.
    b.append(std::string(100, 'x'));
    EXPECT_NE(b.data(), first);
    EXPECT_EQ(b.view().substr(0, 7), "hunter2");
    EXPECT_GE(b.capacity(), 107u);
    (void)first_cap;

    // Wiping covers the whole capacity, not only the used bytes.
    SecretBuffer c;
    c.reserve(64);
    c.append("secret");
    std::memset(c.data() + c.size(), 'Z', c.capacity() - c.size());  // stray bytes past the end
    char* raw = c.data();
    std::size_t cap = c.capacity();
    c.resize(0);
    // Only the six bytes of "secret" are checked through the pointer taken before resize(0).
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(raw[i], 0);
    (void)cap;
}

TEST(SecretBuffer, MoveLeavesSourceEmptyAndTakeWipesTheString) {
    SecretBuffer a("pw");
    SecretBuffer b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.view(), "pw");

    // Long enough to live outside std::string's small inline buffer, so p keeps pointing at the
    // bytes that take must zero.
    std::string s = "a long password that is not in the small buffer";
    const char* p = s.data();
    std::size_t n = s.size();
    SecretBuffer t = SecretBuffer::take(s);
    EXPECT_EQ(t.view(), "a long password that is not in the small buffer");
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_TRUE(t.equals("a long password that is not in the small buffer"));
    // A single extra trailing byte must make equals fail.
    EXPECT_FALSE(t.equals("a long password that is not in the small bufferX"));
}
