/*
 * Checks the SFTP decoder and request encoder against hand-built wire bytes. Test packets are made
 * with `Writer`, and each decode test drives a `Decoder` through `feed`, collecting the returned
 * messages and reading `error()`. Valid packets must decode the same however the bytes are split
 * across feeds. A malformed packet leaves the decoder failed, and later feeds return nothing.
 * Encoder tests compare exact byte strings.
 */
#include "ostrel/ssh/sftp_protocol.hpp"

#include <gtest/gtest.h>

using namespace ostrel::ssh::sftp;

namespace {

// Builds a STATUS reply that always carries the language tag "en".
std::string status(std::uint32_t id, std::uint32_t code, std::string msg) {
    return Writer(kStatus).u32(id).u32(code).str(msg).str("en").finish();
}

// Feeds `wire` split at `cut` and returns all messages, or the decoder's error.
std::vector<Message> feed_split(const std::string& wire, std::size_t cut, std::optional<std::string>* error = nullptr) {
    // A fresh decoder per call means the two slices are its only input. With cut 0 or cut equal to
    // the size, one slice is empty, so empty feeds are exercised too.
    Decoder d;
    auto a = d.feed(std::string_view(wire).substr(0, cut));
    auto b = d.feed(std::string_view(wire).substr(cut));
    a.insert(a.end(), b.begin(), b.end());
    if (error) *error = d.error();
    return a;
}

}  // namespace

TEST(SftpDecoder, WholeMessagesAtEverySplit) {
    Attrs full;
    // 5368709120 is 5 GiB, above 32 bits, so a truncated size field would fail the comparison.
    full.size = 5368709120ull;
    full.uid = 1000;
    full.gid = 100;
    full.permissions = 040755;
    full.atime = 1;
    full.mtime = 2;
    full.extended = {{"k", "v"}};
    Attrs none;

    struct Case {
        const char* what;
        std::string wire;
        Message want;
    };
    const Case cases[] = {
        {"version with extension", Writer(kVersion).u32(3).str("posix-rename@openssh.com").str("1").finish(),
         Message{0, VersionMsg{3, {{"posix-rename@openssh.com", "1"}}}}},
        {"status", status(7, kNoSuchFile, "No such file"), Message{7, StatusMsg{kNoSuchFile, "No such file", "en"}}},
        {"status without message", Writer(kStatus).u32(8).u32(kOk).finish(), Message{8, StatusMsg{kOk, "", ""}}},
        {"handle", Writer(kHandle).u32(1).str(std::string("\0h", 2)).finish(),
         Message{1, HandleMsg{std::string("\0h", 2)}}},
        {"data", Writer(kData).u32(2).str("hello").finish(), Message{2, DataMsg{"hello"}}},
        {"empty name list", Writer(kName).u32(3).u32(0).finish(), Message{3, NameMsg{}}},
        {"names with raw bytes and attributes",
         Writer(kName).u32(4).u32(2).str(std::string("a\0\xFF", 3)).str("long").attrs(full).str("b").str("").attrs(none).finish(),
         Message{4, NameMsg{{{std::string("a\0\xFF", 3), "long", full}, {"b", "", none}}}}},
        {"attrs", Writer(kAttrs).u32(5).attrs(full).finish(), Message{5, AttrsMsg{full}}},
    };
    for (const auto& c : cases) {
        // The bound is inclusive, so both the empty-first and the empty-second split are tried.
        for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
            std::optional<std::string> err;
            auto got = feed_split(c.wire, cut, &err);
            // gtest only evaluates the streamed text when the assertion fails, so `*err` is
            // dereferenced only when an error is present.
            ASSERT_FALSE(err) << c.what << " cut " << cut << ": " << *err;
            ASSERT_EQ(got.size(), 1u) << c.what << " cut " << cut;
            EXPECT_EQ(got[0], c.want) << c.what << " cut " << cut;
        }
    }
}

TEST(SftpDecoder, SeveralPacketsInOneFeedAndByteByByte) {
    // Three packets are concatenated with no separator, so the decoder must find each boundary
    // from the length prefixes.
    std::string wire = status(1, kOk, "") + Writer(kData).u32(2).str("xy").finish() + status(3, kEof, "");
    Decoder whole;
    EXPECT_EQ(whole.feed(wire).size(), 3u);
    Decoder bytewise;
    std::size_t n = 0;
    // Each call feeds a one-byte view, and messages come out on whichever call completes them, so
    // the counts are summed.
    for (char ch : wire) n += bytewise.feed(std::string_view(&ch, 1)).size();
    EXPECT_EQ(n, 3u);
}

TEST(SftpDecoder, MalformedPacketsFailTheStream) {
    struct Case {
        const char* what;
        std::string wire;
    };
    const Case cases[] = {
        {"zero length", std::string("\0\0\0\0", 4)},
        {"length beyond the limit", std::string("\x7f\0\0\0", 4)},
        {"unknown type", Writer(77).u32(1).finish()},
        {"string longer than the packet", Writer(kData).u32(1).u32(100).finish()},
        {"truncated attributes", Writer(kAttrs).u32(1).u32(kAttrSize).u32(0).finish()},
        {"name count beyond the packet", Writer(kName).u32(1).u32(100000).finish()},
    };
    for (const auto& c : cases) {
        Decoder d;
        // A valid STATUS follows the bad bytes, and the empty result shows the decoder does not
        // resynchronise after a failure.
        auto got = d.feed(c.wire + status(9, kOk, ""));
        EXPECT_TRUE(got.empty()) << c.what;
        EXPECT_TRUE(d.error()) << c.what;
        EXPECT_TRUE(d.feed(status(10, kOk, "")).empty()) << c.what << ": nothing after a failure";
    }
}

TEST(SftpEncoder, RequestsOnTheWire) {
    using namespace std::string_literals;
    // The INIT packet is length 5, type 1, then version 3.
    EXPECT_EQ(encode_init(), "\0\0\0\x05\x01\0\0\0\x03"s);
    // MKDIR with an empty attribute set: flags 0 and nothing else.
    EXPECT_EQ(encode_mkdir(1, "d"), "\0\0\0\x0e\x0e\0\0\0\x01\0\0\0\x01" "d" "\0\0\0\0"s);
    // OPEN for write, create, truncate: pflags 0x1A.
    EXPECT_EQ(encode_open(2, "f", kFxfWrite | kFxfCreat | kFxfTrunc), "\0\0\0\x12\x03\0\0\0\x02\0\0\0\x01" "f" "\0\0\0\x1a\0\0\0\0"s);
    // The 64-bit offset 0x100000000 goes out as high word 1 and low word 0, and the length 8192 is
    // 0x2000. Type, id, handle, offset and length total 1+4+5+8+4 = 22 = 0x16.
    EXPECT_EQ(encode_read(3, "h", 0x100000000ull, 8192), "\0\0\0\x16\x05\0\0\0\x03\0\0\0\x01h\0\0\0\x01\0\0\0\0\0\0\x20\0"s);
}
