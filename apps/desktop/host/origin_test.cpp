/*
 * Tests the own-origin prefix rule against look-alike hosts, ports and other schemes, the
 * navigation allowlist, and which blob addresses count as the page's own.
 */
#include "host/origin.hpp"

#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

TEST(Origin, OwnOriginAndNavigation) {
    struct Case {
        std::string_view uri;
        // `own` is the expected is_own_origin result, `navigate` the expected navigation_allowed
        // result.
        bool own, navigate;
    } cases[] = {
        {"ostrel://app", true, true},
        {"ostrel://app/", true, true},
        {"ostrel://app/index.html?nav=1#x", true, true},
        {"ostrel://application/", false, false},
        {"ostrel://app.evil/", false, false},
        {"ostrel://app:8080/", false, false},
        {"ostrel://other/", false, false},
        {"https://app/", false, false},
        {"https://example.com/", false, false},
        {"file:///etc/passwd", false, false},
        {"about:blank", false, true},
        {"about:srcdoc", false, true},
        {"javascript:alert(1)", false, false},
        {"", false, false},
    };
    // Each address is checked both ways; the about: documents are navigable without being the own
    // origin.
    for (const auto& c : cases) {
        EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
        EXPECT_EQ(navigation_allowed(c.uri), c.navigate) << c.uri;
    }
}

TEST(Origin, OnlyThePagesOwnBlobsAreDownloads) {
    // Only the origin after "blob:" matters; the suffix is any path.
    EXPECT_TRUE(is_own_blob("blob:ostrel://app/0b5c6d0e-8e0b-4a51-9d3c-1f2e3d4c5b6a"));
    EXPECT_FALSE(is_own_blob("blob:ostrel://app.evil/x"));
    EXPECT_FALSE(is_own_blob("blob:https://example.com/x"));
    EXPECT_FALSE(is_own_blob("blob:null/x"));
    // Without the "blob:" prefix the address is not a blob.
    EXPECT_FALSE(is_own_blob("ostrel://app/x"));
    // Even the page's own blob is never a navigation.
    EXPECT_FALSE(navigation_allowed("blob:ostrel://app/x"));
}

}  // namespace
}  // namespace ostrel::host
