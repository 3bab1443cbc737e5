// The log view of a session log: whatever bytes a server sent, cut anywhere into the pieces the
// file is read in.
//
// Input: the view's bound (a byte, 1 to 64), the sizes of the pieces a UTF-8 check is fed (a
// piece of bytes, each 1 to 8), then the log. Checks, against an independent UTF-8 check: the
// pieces are judged as the whole is; a log that is not UTF-8 is refused; one within the bound is
// given whole; a larger one is given as the note and a suffix of at most the bound, which starts
// at the first line start of the last `bound` bytes (or, with none there, at a character start).

#include "fuzz_support.hpp"
#include "lib/command.hpp"
#include "lib/utf8.hpp"
#include "logs/log_view.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t bound = in.u8() % 64 + 1;
    const std::string_view cuts = in.piece();
    const std::string_view log = in.rest();
    const bool utf8 = fuzz::is_utf8(log);

    Utf8Checker checker;
    std::size_t at = 0;
    for (std::size_t i = 0; at < log.size(); ++i) {
        const std::size_t n = i < cuts.size() ? static_cast<std::uint8_t>(cuts[i]) % 8 + 1 : log.size() - at;
        checker.feed(log.substr(at, n));
        at += std::min(n, log.size() - at);
    }
    fuzz::check(checker.valid() == utf8, "the pieces were judged otherwise than the whole", fuzz::printable(log));

    const auto file = fuzz::scratch_dir() / "view.log";
    fuzz::write_file(file, log);
    std::string answer;
    try {
        answer = read_log_view(file, bound);
    } catch (const CommandError& e) {
        fuzz::check(!utf8, "a valid log was refused: " + e.text, fuzz::printable(log));
        fuzz::check(e.text == "stream did not contain valid UTF-8", "another refusal", e.text);
        return 0;
    }
    fuzz::check(utf8, "a log that is not UTF-8 was shown", fuzz::printable(log));
    if (log.size() <= bound) {
        fuzz::check(answer == log, "a log within the bound was not given whole", fuzz::printable(answer));
        return 0;
    }
    const std::size_t window = log.size() - bound;
    const std::size_t newline = log.find('\n', window > 0 ? window - 1 : 0);
    std::size_t start = window;
    if (newline != std::string_view::npos && newline + 1 < log.size()) {
        start = newline + 1;
    } else {
        while (start < log.size() && (static_cast<unsigned char>(log[start]) & 0xC0) == 0x80) ++start;
    }
    const std::string_view shown = log.substr(start);
    fuzz::check(answer == log_view_note(shown.size(), log.size()) + std::string(shown), "the end was cut elsewhere",
                fuzz::printable(answer));
    return 0;
}
