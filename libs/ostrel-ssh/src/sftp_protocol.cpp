/*
 * Builds and parses SFTP packets. Writer appends big-endian fields after four reserved bytes and
 * fills in the length in finish(), and the encode_* helpers chain it for each request.
 * decode_packet reads one packet body, without its length prefix, through a bounds-checked Reader
 * that throws on short input. Decoder::feed collects stream bytes, splits them into
 * length-prefixed frames and decodes each one. After the first bad frame it stops for good.
 */
#include "ostrel/ssh/sftp_protocol.hpp"

#include <stdexcept>

namespace ostrel::ssh::sftp {

// Any code outside the listed constants maps to "unknown status" rather than failing.
std::string_view status_text(std::uint32_t code) {
    switch (code) {
        case kOk: return "ok";
        case kEof: return "end of file";
        case kNoSuchFile: return "no such file";
        case kPermissionDenied: return "permission denied";
        case kFailure: return "failure";
        case kBadMessage: return "bad message (what OpenSSH's server answers for a path too long or not valid)";
        case kNoConnection: return "no connection";
        case kConnectionLost: return "connection lost";
        case kOpUnsupported: return "operation unsupported";
        default: return "unknown status";
    }
}

Writer::Writer(std::uint8_t type) {
    // Four zero bytes hold the place of the length prefix, which finish() overwrites once the body
    // is complete.
    buf_.assign(4, '\0');
    u8(type);
}

Writer& Writer::u8(std::uint8_t v) {
    buf_.push_back(static_cast<char>(v));
    return *this;
}

Writer& Writer::u32(std::uint32_t v) {
    // Shifts 24, 16, 8, 0 emit the value most significant byte first; 0x01020304 becomes bytes 01
    // 02 03 04.
    for (int s = 24; s >= 0; s -= 8) buf_.push_back(static_cast<char>((v >> s) & 0xFF));
    return *this;
}

Writer& Writer::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
}

Writer& Writer::str(std::string_view bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    buf_.append(bytes);
    return *this;
}

// Fields follow the flags word in the same order Reader::attrs reads them. A uid without a gid, or
// an atime without an mtime, is dropped entirely. A size that is present but zero is still sent.
Writer& Writer::attrs(const Attrs& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= kAttrSize;
    if (a.uid && a.gid) flags |= kAttrUidGid;
    if (a.permissions) flags |= kAttrPermissions;
    if (a.atime && a.mtime) flags |= kAttrAcModTime;
    if (!a.extended.empty()) flags |= kAttrExtended;
    u32(flags);
    if (flags & kAttrSize) u64(*a.size);
    if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
    if (flags & kAttrPermissions) u32(*a.permissions);
    if (flags & kAttrAcModTime) u32(*a.atime).u32(*a.mtime);
    if (flags & kAttrExtended) {
        u32(static_cast<std::uint32_t>(a.extended.size()));
        for (const auto& [k, v] : a.extended) str(k).str(v);
    }
    return *this;
}

std::string Writer::finish() {
    // The length counts everything after the prefix, type byte included; encode_init gives 1 + 4 =
    // 5, so the prefix is 00 00 00 05.
    auto n = static_cast<std::uint32_t>(buf_.size() - 4);
    for (int i = 0; i < 4; ++i) buf_[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
    // buf_ is moved out, so finish() is meant to be the last call on a Writer.
    return std::move(buf_);
}

// Init carries only the version and no request id.
std::string encode_init(std::uint32_t version) { return Writer(kInit).u32(version).finish(); }

// Shared by every request whose body is just an id and one string, such as a path or a handle.
std::string encode_path_request(std::uint8_t type, std::uint32_t id, std::string_view path_or_handle) {
    return Writer(type).u32(id).str(path_or_handle).finish();
}

std::string encode_open(std::uint32_t id, std::string_view path, std::uint32_t pflags, const Attrs& attrs) {
    return Writer(kOpen).u32(id).str(path).u32(pflags).attrs(attrs).finish();
}

std::string encode_read(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t len) {
    return Writer(kRead).u32(id).str(handle).u64(offset).u32(len).finish();
}

std::string encode_write(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::string_view data) {
    return Writer(kWrite).u32(id).str(handle).u64(offset).str(data).finish();
}

std::string encode_mkdir(std::uint32_t id, std::string_view path, const Attrs& attrs) {
    return Writer(kMkdir).u32(id).str(path).attrs(attrs).finish();
}

std::string encode_rename(std::uint32_t id, std::string_view from, std::string_view to) {
    return Writer(kRename).u32(id).str(from).str(to).finish();
}

std::string encode_posix_rename(std::uint32_t id, std::string_view from, std::string_view to) {
    // Sent as an extended request: the extension name comes first, then the two paths.
    return Writer(kExtended).u32(id).str(kPosixRename).str(from).str(to).finish();
}

namespace {

// Reads sequentially from a borrowed view, so the packet must outlive the Reader. Any short read
// throws.
class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    std::uint8_t u8() {
        need(1);
        return static_cast<std::uint8_t>(b_[p_++]);
    }
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(b_[p_++]);
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    std::string str() {
        std::uint32_t n = u32();
        need(n);
        std::string s(b_.substr(p_, n));
        p_ += n;
        return s;
    }
    Attrs attrs() {
        Attrs a;
        std::uint32_t flags = u32();
        if (flags & kAttrSize) a.size = u64();
        if (flags & kAttrUidGid) {
            a.uid = u32();
            a.gid = u32();
        }
        if (flags & kAttrPermissions) a.permissions = u32();
        if (flags & kAttrAcModTime) {
            a.atime = u32();
            a.mtime = u32();
        }
        if (flags & kAttrExtended) {
            std::uint32_t n = u32();
            for (std::uint32_t i = 0; i < n; ++i) {
                auto k = str();
                auto v = str();
                a.extended.emplace_back(std::move(k), std::move(v));
            }
        }
        return a;
    }
    bool at_end() const { return p_ == b_.size(); }

private:
    void need(std::size_t n) const {
        // The check subtracts rather than adding p_ + n, so a huge length from the wire cannot
        // wrap around; p_ never passes b_.size().
        if (b_.size() - p_ < n) throw std::runtime_error("truncated packet");
    }
    std::string_view b_;
    std::size_t p_ = 0;
};

}  // namespace

// The packet starts at its type byte. A Version packet has no id, and its extension pairs run to
// the end of the packet.
Message decode_packet(std::string_view packet) {
    Reader r(packet);
    Message m;
    std::uint8_t type = r.u8();
    if (type == kVersion) {
        VersionMsg v;
        v.version = r.u32();
        while (!r.at_end()) {
            auto k = r.str();
            auto val = r.str();
            v.extensions.emplace_back(std::move(k), std::move(val));
        }
        m.body = std::move(v);
        return m;
    }
    // Every other accepted type carries the request id right after the type byte.
    m.id = r.u32();
    switch (type) {
        case kStatus: {
            StatusMsg s;
            s.code = r.u32();
            // Some old servers leave out message and language.
            if (!r.at_end()) s.message = r.str();
            if (!r.at_end()) s.language = r.str();
            m.body = std::move(s);
            break;
        }
        case kHandle: m.body = HandleMsg{r.str()}; break;
        case kData: m.body = DataMsg{r.str()}; break;
        case kName: {
            NameMsg n;
            std::uint32_t count = r.u32();
            // Every name needs at least 12 bytes, so a count beyond that is malformed.
            if (count > packet.size() / 12) throw std::runtime_error("name count exceeds packet");
            // The reserve is bounded by the check above, so a forged count cannot force a huge
            // allocation.
            n.names.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                NameEntry e;
                e.filename = r.str();
                e.longname = r.str();
                e.attrs = r.attrs();
                n.names.push_back(std::move(e));
            }
            m.body = std::move(n);
            break;
        }
        case kAttrs: m.body = AttrsMsg{r.attrs()}; break;
        // Offset 5 skips the type byte and the 4-byte id; the rest is kept raw for the caller to
        // parse.
        case kExtendedReply: m.body = ExtendedReplyMsg{std::string(packet.substr(5))}; break;
        default: throw std::runtime_error("unexpected packet type " + std::to_string(type));
    }
    return m;
}

// Returns the messages completed by these bytes. A partial frame stays in buf_ for the next call.
// Once error_ is set, every later call returns empty.
std::vector<Message> Decoder::feed(std::span<const std::uint8_t> bytes) {
    std::vector<Message> out;
    if (error_) return out;
    buf_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (buf_.size() - pos_ >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
        std::uint32_t len = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        // Length zero is rejected because a packet needs at least its type byte. kMaxPacket caps
        // what one frame may ask to be buffered.
        if (len == 0 || len > kMaxPacket) {
            error_ = "bad packet length " + std::to_string(len);
            return out;
        }
        if (buf_.size() - pos_ - 4 < len) break;
        try {
            out.push_back(decode_packet(std::string_view(buf_).substr(pos_ + 4, len)));
        } catch (const std::exception& e) {
            error_ = std::string("malformed packet: ") + e.what();
            // Messages decoded before the bad frame are still returned; the bad frame and anything
            // after it are not.
            return out;
        }
        pos_ += 4 + static_cast<std::size_t>(len);
    }
    // Consumed bytes are erased only when the buffer is drained or more than 64 KiB has been
    // consumed, rather than once per packet.
    if (pos_ > 0 && (pos_ == buf_.size() || pos_ > 64 * 1024)) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    return out;
}

}  // namespace ostrel::ssh::sftp
