// The SFTP v3 decoder on a server's byte stream cut into arbitrary reads.
//
// Input: a count of cut points and the cuts (one byte each, as distances), then the stream.
// Checks: the cut reads give exactly the messages and the failure of one read; every message,
// written again with the request encoder's Writer, decodes to itself.

#include "fuzz_support.hpp"
#include "ostrel/ssh/sftp_protocol.hpp"

#include <vector>

using namespace ostrel;
using namespace ostrel::ssh::sftp;

namespace {

std::string encode(const Message& m) {
    struct Visit {
        std::uint32_t id;
        std::string operator()(const VersionMsg& v) {
            Writer w(kVersion);
            w.u32(v.version);
            for (const auto& [k, val] : v.extensions) w.str(k).str(val);
            return w.finish();
        }
        std::string operator()(const StatusMsg& s) {
            return Writer(kStatus).u32(id).u32(s.code).str(s.message).str(s.language).finish();
        }
        std::string operator()(const HandleMsg& h) { return Writer(kHandle).u32(id).str(h.handle).finish(); }
        std::string operator()(const DataMsg& d) { return Writer(kData).u32(id).str(d.data).finish(); }
        std::string operator()(const NameMsg& n) {
            Writer w(kName);
            w.u32(id).u32(static_cast<std::uint32_t>(n.names.size()));
            for (const auto& e : n.names) w.str(e.filename).str(e.longname).attrs(e.attrs);
            return w.finish();
        }
        std::string operator()(const AttrsMsg& a) { return Writer(kAttrs).u32(id).attrs(a.attrs).finish(); }
        std::string operator()(const ExtendedReplyMsg& x) {
            Writer w(kExtendedReply);
            w.u32(id);
            for (char c : x.data) w.u8(static_cast<std::uint8_t>(c));
            return w.finish();
        }
    };
    return std::visit(Visit{m.id}, m.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::vector<std::size_t> cuts(in.u8() % 16);
    for (auto& c : cuts) c = in.u16();
    const std::string_view stream = in.rest();

    Decoder whole;
    const std::vector<Message> once = whole.feed(stream);

    Decoder cut;
    std::vector<Message> pieces;
    std::size_t at = 0;
    auto take = [&](std::size_t n) {
        for (auto& m : cut.feed(stream.substr(at, n))) pieces.push_back(std::move(m));
        at += n;
    };
    for (std::size_t c : cuts) take(std::min(c, stream.size() - at));
    take(stream.size() - at);
    fuzz::check(pieces == once, "cut reads give other messages than one read");
    fuzz::check(cut.error() == whole.error(), "cut reads fail otherwise than one read", cut.error().value_or("none"));

    for (const Message& m : once) {
        const std::string packet = encode(m);
        if (packet.size() > kMaxPacket + 4) continue;  // a status given without its texts grows
        Decoder again;
        auto back = again.feed(packet);
        fuzz::check(!again.error() && back.size() == 1 && back[0] == m, "a message does not survive being written again",
                    again.error().value_or(""));
    }
    return 0;
}
