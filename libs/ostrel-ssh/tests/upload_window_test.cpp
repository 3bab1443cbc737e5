/*
 * Drives UploadWindow through simulated uploads without any network. One loop plays both the file
 * reader and the server. It fills each chunk the window asks for, queues the writes the window
 * hands out, and answers them one at a time, oldest or newest first. A chosen offset can be
 * refused. Each table case then compares the resulting remote image, the failure text, the sent
 * and confirmed counts and the writes per batch.
 */
#include "ostrel/ssh/upload_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ostrel::ssh::UploadWindow;

enum class Order { InOrder, Reversed };

// One write as the window produced it, with its bytes copied out of the window's buffer.
struct Write {
    std::uint64_t offset;
    std::string bytes;
};

struct Copy {
    std::string remote;  // the server's file as the writes left it
    std::vector<std::size_t> batches;  // writes per batch
    std::optional<std::string> failure;
    std::uint64_t sent = 0, confirmed = 0;
};

// Runs an upload of `file` through the window as the copy does: the file read in chunks when the
// window asks, its writes answered one at a time in `order`, the write at `fail_at` refused.
// `ahead` writes of the whole file went out before the window was made.
Copy run(const std::string& file, std::size_t chunk, Order order, std::optional<std::uint64_t> fail_at,
         bool whole_ahead = false) {
    // Each write carries at most 4 bytes, so a ten-byte file becomes writes at offsets 0, 4 and 8
    // of 4, 4 and 2 bytes.
    const std::uint32_t piece = 4;
    std::deque<Write> out;
    Copy copy;
    ostrel::ssh::WritesAhead ahead;
    if (whole_ahead) {
        for (std::size_t at = 0; at < file.size(); at += piece) out.push_back({at, file.substr(at, piece)});
        // Built from the count of queued writes, the file size and true, matching the queue filled
        // just above.
        ahead = {static_cast<unsigned>(out.size()), file.size(), true};
    }
    UploadWindow window(piece, chunk, 64, ahead);
    std::size_t read = 0;
    // The 10000 cap ends the test if the window never drains.
    for (int answers = 0; answers < 10000; ++answers) {
        if (window.may_send()) {
            std::size_t writes = 0;
            for (;;) {
                if (window.wants_chunk()) {
                    auto room = window.room_for_chunk();
                    // At the end of the file n is 0. With chunk 6 and ten bytes the reads are 6, 4
                    // and then 0.
                    const std::size_t n = std::min(room.size(), file.size() - read);
                    std::memcpy(room.data(), file.data() + read, n);
                    read += n;
                    window.chunk_read(n);
                    if (window.file_ended()) break;
                }
                auto write = window.next_write();
                if (!write) break;
                out.push_back({write->offset, std::string(write->bytes)});
                ++writes;
            }
            // A batch is recorded for every turn the window allows sending, even one with no
            // writes, which is why an empty file gives {0}.
            copy.batches.push_back(writes);
        }
        // Every write the window counts as in flight must still be queued here unanswered.
        EXPECT_EQ(window.in_flight(), out.size());
        EXPECT_LE(window.in_flight(), 64u);
        if (window.in_flight() == 0) break;
        const Write w = order == Order::InOrder ? out.front() : out.back();
        if (order == Order::InOrder) out.pop_front();
        else out.pop_back();
        // Refusing offset 4 stops the copy with only the first write applied, which leaves "0123"
        // remotely.
        if (fail_at == w.offset) {
            window.on_failure("permission denied", 1ms);
            break;
        }
        // The image grows to cover each write, so reversed answers such as offset 8 first still
        // land in place.
        if (copy.remote.size() < w.offset + w.bytes.size()) copy.remote.resize(w.offset + w.bytes.size());
        copy.remote.replace(w.offset, w.bytes.size(), w.bytes);
        window.on_written(static_cast<std::uint32_t>(w.bytes.size()), 1ms);
    }
    copy.failure = window.failure();
    copy.sent = window.sent();
    copy.confirmed = window.confirmed();
    return copy;
}

TEST(SftpUploadWindow, AnswerOrders) {
    const std::string ten = "0123456789";
    std::string many(300, '\0');
    // 300 bytes at 4 per write make 75 writes, more than the window's 64.
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        std::string file;
        std::size_t chunk;
        Order order;
        std::optional<std::uint64_t> fail_at;
        bool whole_ahead;
        std::string remote;
        std::vector<std::size_t> batches;  // empty: not checked
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases = {
        {"in order", ten, 8, Order::InOrder, {}, false, ten, {3}, {}},
        {"reversed", ten, 8, Order::Reversed, {}, false, ten, {3}, {}},
        {"chunks that end mid-piece", ten, 6, Order::Reversed, {}, false, ten, {3}, {}},
        {"an empty file sends no write", "", 8, Order::InOrder, {}, false, "", {0}, {}},
        {"sent whole ahead: nothing more goes out", ten, 8, Order::Reversed, {}, true, ten, {}, {}},
        // 75 writes: 64 fill the window, and the rest go out once a batch of 8 fits again.
        {"more writes than the window holds", many, 40, Order::InOrder, {}, false, many, {64, 8, 3}, {}},
        {"more writes than the window, reversed", many, 40, Order::Reversed, {}, false, many, {64, 8, 3}, {}},
        {"a failed write fails the copy", ten, 8, Order::InOrder, 4, false, "0123", {3}, "permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Copy copy = run(c.file, c.chunk, c.order, c.fail_at, c.whole_ahead);
        EXPECT_EQ(copy.remote, c.remote);
        EXPECT_EQ(copy.failure, c.failure);
        // The failing case still counts 10 bytes as sent but confirms only the 4 that were
        // written.
        EXPECT_EQ(copy.confirmed, c.remote.size());
        EXPECT_EQ(copy.sent, c.file.size());
        if (!c.batches.empty()) {
            EXPECT_EQ(copy.batches, c.batches);
        }
    }
}

}  // namespace
