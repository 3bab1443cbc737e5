#pragma once
// Hex as the vault file holds its binary fields: written as lower-case pairs; read in pairs of
// two digits (either case) or "+" and one digit ("+f" is the byte 0x0f).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::vault {

std::string hex_encode(std::span<const std::uint8_t> bytes);

// The bytes, or nothing for an odd length or any character outside a valid pair.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace ostrel::vault
