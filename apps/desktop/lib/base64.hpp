#pragma once
// Base64 between the page and the sessions: standard alphabet ("+", "/") with "=" padding.
// Decoding is strict: canonical padding, zero unused bits in the last symbol, and no character
// outside the alphabet is skipped (whitespace included).

#include "ostrel/session_messages.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The decoded bytes, or the error text: "Invalid symbol {byte}, offset {offset}.",
// "Invalid input length: {length}", "Invalid last symbol {byte}, offset {offset}." or
// "Invalid padding".
std::variant<Bytes, std::string> base64_decode(std::string_view text);

}  // namespace ostrel
