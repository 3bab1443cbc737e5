#include "host/app_context.hpp"

#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

TEST(AppContext, IdentityWindowAndPolicy) {
    AppContext context = build_app_context(EmbeddedAssets{{}, "'sha256-abc='"});
    EXPECT_EQ(context.identity.identifier, "com.quellan.ostrel");
    EXPECT_EQ(context.identity.product_name, "Ostrel");
    EXPECT_EQ(context.identity.version, "0.1.0");
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "Ostrel");
    EXPECT_EQ(context.window.width, 1280);
    EXPECT_EQ(context.window.height, 800);
    EXPECT_FALSE(context.window.native_drag_drop);
    EXPECT_EQ(context.csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:");
    EXPECT_EQ(page_policy(context),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
              "script-src 'self' 'sha256-abc='");
}

TEST(AppContext, HashJoinsAnExistingScriptDirective) {
    AppContext context;
    context.csp = "default-src 'self'; script-src 'self' blob:";
    context.script_hash = "'sha256-x'";
    EXPECT_EQ(page_policy(context), "default-src 'self'; script-src 'self' blob: 'sha256-x'");
    context.script_hash.clear();
    EXPECT_EQ(page_policy(context), context.csp);
}

TEST(AppContext, WindowIconIsTheRoundedSquareWithTheLink) {
    WindowIcon icon = draw_window_icon();
    ASSERT_EQ(icon.size(), 4096u);
    auto pixel = [&](int x, int y) { return &icon[(y * kIconSize + x) * 4]; };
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
