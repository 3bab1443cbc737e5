#include "lib/base64.hpp"

#include <sodium.h>

#include <array>

namespace ostrel {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, std::uint8_t byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Errors are classified, and their offsets chosen, in the order the page's codec reports them:
// the body's complete groups first (any "=" there is an invalid symbol), then the last group
// (misplaced padding, a lone symbol, missing padding, unused bits).
std::variant<Bytes, std::string> base64_decode(std::string_view text) {
    const std::size_t len = text.size();
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::size_t rem = len % 4;

    // A trailing stray character, such as a line break, is reported as itself.
    if (rem == 1 && at(len - 1) != kPad && kTable[at(len - 1)] == kInvalid) return invalid_symbol(len - 1, at(len - 1));

    // Every group but the last is decoded here; the last may carry padding.
    std::size_t body = len - rem;
    if (rem == 0) body = body >= 4 ? body - 4 : 0;

    Bytes out;
    out.reserve(len / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t v = kTable[at(i + k)];
            if (v == kInvalid) return invalid_symbol(i + k, at(i + k));
            n = (n << 6) | v;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }

    std::array<std::uint8_t, 4> morsels{};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    std::uint8_t last_symbol = 0;
    for (std::size_t i = body; i < len; ++i) {
        const std::uint8_t b = at(i);
        if (b == kPad) {
            if (i - body < 2) return invalid_symbol(i, b);
            if (pads++ == 0) first_pad = i;
            continue;
        }
        if (pads > 0) return invalid_symbol(first_pad, kPad);
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) return invalid_symbol(i, b);
        last_symbol = b;
        morsels[symbols++] = v;
    }
    if (len > 0 && symbols < 2) return "Invalid input length: " + std::to_string(body + symbols);
    if ((symbols + pads) % 4 != 0) return std::string("Invalid padding");

    const std::uint32_t n = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20) |
                            (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
    const std::size_t tail_bytes = symbols * 6 / 8;
    const std::uint32_t unused = tail_bytes == 0 ? ~0u : (~0u >> (tail_bytes * 8));
    if ((n & unused) != 0) {
        return "Invalid last symbol " + std::to_string(last_symbol) + ", offset " + std::to_string(body + symbols - 1) + ".";
    }
    for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
    return out;
}

}  // namespace ostrel
