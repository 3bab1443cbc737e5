#include "ostrel/json_events.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

namespace bj = boost::json;

// Boost.JSON's parser handler over JsonEvents. It notes how far past the parser's position the
// token being delivered reaches, so that a stop is reported after the token.
class Adapter {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    explicit Adapter(JsonEvents& events) : events_(events) {}

    std::size_t token_tail = 0;

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code& ec) { return deliver(ec, 1, events_.begin_object()); }
    bool on_object_end(std::size_t, bj::error_code& ec) { return deliver(ec, 1, events_.end_object()); }
    bool on_array_begin(bj::error_code& ec) { return deliver(ec, 1, events_.begin_array()); }
    bool on_array_end(std::size_t, bj::error_code& ec) { return deliver(ec, 1, events_.end_array()); }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
        key_.append(s.data(), s.size());
        bool go = events_.key(key_);
        key_.clear();
        return deliver(ec, 1, go);
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code& ec) {
        return deliver(ec, 1, events_.string_part({s.data(), s.size()}));
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
        return deliver(ec, 1, events_.string_end({s.data(), s.size()}));
    }
    bool on_number_part(bj::string_view s, bj::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t, bj::string_view s, bj::error_code& ec) { return number(s, ec); }
    bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code& ec) { return number(s, ec); }
    bool on_double(double, bj::string_view s, bj::error_code& ec) { return number(s, ec); }
    bool on_bool(bool b, bj::error_code& ec) { return deliver(ec, b ? 4 : 5, events_.boolean(b)); }
    bool on_null(bj::error_code& ec) { return deliver(ec, 4, events_.null()); }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    bool deliver(bj::error_code& ec, std::size_t tail, bool go) {
        if (go) return true;
        token_tail = tail;
        ec = bj::error::test_failure;  // our own stop, told apart by the outcome below
        return false;
    }

    bool number(bj::string_view last, bj::error_code& ec) {
        number_.append(last.data(), last.size());
        bool go = events_.number(number_);
        number_.clear();
        return deliver(ec, 0, go);
    }

    JsonEvents& events_;
    std::string key_;
    std::string number_;
};

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// The parser refuses a number whose exponent does not fit its counter (2^31 and more), though the
// number is valid JSON. Outside strings, the digits of every exponent of 10^9 or more are found
// here, so that the parser can be given a stand-in that it holds.
Ranges huge_exponents(std::string_view text) {
    Ranges found;
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if ((c != 'e' && c != 'E') || i == 0 || !digit(i - 1)) continue;
        std::size_t start = i + 1;
        if (start < text.size() && (text[start] == '+' || text[start] == '-')) ++start;
        std::size_t end = start, first = start;
        while (digit(end)) ++end;
        while (first < end && text[first] == '0') ++first;
        if (end - first >= 10) found.emplace_back(start, end);
        i = end - 1;
    }
    return found;
}

// The parser over `text`, in which the exponent digits of `clamped` are read as the same number of
// characters ending in nine nines: still an exponent far past any double's range either way, so
// the number means what it did (an overflow stays one, an underflow stays zero).
JsonEventsResult read_clamped(std::string_view text, const Ranges& clamped, JsonEvents& handler) {
    bj::parse_options options;
    options.max_depth = kMaxJsonNesting;
    bj::basic_parser<Adapter> parser(options, handler);
    bj::error_code ec;
    using Outcome = JsonEventsResult::Outcome;
    std::size_t fed = 0, n = 0;
    std::string digits;
    // Feeds one piece; false once the parser failed or the value ended inside the piece.
    auto feed = [&](std::string_view piece, bool more) {
        n = parser.write_some(more, piece.data(), piece.size(), ec);
        if (ec || n < piece.size()) return false;
        if (more) fed += piece.size(), n = 0;
        return true;
    };
    bool going = true;
    for (const auto& [start, end] : clamped) {
        digits.assign(end - start, '0');
        digits.replace(digits.size() - 9, 9, 9, '9');
        if (!(going = feed(text.substr(fed, start - fed), true) && feed(digits, true))) break;
    }
    if (going) feed(text.substr(fed), false);
    if (!ec) return {Outcome::Done, fed + n};
    if (ec == bj::error::test_failure) return {Outcome::Stopped, fed + n + parser.handler().token_tail};
    if (ec == bj::error::incomplete) return {Outcome::Incomplete, text.size()};
    if (ec == bj::error::too_deep) return {Outcome::TooDeep, fed + n};
    if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate)
        return {Outcome::Surrogate, fed + n};
    return {Outcome::Invalid, fed + n};
}

}  // namespace

JsonEventsResult read_json_events(std::string_view text, JsonEvents& handler) {
    return read_clamped(text, huge_exponents(text), handler);
}

}  // namespace ostrel
