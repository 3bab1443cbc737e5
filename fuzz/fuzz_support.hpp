#pragma once
// What the harnesses share: a reader over the fuzzer's bytes, a check that stops the run with a
// message, a UTF-8 check written apart from the program's own, and a scratch folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::fuzz {

// Takes values from the front of the input; past the end every value is zero or empty.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
    bool empty() const { return rest_.empty(); }
    std::size_t size() const { return rest_.size(); }
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    // Up to n bytes.
    std::string_view bytes(std::size_t n);
    // A piece whose length is the next byte (0 to 255).
    std::string_view piece() { return bytes(u8()); }
    std::string_view rest() { return bytes(rest_.size()); }

private:
    std::string_view rest_;
};

// Reports the broken property and aborts, which the fuzzer records as a crash with its input.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});
inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// Well-formed UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s);

// True when an unknown member holding this value must be skipped by any reader: an independent
// JSON parser (nlohmann) takes it as well-formed, and it nests at most 100 deep (well under the
// stores' limit, whose own levels come on top).
bool skippable_value(std::string_view value);

// Bytes shown as C escapes, for failure messages.
std::string printable(std::string_view s);

// A folder of this process for scratch files, removed at exit.
const std::filesystem::path& scratch_dir();

// Replaces the file's contents.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace ostrel::fuzz
