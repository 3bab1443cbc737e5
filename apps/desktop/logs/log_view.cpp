#include "logs/log_view.hpp"

#include "lib/command.hpp"
#include "lib/utf8.hpp"
#include "ostrel/read_file.hpp"

#include <cstdio>

namespace ostrel {

namespace {

std::string mib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::string log_view_note(std::uint64_t shown, std::uint64_t total) {
    return "=== last " + mib(shown) + " of " + mib(total) +
           " shown (the most recent output); Open folder for the whole log ===\r\n";
}

std::string read_log_view(const std::filesystem::path& file, std::size_t bound) {
    Utf8Checker utf8;
    std::uint64_t start = 0;  // where the kept end begins
    std::uint64_t at = 0;     // the offset of the next piece
    char before = '\n';       // the byte just before `start`
    std::string kept;
    FileReadError error;
    const bool read = read_file_pieces(
        file, error,
        [&](std::uint64_t size) {
            start = size > bound ? size - bound : 0;
            kept.reserve(static_cast<std::size_t>(size - start));
        },
        [&](std::string_view piece) {
            utf8.feed(piece);
            const std::uint64_t end = at + piece.size();
            if (start > at && start <= end) before = piece[static_cast<std::size_t>(start - at - 1)];
            if (end > start) kept.append(piece.substr(start > at ? static_cast<std::size_t>(start - at) : 0));
            at = end;
        });
    if (!read) throw CommandError{error.text};
    if (!utf8.valid()) throw CommandError{"stream did not contain valid UTF-8"};
    if (start == 0) return kept;

    // Cut at the first line start of the kept end; when the end holds none (a line longer than
    // the bound, whose line break may be the file's last byte) at its first whole character.
    std::size_t cut = 0;
    if (before != '\n') {
        const std::size_t newline = kept.find('\n');
        if (newline != std::string::npos && newline + 1 < kept.size()) {
            cut = newline + 1;
        } else {
            while (cut < kept.size() && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) ++cut;
        }
    }
    std::string out = log_view_note(kept.size() - cut, at);
    out.append(kept, cut);
    return out;
}

}  // namespace ostrel
