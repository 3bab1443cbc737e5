/*
 * Checks the engine against a table of server inputs and their expected data and replies. Each
 * input is fed whole, cut once at every position, and byte by byte, so every mode transition must
 * survive a split. Separate tests cover a lone IAC across calls, a size changed after
 * construction, a never-closed subnegotiation, escaping, and exact NAWS bytes.
 */
#include "ostrel/telnet/telnet_engine.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ostrel;
using namespace ostrel::telnet;

namespace {

// Each integer is truncated to 8 bits, so named commands, 0xFF and characters mix in one list.
Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}
Bytes S(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The full reply to TERMINAL-TYPE SEND: IAC SB 24 IS, the type string, then IAC SE.
const Bytes kTtypeIs = cat({B({IAC, SB, 24, 0}), S("xterm-256color"), B({IAC, SE})});

// One row: the input fed to a fresh engine of cols by rows, and the expected data and replies. The
// size only matters for DO NAWS.
struct Case {
    const char* what;
    Bytes input;
    Bytes data;
    Bytes replies;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
};

// In the NAWS rows, a width of 255 must come out as 0 255 255 because its low byte equals IAC.
// 100000 by 50 clamps the width to 65535. In the abandoned row, IAC then 'x' ends the
// subnegotiation and drops 'x', so only "yz" is data.
std::vector<Case> cases() {
    return {
        {"plain data", S("hello"), S("hello"), {}},
        {"doubled IAC is one 0xFF", B({'a', IAC, IAC, 'b'}), B({'a', 0xFF, 'b'}), {}},
        {"GA, NOP and a stray SE vanish", B({'a', IAC, 249, IAC, 241, IAC, SE, 'b'}), S("ab"), {}},
        {"data around a negotiation is joined", B({0x61, IAC, DO, 3, 0x62}), B({0x61, 0x62}), B({IAC, WILL, 3})},
        {"DO TERMINAL-TYPE", B({IAC, DO, 24}), {}, B({IAC, WILL, 24})},
        {"DO NAWS answers WILL and the size", B({IAC, DO, 31}), {},
         B({IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE})},
        {"DO NAWS with a width of 255 doubles it", B({IAC, DO, 31}), {},
         B({IAC, WILL, 31, IAC, SB, 31, 0, 255, 255, 0, 24, IAC, SE}), 255, 24},
        {"DO NAWS limits the size", B({IAC, DO, 31}), {},
         B({IAC, WILL, 31, IAC, SB, 31, 255, 255, 255, 255, 0, 50, IAC, SE}), 100000, 50},
        {"DO ECHO is refused", B({IAC, DO, 1}), {}, B({IAC, WONT, 1})},
        {"DO of an unknown option, 0xFF included", B({IAC, DO, 0xFF}), {}, B({IAC, WONT, 0xFF})},
        {"WILL ECHO", B({IAC, WILL, 1}), {}, B({IAC, DO, 1})},
        {"WILL SUPPRESS-GO-AHEAD", B({IAC, WILL, 3}), {}, B({IAC, DO, 3})},
        {"WILL of another option", B({IAC, WILL, 5}), {}, B({IAC, DONT, 5})},
        {"WONT and DONT need no answer", B({IAC, WONT, 1, IAC, DONT, 24, 'x'}), S("x"), {}},
        {"the same request twice is answered twice", B({IAC, DO, 3, IAC, DO, 3}), {}, B({IAC, WILL, 3, IAC, WILL, 3})},
        {"TERMINAL-TYPE SEND", B({IAC, SB, 24, 1, IAC, SE}), {}, kTtypeIs},
        {"bytes after SEND are ignored", B({IAC, SB, 24, 1, 9, 9, IAC, SE}), {}, kTtypeIs},
        {"empty TERMINAL-TYPE subnegotiation", B({IAC, SB, 24, IAC, SE}), {}, {}},
        {"TERMINAL-TYPE IS from the server", B({IAC, SB, 24, 0, IAC, SE}), {}, {}},
        {"a doubled IAC as the only content", B({IAC, SB, 24, IAC, IAC, IAC, SE}), {}, {}},
        {"another option's subnegotiation", B({IAC, SB, 31, 1, IAC, SE, 'z'}), S("z"), {}},
        {"an abandoned subnegotiation drops its byte", B({IAC, SB, 24, 1, IAC, 'x', 'y', 'z'}), S("yz"), {}},
        {"subnegotiation bytes never reach the data", cat({B({'a', IAC, SB, 24}), S("secret"), B({IAC, SE, 'b'})}),
         S("ab"), {}},
        {"replies in command order around data",
         cat({S("login: "), B({IAC, DO, 24, IAC, WILL, 1, IAC, SB, 24, 1, IAC, SE}), S("x")}), cat({S("login: "), S("x")}),
         cat({B({IAC, WILL, 24, IAC, DO, 1}), kTtypeIs})},
    };
}

// Pieces run from the previous cut to the next and finally to the end, with outputs joined in
// order. Cuts must ascend and stay within the input.
FeedResult feed_parts(TelnetEngine& e, const Bytes& input, std::vector<std::size_t> cuts) {
    FeedResult all;
    std::size_t from = 0;
    cuts.push_back(input.size());
    for (std::size_t to : cuts) {
        auto r = telnet_feed(e, std::span(input).subspan(from, to - from));
        EXPECT_LE(r.data.size(), to - from);
        all.data.insert(all.data.end(), r.data.begin(), r.data.end());
        all.replies.insert(all.replies.end(), r.replies.begin(), r.replies.end());
        from = to;
    }
    return all;
}

}  // namespace

TEST(TelnetEngine, AnswersEveryCaseWholeAndSplitAnywhere) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        {
            TelnetEngine e(c.cols, c.rows);
            auto r = telnet_feed(e, c.input);
            EXPECT_EQ(r.data, c.data);
            EXPECT_EQ(r.replies, c.replies);
            // Every row ends outside a command, so a whole feed must leave the engine in Data
            // mode.
            EXPECT_EQ(e.mode, Mode::Data);
        }
        // The cut runs from 0 to the full size inclusive, so an empty first piece and an empty
        // last piece are both tried.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            TelnetEngine e(c.cols, c.rows);
            auto r = feed_parts(e, c.input, {cut});
            EXPECT_EQ(r.data, c.data) << "split at " << cut;
            EXPECT_EQ(r.replies, c.replies) << "split at " << cut;
        }
        TelnetEngine e(c.cols, c.rows);
        // Cuts at 0 through size minus 1 give one empty piece, then one byte per call.
        std::vector<std::size_t> every;
        for (std::size_t i = 0; i < c.input.size(); ++i) every.push_back(i);
        auto r = feed_parts(e, c.input, every);
        EXPECT_EQ(r.data, c.data) << "byte by byte";
        EXPECT_EQ(r.replies, c.replies) << "byte by byte";
    }
}

// A trailing IAC leaves the engine in Iac mode. The next chunk's IAC completes an escaped 0xFF,
// and an empty feed changes nothing.
TEST(TelnetEngine, LoneIacWaitsForTheNextChunk) {
    TelnetEngine e(80, 24);
    auto first = telnet_feed(e, B({'a', IAC}));
    EXPECT_EQ(first.data, S("a"));
    EXPECT_EQ(e.mode, Mode::Iac);
    auto second = telnet_feed(e, B({IAC, 'b'}));
    EXPECT_EQ(second.data, B({0xFF, 'b'}));
    auto none = telnet_feed(e, Bytes{});
    EXPECT_TRUE(none.data.empty() && none.replies.empty());
    EXPECT_EQ(e.mode, Mode::Data);
}

// The answer uses cols and rows as they are when DO NAWS arrives, not the constructor's 2 by 2.
TEST(TelnetEngine, AnswersNawsWithTheSizeSetLater) {
    TelnetEngine e(2, 2);
    e.cols = 100;
    e.rows = 30;
    EXPECT_EQ(telnet_feed(e, B({IAC, DO, 31})).replies, B({IAC, WILL, 31, IAC, SB, 31, 0, 100, 0, 30, IAC, SE}));
}

// A server that opens a subnegotiation and never closes it: everything it sends is swallowed
// without the engine growing, and a later close still gets the usual answer.
TEST(TelnetEngine, EndlessSubnegotiationStaysSmall) {
    // After SEND, 64 MiB of content is swallowed with only the byte 1 kept. The later IAC SE still
    // earns the reply, and 'k' is data again.
    TelnetEngine e(80, 24);
    EXPECT_TRUE(telnet_feed(e, B({IAC, SB, 24, 1})).data.empty());
    Bytes flood(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) {
        auto r = telnet_feed(e, flood);
        ASSERT_TRUE(r.data.empty() && r.replies.empty());
    }
    static_assert(sizeof(TelnetEngine) <= 32, "the engine holds no growing buffer");
    auto end = telnet_feed(e, B({IAC, SE, 'k'}));
    EXPECT_EQ(end.replies, kTtypeIs);
    EXPECT_EQ(end.data, S("k"));
}

// Only 0xFF is doubled. 0xFE and a lone CR pass unchanged, and empty input gives empty output.
TEST(TelnetEngine, EscapeDoublesIacOnly) {
    EXPECT_EQ(telnet_escape(S("ls\r")), S("ls\r"));  // a lone CR stays alone
    EXPECT_EQ(telnet_escape(B({0xFF})), B({0xFF, 0xFF}));
    EXPECT_EQ(telnet_escape(B({'a', 0xFF, 0xFE, 0xFF})), B({'a', 0xFF, 0xFF, 0xFE, 0xFF, 0xFF}));
    EXPECT_EQ(telnet_escape(Bytes{}), Bytes{});
}

TEST(TelnetEngine, NawsMessage) {
    // 0xFA is SB, 0x1F is NAWS and 0xF0 is SE, per the engine's constants.
    EXPECT_EQ(telnet_naws(80, 24), B({0xFF, 0xFA, 0x1F, 0x00, 0x50, 0x00, 0x18, 0xFF, 0xF0}));
    EXPECT_EQ(telnet_naws(255, 24), B({0xFF, 0xFA, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x18, 0xFF, 0xF0}));
    // 70000 clamps to 65535 with both bytes doubled. A height of 0 goes out as zeros because
    // telnet_naws applies no minimum.
    EXPECT_EQ(telnet_naws(70000, 0), B({0xFF, 0xFA, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xF0}));
    EXPECT_EQ(telnet_naws(1, 1), B({0xFF, 0xFA, 0x1F, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xF0}));
    // 0xFF00 puts 0xFF in the high byte and 0x01FF in the low byte, so doubling is checked in each
    // position.
    EXPECT_EQ(telnet_naws(0xFF00, 0x01FF), B({0xFF, 0xFA, 0x1F, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xF0}));
}
