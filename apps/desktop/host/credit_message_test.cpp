/*
 * Checks that credit messages parse to their entries or to a reset, and that other shapes are
 * refused.
 */
#include "host/credit_message.hpp"

#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

TEST(CreditMessage, ReadsGivenCreditAndResetRefusesOtherShapes) {
    auto given = read_credit_message(R"({"ssh-data-a":65536,"local-data-b":0})");
    ASSERT_TRUE(given);
    EXPECT_FALSE(given->reset);
    ASSERT_EQ(given->given.size(), 2u);
    EXPECT_EQ(given->given[0], (std::pair<std::string, std::size_t>{"ssh-data-a", 65536}));
    EXPECT_EQ(given->given[1].second, 0u);

    auto reset = read_credit_message(R"("reset")");
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->reset);
    EXPECT_TRUE(reset->given.empty());

    // Covers a negative, a fractional and a quoted size, a string other than "reset", an array,
    // truncated text, empty text and null.
    for (const char* bad : {R"({"a":-1})", R"({"a":1.5})", R"({"a":"1"})", R"("other")", "[1]", "{", "", "null"})
        EXPECT_FALSE(read_credit_message(bad)) << bad;
}

}  // namespace
}  // namespace ostrel::host
