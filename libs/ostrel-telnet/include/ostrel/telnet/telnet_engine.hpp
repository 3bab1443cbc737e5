#pragma once
// The Telnet option engine: separates what a server sends into terminal data and protocol
// commands, answers option negotiation, and prepares what the client sends. Pure computations on
// bytes: no I/O, no locks, no failures.
//
// The client agrees to WILL SUPPRESS-GO-AHEAD, TERMINAL-TYPE ("xterm-256color") and NAWS when asked
// with DO, asks DO for the server's ECHO and SUPPRESS-GO-AHEAD, and refuses everything else. No
// record of agreed options is kept: every request is answered on its own.

#include "ostrel/session_messages.hpp"

#include <cstdint>
#include <span>

namespace ostrel::telnet {

inline constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr std::uint8_t OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;
inline constexpr std::uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;

enum class Mode : std::uint8_t { Data, Iac, Negotiate, SbOption, Sb, SbIac };

// The receive state kept between reads, so a command split anywhere across reads is completed by
// the next one.
struct TelnetEngine {
    TelnetEngine(std::uint32_t cols_, std::uint32_t rows_) : cols(cols_), rows(rows_) {}

    Mode mode = Mode::Data;
    std::uint8_t verb = 0;       // in Negotiate: WILL, WONT, DO or DONT
    std::uint8_t sb_option = 0;  // in Sb and SbIac: the subnegotiation's option
    // The subnegotiation's content is reduced to what a reply can depend on, its first byte, so a
    // server that never closes a subnegotiation cannot make the engine grow.
    bool sb_has_first = false;
    std::uint8_t sb_first = 0;

    // The size reported in answers to DO NAWS; the session task sets them directly.
    std::uint32_t cols;
    std::uint32_t rows;
};

struct FeedResult {
    Bytes data;     // terminal data, in input order
    Bytes replies;  // answers for the server, in the order of the commands that caused them
};

FeedResult telnet_feed(TelnetEngine& engine, std::span<const std::uint8_t> incoming);

// The bytes with every 0xFF doubled; nothing else changes (no end-of-line translation).
Bytes telnet_escape(std::span<const std::uint8_t> bytes);

// IAC SB NAWS, width and height as two bytes each (high byte first, each limited to 65535, any
// 0xFF doubled), IAC SE.
Bytes telnet_naws(std::uint32_t cols, std::uint32_t rows);

}  // namespace ostrel::telnet
