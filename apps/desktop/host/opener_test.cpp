/*
 * Tests the scheme allowlist and the refusals that answer before any program is started.
 */
#include "host/opener.hpp"

#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

TEST(Opener, OnlyTheFourSchemesOpen) {
    // Cases mix case, a scheme with too little after it, unsupported schemes and input with no
    // scheme.
    struct Case {
        std::string_view url;
        bool allowed;
    } cases[] = {
        {"https://example.com/", true}, {"http://example.com", true}, {"HTTPS://Example.com", true},
        {"mailto:a@b.c", true},         {"tel:+123", true},           {"file:///etc/passwd", false},
        {"javascript:alert(1)", false}, {"ftp://example.com", false}, {"ostrel://app/", false},
        {"https:", false},              {"http:/x", false},           {"example.com", false},
        {"", false},                    {"smb://host/share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openable_url(c.url), c.allowed) << c.url;
}

// Each input is refused before GIO is reached, so the test starts nothing.
TEST(Opener, RefusedInputsAnswerTheirError) {
    EXPECT_EQ(open_url("file:///etc/passwd"), "url not allowed: file:///etc/passwd");
    EXPECT_EQ(open_path("", std::nullopt), "path is empty");
    EXPECT_EQ(open_path("/tmp", std::string()), "program name is empty");
    EXPECT_EQ(reveal_items({}), "no items to reveal");
}

}  // namespace
}  // namespace ostrel::host
