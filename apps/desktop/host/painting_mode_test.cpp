/*
 * Checks has_render_node against throwaway folders: each case gets a numbered folder under a base
 * named for this process, filled with one-byte files of the given names. A folder that does not
 * exist must also give false, and the whole base is removed at the end.
 */
#include "host/painting_mode.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace ostrel::host {
namespace {

TEST(PaintingMode, FindsARenderNode) {
    struct Case {
        std::vector<std::string> entries;
        bool found;
    } cases[] = {
        {{}, false},
        {{"card0"}, false},
        {{"card0", "renderD128"}, true},
        {{"renderD129"}, true},
        {{"renderD"}, false},
        {{"by-path"}, false},
    };
    const auto base = std::filesystem::path(testing::TempDir()) / ("ostrel-dri-" + std::to_string(::getpid()));
    int n = 0;
    for (const auto& c : cases) {
        const auto dir = base / std::to_string(n++);
        std::filesystem::create_directories(dir);
        for (const auto& e : c.entries) std::ofstream(dir / e).put('x');
        // Only the names count, so "renderD" alone (no number after it) must not match.
        EXPECT_EQ(has_render_node(dir), c.found) << dir;
    }
    EXPECT_FALSE(has_render_node(base / "missing"));
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace ostrel::host
