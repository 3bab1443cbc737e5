/*
 * Makes a random version-4 UUID string. It fills 16 bytes from libsodium's random source, sets the
 * version and variant bits, and writes the bytes as 36 lowercase hex characters in groups of 8, 4,
 * 4, 4 and 12.
 */
#include "ostrel/new_id.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace ostrel {

std::string new_id() {
    // If libsodium cannot start, there is no random source, so the process aborts rather than
    // return an id.
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 16> b{};
    randombytes_buf(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0f]);
    }
    return out;
}

}  // namespace ostrel
