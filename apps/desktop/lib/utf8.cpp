#include "lib/utf8.hpp"

#include <unicode/ustring.h>

#include <limits>

namespace ostrel {

bool is_valid_utf8(std::string_view bytes) {
    if (bytes.empty()) return true;
    // ICU's conversion reports ill-formed input; a pre-flight with no buffer is enough. Inputs
    // longer than int32_t can hold are checked in slices cut at character starts.
    constexpr std::size_t kSlice = 1u << 30;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t len = std::min(kSlice, bytes.size() - pos);
        if (pos + len < bytes.size())
            while (len > 0 && (static_cast<unsigned char>(bytes[pos + len]) & 0xC0) == 0x80) --len;
        UErrorCode err = U_ZERO_ERROR;
        int32_t needed = 0;
        u_strFromUTF8(nullptr, 0, &needed, bytes.data() + pos, static_cast<int32_t>(len), &err);
        if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
        pos += len;
    }
    return true;
}

void Utf8Checker::feed(std::string_view piece) {
    if (!ok_ || piece.empty()) return;
    std::string joined;
    if (!carry_.empty()) {
        joined = std::move(carry_) + std::string(piece);
        carry_.clear();
        piece = joined;
    }
    // A character whose lead byte is among the last three bytes and whose continuation bytes do
    // not all follow waits for the next piece.
    std::size_t p = piece.size();
    while (p > 0 && piece.size() - p < 3 && (static_cast<unsigned char>(piece[p - 1]) & 0xC0) == 0x80) --p;
    std::size_t cut = piece.size();
    if (p > 0) {
        const auto lead = static_cast<unsigned char>(piece[p - 1]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (piece.size() - (p - 1) < need) cut = p - 1;
    }
    ok_ = is_valid_utf8(piece.substr(0, cut));
    if (ok_) carry_.assign(piece.substr(cut));
}

}  // namespace ostrel
