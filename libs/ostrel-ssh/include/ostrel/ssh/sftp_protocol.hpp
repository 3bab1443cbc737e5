#pragma once
// SFTP version 3 on the wire: packet types, flags, status codes, the encoder of requests and the
// pure decoder of server packets. No I/O here; the decoder takes bytes through feed() in any
// pieces and yields whole messages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::ssh::sftp {

enum Type : std::uint8_t {
    kInit = 1,
    kVersion = 2,
    kOpen = 3,
    kClose = 4,
    kRead = 5,
    kWrite = 6,
    kLstat = 7,
    kFstat = 8,
    kSetstat = 9,
    kFsetstat = 10,
    kOpendir = 11,
    kReaddir = 12,
    kRemove = 13,
    kMkdir = 14,
    kRmdir = 15,
    kRealpath = 16,
    kStat = 17,
    kRename = 18,
    kStatus = 101,
    kHandle = 102,
    kData = 103,
    kName = 104,
    kAttrs = 105,
    kExtended = 200,
    kExtendedReply = 201,
};

enum Status : std::uint32_t {
    kOk = 0,
    kEof = 1,
    kNoSuchFile = 2,
    kPermissionDenied = 3,
    kFailure = 4,
    kBadMessage = 5,
    kNoConnection = 6,
    kConnectionLost = 7,
    kOpUnsupported = 8,
};

enum OpenFlags : std::uint32_t {
    kFxfRead = 0x01,
    kFxfWrite = 0x02,
    kFxfAppend = 0x04,
    kFxfCreat = 0x08,
    kFxfTrunc = 0x10,
    kFxfExcl = 0x20,
};

enum AttrFlags : std::uint32_t {
    kAttrSize = 0x1,
    kAttrUidGid = 0x2,
    kAttrPermissions = 0x4,
    kAttrAcModTime = 0x8,
    kAttrExtended = 0x80000000u,
};

// The largest packet the decoder accepts (a READ answer of 256 KiB plus headers, as OpenSSH).
inline constexpr std::uint32_t kMaxPacket = 256 * 1024 + 1024;

struct Attrs {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid, gid;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime, mtime;
    std::vector<std::pair<std::string, std::string>> extended;
    bool operator==(const Attrs&) const = default;
};

struct NameEntry {
    std::string filename;  // raw bytes as the server sent them
    std::string longname;
    Attrs attrs;
    bool operator==(const NameEntry&) const = default;
};

struct VersionMsg {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
    bool operator==(const VersionMsg&) const = default;
};
struct StatusMsg {
    std::uint32_t code = 0;
    std::string message;
    std::string language;
    bool operator==(const StatusMsg&) const = default;
};
struct HandleMsg {
    std::string handle;
    bool operator==(const HandleMsg&) const = default;
};
struct DataMsg {
    std::string data;
    bool operator==(const DataMsg&) const = default;
};
struct NameMsg {
    std::vector<NameEntry> names;
    bool operator==(const NameMsg&) const = default;
};
struct AttrsMsg {
    Attrs attrs;
    bool operator==(const AttrsMsg&) const = default;
};
struct ExtendedReplyMsg {
    std::string data;
    bool operator==(const ExtendedReplyMsg&) const = default;
};

using Body = std::variant<StatusMsg, HandleMsg, DataMsg, NameMsg, AttrsMsg, ExtendedReplyMsg>;

// One decoded server packet: the version answer, or an answer to request `id`.
struct Message {
    std::uint32_t id = 0;  // 0 for the version answer
    std::variant<VersionMsg, StatusMsg, HandleMsg, DataMsg, NameMsg, AttrsMsg, ExtendedReplyMsg> body;
    bool operator==(const Message&) const = default;
};

// Text of a status code as the protocol names it ("no such file", ...).
std::string_view status_text(std::uint32_t code);

// --- encoding -----------------------------------------------------------------------------------

class Writer {
public:
    explicit Writer(std::uint8_t type);
    Writer& u8(std::uint8_t v);
    Writer& u32(std::uint32_t v);
    Writer& u64(std::uint64_t v);
    Writer& str(std::string_view bytes);
    Writer& attrs(const Attrs& a);
    // The finished packet, its length field filled in.
    std::string finish();

private:
    std::string buf_;
};

std::string encode_init(std::uint32_t version = 3);
// A request with an id and one path or handle: OPENDIR, READDIR, CLOSE, REMOVE, RMDIR, REALPATH,
// STAT, LSTAT, FSTAT.
std::string encode_path_request(std::uint8_t type, std::uint32_t id, std::string_view path_or_handle);
std::string encode_open(std::uint32_t id, std::string_view path, std::uint32_t pflags, const Attrs& attrs = {});
std::string encode_read(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t len);
std::string encode_write(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::string_view data);
std::string encode_mkdir(std::uint32_t id, std::string_view path, const Attrs& attrs = {});
std::string encode_rename(std::uint32_t id, std::string_view from, std::string_view to);

// OpenSSH's rename that replaces an existing target at once, as rename(2) does (a link at the
// target is replaced itself); answered with a status. Offered in the version answer, version "1".
inline constexpr std::string_view kPosixRename = "posix-rename@openssh.com";
std::string encode_posix_rename(std::uint32_t id, std::string_view from, std::string_view to);

// --- decoding -----------------------------------------------------------------------------------

// Takes the server's byte stream in pieces of any size. Each whole packet becomes a Message; a
// malformed packet puts the decoder into a failed state with a description.
class Decoder {
public:
    // Appends bytes; returns the messages completed by them (in order). After a failure it returns
    // nothing more and error() holds the description.
    std::vector<Message> feed(std::span<const std::uint8_t> bytes);
    std::vector<Message> feed(std::string_view bytes) {
        return feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    std::string buf_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;
};

// Decodes one packet body (type byte onward); throws std::runtime_error with a description when
// it is malformed.
Message decode_packet(std::string_view packet);

}  // namespace ostrel::ssh::sftp
