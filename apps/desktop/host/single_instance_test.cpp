#include "host/single_instance.hpp"
#include "ostrel/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

namespace ostrel::host {
namespace {

namespace fs = std::filesystem;

using ostrel::test::TempDir;

bool is_primary(const InstanceClaim& c) { return std::holds_alternative<PrimaryInstance>(c); }

TEST(SingleInstance, OneClaimPerDataDirectoryWhateverItsSpelling) {
    TempDir work;
    const fs::path runtime = work.path / "run";
    fs::create_directory(runtime);
    const fs::path data = work.path / "data";  // not there yet
    fs::create_directory(work.path / "real");
    fs::create_directory_symlink(work.path / "real", work.path / "link");

    struct Case {
        fs::path first, second;
        bool second_runs;
    } cases[] = {
        {data, data, false},
        {data, work.path / "other", true},
        {data, data / "", false},
        {data, work.path / "." / "data", false},
        {work.path / "real" / "d", work.path / "link" / "d", false},
    };
    for (const auto& c : cases) {
        InstanceClaim first = claim_instance(c.first, runtime);
        ASSERT_TRUE(is_primary(first)) << c.first;
        EXPECT_GE(std::get<PrimaryInstance>(first).listener.get(), 0);
        InstanceClaim second = claim_instance(c.second, runtime);
        EXPECT_EQ(is_primary(second), c.second_runs) << c.first << " then " << c.second;
    }
    // Relative to the working folder.
    const fs::path before = fs::current_path();
    fs::current_path(work.path);
    EXPECT_EQ(instance_key("data"), instance_key(data));
    fs::current_path(before);

    // Claiming never creates the data directory.
    EXPECT_FALSE(fs::exists(data));
}

TEST(SingleInstance, TheClaimEndsWithItsHolder) {
    TempDir work;
    const fs::path data = work.path / "data";
    {
        InstanceClaim first = claim_instance(data, work.path);
        ASSERT_TRUE(is_primary(first));
    }
    EXPECT_TRUE(is_primary(claim_instance(data, work.path)));
}

TEST(SingleInstance, AnExistingDataDirectoryIsHeldAcrossRuntimeFolders) {
    TempDir work;
    const fs::path data = work.path / "data";
    fs::create_directory(data);
    fs::create_directory(work.path / "a");
    fs::create_directory(work.path / "b");
    InstanceClaim first = claim_instance(data, work.path / "a");
    ASSERT_TRUE(is_primary(first));
    InstanceClaim second = claim_instance(data, work.path / "b");
    ASSERT_FALSE(is_primary(second));
    // It cannot reach the first one's window: the later start says so and ends.
    EXPECT_FALSE(ask_to_present(std::get<RunningInstance>(second), ""));
    // No runtime folder at all: still held.
    EXPECT_FALSE(is_primary(claim_instance(data, std::nullopt)));
}

TEST(SingleInstance, ALaterStartAsksTheFirstToPresentItsWindow) {
    TempDir work;
    const fs::path data = work.path / "data";
    InstanceClaim first = claim_instance(data, work.path);
    ASSERT_TRUE(is_primary(first));
    const int listener = std::get<PrimaryInstance>(first).listener.get();
    InstanceClaim second = claim_instance(data, work.path);
    ASSERT_FALSE(is_primary(second));

    for (std::string id : {std::string(), std::string("launcher-42_TIME1234")}) {
        auto asked = std::async(std::launch::async, [&] { return ask_to_present(std::get<RunningInstance>(second), id); });
        std::vector<std::string> presented;
        while (presented.empty()) serve_present_requests(listener, [&](const std::string& s) { presented.push_back(s); });
        EXPECT_TRUE(asked.get());
        EXPECT_EQ(presented, std::vector<std::string>{id});
    }
    // The first start is gone: nobody answers.
    RunningInstance running = std::get<RunningInstance>(second);
    first = RunningInstance{};
    EXPECT_FALSE(ask_to_present(running, "", std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace ostrel::host

namespace ostrel::host {
namespace {

TEST(PresentRequest, OnlyAWholeRequestLineCounts) {
    struct Case {
        std::string_view received;
        std::optional<std::string> id;
    } cases[] = {
        {"present\n", ""},
        {"present id-1_TIME5\n", "id-1_TIME5"},
        {"present a b\nmore", "a b"},
        {"present", std::nullopt},
        {"present id", std::nullopt},
        {"present \n", std::nullopt},
        {"presently\n", std::nullopt},
        {"raise\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_present_request(c.received), c.id) << c.received;
}

}  // namespace
}  // namespace ostrel::host
