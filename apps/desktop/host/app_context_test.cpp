/*
 * Checks how page_policy splices in the script hash, and spot-checks pixels of the drawn window
 * icon against the expected design.
 */
#include "host/app_context.hpp"

#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

TEST(AppContext, PagePolicyAddsTheScriptHash) {
    struct Case {
        std::string csp, hash, policy;
    };
    // The cases are: no script-src (one is added with 'self'), an existing script-src (the hash
    // goes after its sources), and an empty hash (the policy is unchanged).
    const Case cases[] = {
        {"default-src 'self'", "'sha256-x'", "default-src 'self'; script-src 'self' 'sha256-x'"},
        {"default-src 'self'; script-src 'self' blob:", "'sha256-x'", "default-src 'self'; script-src 'self' blob: 'sha256-x'"},
        {"default-src 'self'; script-src 'self' blob:", "", "default-src 'self'; script-src 'self' blob:"},
    };
    for (const auto& c : cases) {
        AppContext context;
        context.csp = c.csp;
        context.script_hash = c.hash;
        EXPECT_EQ(page_policy(context), c.policy) << c.csp << " + " << c.hash;
    }
}

TEST(AppContext, WindowIconIsTheRoundedSquareWithTheLink) {
    WindowIcon icon = draw_window_icon();
    // 32 by 32 pixels at 4 bytes each is 4096.
    ASSERT_EQ(icon.size(), 4096u);
    // The offset is row-major RGBA, so (16, 1) starts at byte (1*32+16)*4 = 192.
    auto pixel = [&](int x, int y) { return &icon[(y * kIconSize + x) * 4]; };
    // All four corners must have an alpha byte of 0.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    // Edge middles are inside the square: the dark background, opaque.
    const std::uint8_t* edge = pixel(16, 1);
    EXPECT_EQ(edge[3], 255);
    EXPECT_EQ((std::array<int, 3>{edge[0], edge[1], edge[2]}), (std::array<int, 3>{0x0d, 0x0f, 0x12}));
    // The centre lies on the bar that joins the links.
    const std::uint8_t* centre = pixel(16, 16);
    EXPECT_EQ((std::array<int, 4>{centre[0], centre[1], centre[2], centre[3]}),
              (std::array<int, 4>{0x4f, 0xc3, 0xa1, 255}));
}

}  // namespace
}  // namespace ostrel::host
