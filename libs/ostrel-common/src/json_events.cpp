#include "ostrel/json_events.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include <limits>
#include <string>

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

}  // namespace

JsonEventsResult read_json_events(std::string_view text, JsonEvents& handler) {
    bj::parse_options options;
    options.max_depth = kMaxJsonNesting;
    bj::basic_parser<Adapter> parser(options, handler);
    bj::error_code ec;
    const std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
    using Outcome = JsonEventsResult::Outcome;
    if (!ec) return {Outcome::Done, n};
    if (ec == bj::error::test_failure) return {Outcome::Stopped, n + parser.handler().token_tail};
    if (ec == bj::error::incomplete) return {Outcome::Incomplete, text.size()};
    if (ec == bj::error::too_deep) return {Outcome::TooDeep, n};
    if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate)
        return {Outcome::Surrogate, n};
    return {Outcome::Invalid, n};
}

}  // namespace ostrel
