/*
 * Checks that 1000 calls to ostrel::new_id each give lower-case version 4 UUID text, and that no
 * two of them repeat.
 */
#include "ostrel/new_id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

TEST(NewId, IsALowerCaseVersion4UuidAndUnique) {
    static const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = ostrel::new_id();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}
