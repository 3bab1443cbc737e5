// The Telnet option engine on server bytes cut into arbitrary reads.
//
// Input: cols (2 bytes), rows (2 bytes), a count of cut points and the cuts (one byte each, as
// distances), then the server's bytes. Checks: the cut reads give exactly what one read gives;
// data never exceeds the input and replies stay within a fixed multiple of it; bytes escaped by
// telnet_escape come back as the same data with no reply.

#include "fuzz_support.hpp"
#include "ostrel/telnet/telnet_engine.hpp"

#include <vector>

using namespace ostrel;
using namespace ostrel::telnet;

namespace {

// The longest reply per input byte: IAC SB TTYPE SEND IAC SE (6 bytes) answers with 20 bytes;
// IAC DO NAWS (3 bytes) answers with IAC WILL NAWS and a size report of at most 14 bytes.
constexpr std::size_t kReplyPerByte = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint32_t cols = in.u16() * 3u, rows = in.u16() * 3u;  // also above 65535
    std::vector<std::size_t> cuts(in.u8() % 16);
    for (auto& c : cuts) c = in.u8();
    const auto stream = fuzz::as_bytes(in.rest());

    TelnetEngine whole(cols, rows);
    FeedResult once = telnet_feed(whole, stream);
    fuzz::check(once.data.size() <= stream.size(), "more data than bytes received");
    fuzz::check(once.replies.size() <= kReplyPerByte * stream.size() + 20, "replies out of bound");

    TelnetEngine cut(cols, rows);
    Bytes cut_data, replies;
    std::size_t at = 0;
    for (std::size_t c : cuts) {
        std::size_t n = std::min(c, stream.size() - at);
        FeedResult r = telnet_feed(cut, stream.subspan(at, n));
        cut_data.insert(cut_data.end(), r.data.begin(), r.data.end());
        replies.insert(replies.end(), r.replies.begin(), r.replies.end());
        at += n;
    }
    FeedResult last = telnet_feed(cut, stream.subspan(at));
    cut_data.insert(cut_data.end(), last.data.begin(), last.data.end());
    replies.insert(replies.end(), last.replies.begin(), last.replies.end());
    fuzz::check(cut_data == once.data, "cut reads give other data than one read");
    fuzz::check(replies == once.replies, "cut reads give other replies than one read");
    fuzz::check(cut.mode == whole.mode, "cut reads end in another state");

    // Escaped bytes read in a fresh engine are plain data.
    TelnetEngine plain(cols, rows);
    Bytes escaped = telnet_escape(stream);
    FeedResult back = telnet_feed(plain, escaped);
    fuzz::check(Bytes(stream.begin(), stream.end()) == back.data, "escaped bytes do not come back");
    fuzz::check(back.replies.empty(), "escaped bytes were answered");
    return 0;
}
