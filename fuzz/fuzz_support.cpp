/*
 * Helpers shared by the harnesses. Input hands out bytes from the front of the fuzzer data and
 * yields zeros or empty views once it is used up. fail prints the broken property and aborts, and
 * is_utf8 is a standalone UTF-8 validator. skippable_value accepts a JSON value only if nlohmann
 * parses it and it nests at most 100 deep. The scratch folder is made on first use and kept for
 * the whole process.
 */
#include "fuzz_support.hpp"

#include "ostrel/testing/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace ostrel::fuzz {

std::uint8_t Input::u8() {
    auto b = bytes(1);
    // An exhausted input reads as 0 rather than failing.
    return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}

std::uint16_t Input::u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }

std::uint32_t Input::u32() { return std::uint32_t{u16()} << 16 | u16(); }

std::string_view Input::bytes(std::size_t n) {
    // substr clamps n to what is left, so near the end fewer than n bytes come back, and none once
    // the input is used up.
    auto out = rest_.substr(0, n);
    rest_.remove_prefix(out.size());
    return out;
}

void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "\n*** %.*s\n", static_cast<int>(what.size()), what.data());
    // Only the first 2000 bytes of the detail are escaped and printed.
    if (!detail.empty()) std::fprintf(stderr, "    %s\n", printable(detail.substr(0, 2000)).c_str());
    std::abort();
}

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is invalid.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3Fu);
        }
        // For example, E2 82 AC builds cp 0x20AC, which is at least 0x800 and so passes; E0 80 80
        // builds 0, an overlong form, and is rejected.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

namespace {

// Nesting depth of JSON text: brackets outside strings.
std::size_t json_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is consumed, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closer at depth 0 is ignored, so depth never wraps below zero.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

bool skippable_value(std::string_view value) {
    if (value.starts_with("\xEF\xBB\xBF")) return false;  // nlohmann skips a byte-order mark
    if (value.find('\0') != std::string_view::npos) return false;  // and stops at a NUL byte
    // The cheap depth scan runs first, so deeply nested text never reaches the parser.
    return json_depth(value) <= 100 && nlohmann::json::accept(value.begin(), value.end());
}

std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        // A backslash is escaped too, as \x5C, so a literal "\x41" in the input cannot be mistaken
        // for an escaped byte.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

namespace {

test::TempDir make_scratch() {
    try {
        return test::TempDir("ostrel-fuzz");
    } catch (const std::system_error&) {
        fail("cannot make a scratch folder");
    }
}

}  // namespace

const std::filesystem::path& scratch_dir() {
    // As a function-local static, the folder is made once, on the first call, and destroyed at
    // static destruction.
    static const test::TempDir dir = make_scratch();
    return dir.path;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state after the write catches both a failed open and a failed write.
    if (!out) fail("cannot write a scratch file", path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace ostrel::fuzz
