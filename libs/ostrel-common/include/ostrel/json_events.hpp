#pragma once
// Reads one JSON document (RFC 8259) and hands its tokens, in order, to a handler. It checks UTF-8
// strictly, refuses a lone surrogate escape of either kind, and never converts a number: each
// number arrives as its text. A byte-order mark is not skipped; empty input is incomplete.
// The reader's call depth grows with the nesting, so nesting deeper than kMaxJsonNesting is
// refused (TooDeep) long before any thread's stack could run out.

#include <cstddef>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t kMaxJsonNesting = 1000;

// The tokens of a document. A handler returns false to stop the reading.
class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    // The number's text exactly as it stands in the input (JSON number grammar already checked).
    virtual bool number(std::string_view text) = 0;
    // A string value arrives as zero or more parts followed by its last part (all decoded UTF-8).
    virtual bool string_part(std::string_view part) = 0;
    virtual bool string_end(std::string_view last_part) = 0;
    // A member name, whole.
    virtual bool key(std::string_view name) = 0;
    virtual bool begin_object() = 0;
    virtual bool end_object() = 0;
    virtual bool begin_array() = 0;
    virtual bool end_array() = 0;
};

struct JsonEventsResult {
    enum class Outcome {
        Done,        // one whole value was read; `offset` is the byte after it (whitespace after it consumed)
        Stopped,     // the handler returned false; `offset` is the byte after the token it was given
        Incomplete,  // the input ended inside the value (or held none)
        Surrogate,   // a lone surrogate escape at `offset`
        TooDeep,     // an object or array opened deeper than kMaxJsonNesting, at `offset`
        Invalid,     // any other syntax error at `offset`
    };
    Outcome outcome = Outcome::Done;
    std::size_t offset = 0;
};

JsonEventsResult read_json_events(std::string_view text, JsonEvents& handler);

}  // namespace ostrel
