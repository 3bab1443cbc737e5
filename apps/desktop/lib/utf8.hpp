#pragma once
// UTF-8 validity as the program needs it (environment values, log files read back).

#include <string_view>

namespace ostrel {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace ostrel
