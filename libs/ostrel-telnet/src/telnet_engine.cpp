/*
 * Turns server bytes into terminal data and replies one byte at a time, with the Mode kept in
 * TelnetEngine between calls. telnet_feed hands each verb and option to answer_negotiation, and
 * each IAC SE to end_subnegotiation; both append to the replies. A DO NAWS answer reuses
 * telnet_naws with the engine's current cols and rows.
 */
#include "ostrel/telnet/telnet_engine.hpp"

#include <algorithm>
#include <string_view>

namespace ostrel::telnet {

namespace {

constexpr std::string_view kTerminalType = "xterm-256color";

void answer_negotiation(const TelnetEngine& e, std::uint8_t verb, std::uint8_t option, Bytes& replies) {
    if (verb == DO) {
        if (option == OPT_SGA || option == OPT_TTYPE || option == OPT_NAWS) {
            replies.insert(replies.end(), {IAC, WILL, option});
            // The size is read from e.cols and e.rows when the request arrives, so a size set
            // after construction is the one reported.
            if (option == OPT_NAWS) {
                Bytes size = telnet_naws(e.cols, e.rows);
                replies.insert(replies.end(), size.begin(), size.end());
            }
        } else {
            replies.insert(replies.end(), {IAC, WONT, option});
        }
    } else if (verb == WILL) {
        if (option == OPT_ECHO || option == OPT_SGA) replies.insert(replies.end(), {IAC, DO, option});
        else replies.insert(replies.end(), {IAC, DONT, option});
    }
    // WONT and DONT need no answer.
}

void end_subnegotiation(const TelnetEngine& e, Bytes& replies) {
    // Only TERMINAL-TYPE with SEND (1) as its first content byte is answered. An empty body, IS
    // (0) or any other option gets nothing.
    if (e.sb_option == OPT_TTYPE && e.sb_has_first && e.sb_first == TTYPE_SEND) {
        replies.insert(replies.end(), {IAC, SB, OPT_TTYPE, TTYPE_IS});
        replies.insert(replies.end(), kTerminalType.begin(), kTerminalType.end());
        replies.insert(replies.end(), {IAC, SE});
    }
}

void sb_append(TelnetEngine& e, std::uint8_t b) {
    // Only the first content byte is kept and later calls return at once, so the engine stays the
    // same size however long a subnegotiation runs.
    if (e.sb_has_first) return;
    e.sb_has_first = true;
    e.sb_first = b;
}

void push_size(Bytes& out, std::uint32_t value) {
    // Clamps to 16 bits and writes the high byte first. For example, 100000 becomes 65535, which
    // is two 0xFF bytes, each doubled, and 255 becomes 0x00 then 0xFF 0xFF.
    const std::uint32_t v = std::min<std::uint32_t>(value, 65535);
    for (std::uint8_t b : {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
}

}  // namespace

// The mode persists in the engine, so a command cut at any byte resumes on the next call. Data
// never outgrows the input, which the reserve relies on.
FeedResult telnet_feed(TelnetEngine& e, std::span<const std::uint8_t> incoming) {
    FeedResult r;
    r.data.reserve(incoming.size());
    for (std::uint8_t b : incoming) {
        switch (e.mode) {
        case Mode::Data:
            if (b == IAC) e.mode = Mode::Iac;
            else r.data.push_back(b);
            break;
        case Mode::Iac:
            if (b == WILL || b == WONT || b == DO || b == DONT) {
                e.verb = b;
                e.mode = Mode::Negotiate;
            } else if (b == SB) {
                e.mode = Mode::SbOption;
            } else {
                // IAC IAC is an escaped 0xFF and becomes one data byte.
                if (b == IAC) r.data.push_back(IAC);
                e.mode = Mode::Data;  // any other command is dropped
            }
            break;
        case Mode::Negotiate:
            answer_negotiation(e, e.verb, b, r.replies);
            e.mode = Mode::Data;
            break;
        case Mode::SbOption:
            // The byte after IAC SB names the option, and clearing sb_has_first starts a fresh
            // record.
            e.sb_option = b;
            e.sb_has_first = false;
            e.mode = Mode::Sb;
            break;
        case Mode::Sb:
            if (b == IAC) e.mode = Mode::SbIac;
            else sb_append(e, b);
            break;
        case Mode::SbIac:
            if (b == SE) {
                end_subnegotiation(e, r.replies);
                e.sb_has_first = false;
                e.mode = Mode::Data;
            } else if (b == IAC) {
                sb_append(e, IAC);
                e.mode = Mode::Sb;
            } else {
                e.sb_has_first = false;  // abandoned; this byte is dropped too
                e.mode = Mode::Data;
            }
            break;
        }
    }
    return r;
}

Bytes telnet_escape(std::span<const std::uint8_t> bytes) {
    if (std::find(bytes.begin(), bytes.end(), IAC) == bytes.end()) return Bytes(bytes.begin(), bytes.end());
    Bytes out;
    out.reserve(bytes.size() + bytes.size() / 8 + 1);
    for (std::uint8_t b : bytes) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    return out;
}

Bytes telnet_naws(std::uint32_t cols, std::uint32_t rows) {
    Bytes out{IAC, SB, OPT_NAWS};
    push_size(out, cols);
    push_size(out, rows);
    out.insert(out.end(), {IAC, SE});
    return out;
}

}  // namespace ostrel::telnet
