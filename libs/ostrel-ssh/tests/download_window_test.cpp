/*
 * Checks the download window against a simulated server that answers one read at a time, in order
 * or newest first. The run loop takes batches of reads from the window, answers them with data,
 * short data, an end status or an over-long answer, and writes what the window gives back after
 * each answer. Each case in the table compares the bytes written, the failure, and where given the
 * exact reads asked.
 */
#include "ostrel/ssh/download_window.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ostrel::ssh::DownloadWindow;
using ostrel::ssh::ReadRequest;

enum class Order { InOrder, Reversed };

// A server's file and how it answers reads.
struct Server {
    std::string file;
    std::uint32_t most = 1u << 20;                  // the most bytes one answer carries
    std::optional<std::uint64_t> one_byte_more_at{};  // the read at this offset gets a byte more than asked
    bool empty_data_at_end = false;                 // zero-length data in place of the end status
};

struct Copy {
    // Holds the bytes written, every read asked in order, the window's failure, and how many
    // batches said the last reads were out.
    std::string written;
    std::vector<ReadRequest> asked;
    std::optional<std::string> failure;
    int last_reads_told = 0;
};

// Runs a download through the window as the copy does, one answer at a time in `order`, writing
// after each answer what follows on.
Copy run(const Server& server, std::optional<std::uint64_t> size, std::uint32_t piece, Order order) {
    DownloadWindow window(size, piece, 64);
    std::deque<ReadRequest> out;
    Copy copy;
    std::string chunk;
    // The cap on answers ends a run whose window never reaches Done, so a fault fails the checks
    // instead of hanging.
    for (int answers = 0; answers < 10000; ++answers) {
        if (auto batch = window.next_batch()) {
            out.insert(out.end(), batch->reads.begin(), batch->reads.end());
            copy.asked.insert(copy.asked.end(), batch->reads.begin(), batch->reads.end());
            if (batch->last_reads_out) ++copy.last_reads_told;
        }
        // Every read the window counts as in flight must still be waiting in `out`.
        EXPECT_EQ(window.in_flight(), out.size());
        // Done ends the run. ReadOn asks for another batch before any answer. Any other value
        // answers one read.
        const auto next = window.after_batch();
        if (next == DownloadWindow::Next::Done) break;
        if (next == DownloadWindow::Next::ReadOn) continue;
        // InOrder answers the oldest read, Reversed the newest.
        const ReadRequest read = order == Order::InOrder ? out.front() : out.back();
        if (order == Order::InOrder) out.pop_front();
        else out.pop_back();
        // A read at or past the file's end gets the end status, or empty data when the server is
        // set to send that instead.
        if (read.offset >= server.file.size()) {
            if (server.empty_data_at_end) window.on_data(read, "", 1ms);
            else window.on_end(read, 1ms);
        } else {
            // substr stops at the file's end and `most` caps the length, so both make short
            // answers. With most 3, read {0,4} gets "012", and the window then asks {3,1}.
            std::string bytes = server.file.substr(read.offset, std::min(read.len, server.most));
            // The comparison holds only when the offset is set and equal. The answer is then the
            // whole asked range plus one byte.
            if (server.one_byte_more_at == read.offset) bytes = server.file.substr(read.offset, read.len) + "!";
            window.on_data(read, std::move(bytes), 1ms);
        }
        // Stopping before take_writable shows that a refused answer leaves nothing new written.
        if (window.failure()) break;
        window.take_writable(chunk);
        copy.written += chunk;
        EXPECT_EQ(window.written(), copy.written.size());
    }
    copy.failure = window.failure();
    return copy;
}

TEST(SftpDownloadWindow, AnswerOrders) {
    const std::string ten = "0123456789";
    struct Case {
        const char* name;
        Server server;
        std::optional<std::uint64_t> size;  // what the attributes said
        Order order;
        std::string written;
        std::vector<ReadRequest> asked;  // empty: not checked
        std::optional<std::string> failure;
    };
    // With size 10 and pieces of 4, the reads are {0,4}, {4,4}, {8,2} cut at the size, and {10,4}
    // to find the end. Reversed answers for a longer answer at 4 reach {4,4} before {0,4}, so
    // nothing is written.
    const std::vector<Case> cases = {
        {"in order", {.file = ten}, 10, Order::InOrder, ten, {{0, 4}, {4, 4}, {8, 2}, {10, 4}}, {}},
        {"reversed", {.file = ten}, 10, Order::Reversed, ten, {{0, 4}, {4, 4}, {8, 2}, {10, 4}}, {}},
        {"short reads have the rest asked again", {.file = ten, .most = 3}, 10, Order::InOrder, ten,
         {{0, 4}, {4, 4}, {8, 2}, {10, 4}, {3, 1}, {7, 1}}, {}},
        {"short reads, reversed", {.file = ten, .most = 3}, 10, Order::Reversed, ten, {}, {}},
        {"the end comes before the size said", {.file = "012345"}, 10, Order::InOrder, "012345",
         {{0, 4}, {4, 4}, {8, 2}, {10, 4}, {6, 2}}, {}},
        {"early end, reversed, with short reads", {.file = "012345", .most = 3}, 10, Order::Reversed, "012345", {}, {}},
        {"the file grew after its size was read", {.file = ten}, 6, Order::InOrder, ten, {}, {}},
        {"no size: reads on to the end", {.file = ten}, std::nullopt, Order::Reversed, ten, {}, {}},
        {"zero-length data marks the end", {.file = ten, .empty_data_at_end = true}, 10, Order::InOrder, ten, {}, {}},
        {"an empty file", {.file = ""}, 0, Order::InOrder, "", {{0, 4}}, {}},
        {"an answer longer than asked is refused, unwritten", {.file = ten, .one_byte_more_at = 4}, 10, Order::InOrder, "0123", {},
         "the server answered more bytes than were asked for"},
        {"a longer answer that arrives first writes nothing", {.file = ten, .one_byte_more_at = 4}, 10, Order::Reversed, "", {},
         "the server answered more bytes than were asked for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Copy copy = run(c.server, c.size, 4, c.order);
        EXPECT_EQ(copy.written, c.written);
        EXPECT_EQ(copy.failure, c.failure);
        if (!c.asked.empty()) {
            EXPECT_EQ(copy.asked, c.asked);
        }
        // A run without a failure must mark exactly one batch as holding the last reads.
        if (!c.failure) {
            EXPECT_EQ(copy.last_reads_told, 1);
        }
    }
}

}  // namespace
