#pragma once
// UTF-8 validity as the program needs it (environment values, log files read back).

#include <string>
#include <string_view>

namespace ostrel {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The same check over bytes that come in pieces, a character possibly cut between two of them.
class Utf8Checker {
public:
    void feed(std::string_view piece);
    // True when every byte fed so far was well-formed and no character is left unfinished.
    bool valid() const { return ok_ && carry_.empty(); }

private:
    std::string carry_;  // the start of a character that the next piece finishes
    bool ok_ = true;
};

}  // namespace ostrel
