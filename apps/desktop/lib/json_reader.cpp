#include "lib/json_reader.hpp"

#include "lib/utf8.hpp"

#include "ostrel/json_events.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>

namespace ostrel::json_read {

namespace {

std::string text_of(std::string_view s) { return describe_unexpected(Json(std::string(s))); }

[[noreturn]] void programming_error(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

class SkipFrame final : public Frame {
public:
    Decoder& member(std::string_view) override { return skip_; }
    Decoder& element() override { return skip_; }

private:
    SkipDecoder skip_;
};

// Drives the decoders from the reader's tokens. A decoder's JsonReadError stops the reading; its
// message is kept, and the reader reports the position after the token.
class Driver final : public JsonEvents {
public:
    explicit Driver(Decoder& root) : root_(root) {}

    bool null() override { return value([](Decoder& d) { d.null(); }); }
    bool boolean(bool b) override { return value([b](Decoder& d) { d.boolean(b); }); }
    bool number(std::string_view text) override {
        return value([this, text](Decoder& d) {
            try {
                d.number(text);
            } catch (const NumberOutOfRange&) {
                failed_number_ = text.size();
                throw;
            }
        });
    }
    bool string_part(std::string_view part) override {
        text_.append(part);
        return true;
    }
    bool string_end(std::string_view last) override {
        text_.append(last);
        bool go = value([this](Decoder& d) { d.string(text_); });
        text_.clear();
        return go;
    }
    // A whole string of a value read in place.
    bool string_in_place(std::string& v) {
        return value([&v](Decoder& d) { d.string_in_place(v); });
    }
    bool begin_object() override { return open([](Decoder& d) { return d.object(); }); }
    bool begin_array() override { return open([](Decoder& d) { return d.array(); }); }
    bool key(std::string_view name) override {
        return guard([&] { pending_ = &stack_.back()->member(name); });
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    const std::optional<std::string>& failure() const { return failure_; }
    // The length of the number whose failure is reported at its first byte, or 0.
    std::size_t failed_number() const { return failed_number_; }

private:
    template <class F>
    bool guard(F&& f) {
        try {
            f();
            return true;
        } catch (const JsonReadError& e) {
            failure_ = e.what();
            return false;
        }
    }

    Decoder& next() {
        if (stack_.empty()) return root_;
        if (pending_) {
            Decoder* d = pending_;
            pending_ = nullptr;
            return *d;
        }
        return stack_.back()->element();
    }

    void done() {
        if (!stack_.empty()) stack_.back()->value_done();
    }

    template <class F>
    bool value(F&& f) {
        return guard([&] {
            f(next());
            done();
        });
    }

    template <class F>
    bool open(F&& f) {
        return guard([&] {
            if (stack_.size() >= kMaxJsonDepth) throw JsonReadError("recursion limit exceeded");
            auto frame = f(next());
            if (!frame) programming_error("json decoder opened no frame");
            stack_.push_back(std::move(frame));
        });
    }

    bool close() {
        return guard([&] {
            stack_.back()->end();
            stack_.pop_back();
            done();
        });
    }

    Decoder& root_;
    std::vector<std::unique_ptr<Frame>> stack_;
    Decoder* pending_ = nullptr;
    std::string text_;
    std::optional<std::string> failure_;
    std::size_t failed_number_ = 0;
};

ReadFailure at(std::string_view text, std::string message, std::size_t consumed) {
    ReadFailure f{std::move(message), 1, 0};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++f.line;
            line_start = i + 1;
        }
    }
    f.column = consumed - line_start;
    return f;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_scalar_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
           c == '.';
}

// Where the reader stood when it stopped: the reader has accepted every byte before the error, so
// the brackets, quotes and separators of that prefix tell what it was reading.
struct Context {
    bool in_string = false;
    bool after_backslash = false;
    char container = '\0';    // '{', '[' or none (the root)
    char before = '\0';       // the last byte outside strings that is not whitespace
    bool after_key = false;   // the last token was a member name
    std::size_t scalar_start = std::string_view::npos;  // a number or word that the error cut
    std::size_t string_start = 0;                       // the opening quote of the string being read
};

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

Context context_of(std::string_view prefix) {
    Context c;
    std::vector<char> open;
    bool expect_key = false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char ch = prefix[i];
        if (c.in_string) {
            if (c.after_backslash) {
                c.after_backslash = false;
                // The four hex digits of "\\u" belong to the escape; a "\\u" escape cut short is
                // where the reader stopped, however far it read past it.
                if (ch == 'u') {
                    std::size_t k = i + 1;
                    while (k < prefix.size() && k < i + 5 && hex_value(prefix[k]) >= 0) ++k;
                    if (k < i + 5 && k < prefix.size()) break;
                    i = k - 1;
                }
            } else if (ch == '\\') c.after_backslash = true;
            else if (ch == '"') {
                c.in_string = false;
                c.before = '"';
                c.after_key = expect_key;
                expect_key = false;
            }
            continue;
        }
        if (is_space(ch)) {
            c.scalar_start = std::string_view::npos;
            continue;
        }
        if (is_scalar_char(ch)) {
            if (c.scalar_start == std::string_view::npos) c.scalar_start = i;
        } else {
            c.scalar_start = std::string_view::npos;
        }
        c.after_key = false;
        c.before = ch;
        switch (ch) {
            case '"': c.in_string = true; c.string_start = i; break;
            case '{': open.push_back('{'); expect_key = true; break;
            case '[': open.push_back('['); break;
            case '}':
            case ']': if (!open.empty()) open.pop_back(); break;
            case ',': expect_key = !open.empty() && open.back() == '{'; break;
            default: break;
        }
    }
    c.container = open.empty() ? '\0' : open.back();
    return c;
}

// The escape that an error inside a string belongs to, from the string's first byte up to `stop`:
// a surrogate left without its partner when there is one, else the last escape begun.
struct EscapeFault {
    std::size_t backslash = std::string_view::npos;  // npos: no escape in the string
    bool surrogate = false;                          // a lone surrogate
    bool cut = false;                                // a "\u" escape without its four hex digits
};

EscapeFault escape_at_fault(std::string_view text, std::size_t from, std::size_t stop) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t last = none, lead = none;
    for (std::size_t i = from; i < stop && i < text.size(); ++i) {
        if (text[i] != '\\') {
            if (lead != none) return {lead, true};  // a leading surrogate, then no escape
            continue;
        }
        last = i;
        int code = -1;
        if (i + 1 < text.size() && text[i + 1] == 'u') {
            code = 0;
            for (std::size_t k = i + 2; k < i + 6 && code >= 0; ++k) {
                const int h = k < text.size() && k < stop ? hex_value(text[k]) : -1;
                code = h < 0 ? -1 : code * 16 + h;
            }
            // A "\u" escape cut short: the error is there (or at the leading surrogate before it).
            if (code < 0) return {lead != none ? lead : i, false, true};
        }
        const bool leading = code >= 0xD800 && code <= 0xDBFF, trailing = code >= 0xDC00 && code <= 0xDFFF;
        if (lead != none && !trailing) return {lead, true};
        if (trailing && lead == none) return {i, true};
        lead = leading ? i : none;
        i += code >= 0 ? 5 : 1;
    }
    if (lead != none) return {lead, true};
    return {last, false};
}

// The first byte at `start` that leaves the word true, false or null.
std::size_t word_fault(std::string_view text, std::size_t start) {
    std::string_view word;
    switch (text[start]) {
        case 't': word = "true"; break;
        case 'f': word = "false"; break;
        case 'n': word = "null"; break;
        default: return start;
    }
    std::size_t i = 0;
    while (i < word.size() && start + i < text.size() && text[start + i] == word[i]) ++i;
    return start + i;
}

// The reader's message for a syntax error found at `offset` (the offending byte, or the end). The
// position is that of the offending byte: the first byte that cannot continue the document, the
// backslash of a wrong escape, the end of the text.
ReadFailure syntax_failure(std::string_view text, JsonEventsResult r) {
    using Outcome = JsonEventsResult::Outcome;
    const bool eof = r.outcome == Outcome::Incomplete || r.offset >= text.size();
    const std::size_t offset = std::min(r.offset, text.size());
    const Context c = context_of(text.substr(0, offset));
    const auto here = eof ? 0u : static_cast<unsigned char>(text[offset]);
    const std::size_t end = eof ? text.size() : offset + 1;

    if (r.outcome == Outcome::TooDeep) return at(text, "recursion limit exceeded", end);
    if (c.in_string || r.outcome == Outcome::Surrogate) {
        const EscapeFault fault = escape_at_fault(text, c.string_start + 1, offset);
        const std::size_t escape = fault.backslash == std::string_view::npos ? end : fault.backslash + 1;
        if (r.outcome == Outcome::Surrogate || fault.surrogate)
            return at(text, "lone leading surrogate in hex escape", escape);
        if (fault.cut) return at(text, "invalid escape", escape);
        if (c.after_backslash) return at(text, "invalid escape", offset);
        if (eof) return at(text, "EOF while parsing a string", end);
        if (here < 0x20) return at(text, "control character (\\u0000-\\u001F) found while parsing a string", end);
        if (here >= 0x80) return at(text, "invalid unicode code point", end);
        return at(text, "invalid escape", escape);
    }
    // A value is due: at the start, after "[", ":" or a "," of a list. Elsewhere a number or word
    // is a token where a separator belongs, and the separator's message follows below.
    const bool value_due = !c.after_key && (c.before == '\0' || c.before == '[' || c.before == ':' ||
                                            (c.before == ',' && c.container == '['));
    if (c.scalar_start != std::string_view::npos || (value_due && !eof && is_scalar_char(static_cast<char>(here)))) {
        // A number or a word (true, false, null) that is cut or misspelt.
        const std::size_t start = c.scalar_start != std::string_view::npos ? c.scalar_start : offset;
        const char first = text[start];
        const bool numeric = first == '-' || (first >= '0' && first <= '9');
        const bool whole_word = !numeric && (text.substr(start, offset - start) == "true" ||
                                             text.substr(start, offset - start) == "false" ||
                                             text.substr(start, offset - start) == "null");
        const bool whole_number = numeric && offset > start && text[offset - 1] >= '0' && text[offset - 1] <= '9';
        if (!whole_word && !whole_number) {
            if (!numeric) {
                const std::size_t fault = word_fault(text, start);
                if (fault >= text.size()) return at(text, "EOF while parsing a value", text.size());
                return at(text, "expected value", fault + 1);
            }
            if (eof) return at(text, "EOF while parsing a value", end);
            // A minus sign that no digit follows is no number at all.
            if (first == '-' && offset == start + 1) return at(text, "expected value", end);
            return at(text, "invalid number", end);
        }
    }
    const bool after_value = !(c.before == '\0' || c.before == '{' || c.before == '[' || c.before == ',' ||
                               c.before == ':' || c.after_key);
    const char* message = "expected value";
    if (c.container == '{') {
        if (eof) message = c.before == ':' ? "EOF while parsing a value" : "EOF while parsing an object";
        else if (c.after_key) message = "expected `:`";
        else if (c.before == ':') message = "expected value";
        else if (after_value) message = "expected `,` or `}`";
        else if (here == '}' && c.before == ',') message = "trailing comma";
        else message = "key must be a string";
    } else if (c.container == '[') {
        if (eof) message = c.before == ',' ? "EOF while parsing a value" : "EOF while parsing a list";
        else if (after_value) message = "expected `,` or `]`";
        else if (here == ']' && c.before == ',') message = "trailing comma";
    } else if (eof) {
        message = "EOF while parsing a value";
    }
    return at(text, message, end);
}

// Tells a float that is too large from one that is too small for a double, by the decimal
// exponent of its first significant digit.
bool overflows(std::string_view text) {
    long long exponent = 0;
    std::size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        for (char ch : digits) {
            exponent = std::min<long long>(exponent * 10 + (ch - '0'), 1'000'000'000);
        }
        if (negative) exponent = -exponent;
    }
    std::string_view mantissa = text.substr(0, e);
    if (!mantissa.empty() && mantissa[0] == '-') mantissa.remove_prefix(1);
    const std::size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    const std::size_t lead = whole.find_first_not_of('0');
    if (lead != std::string_view::npos) return exponent + static_cast<long long>(whole.size() - lead) > 0;
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    const std::size_t zeros = fraction.find_first_not_of('0');
    if (zeros == std::string_view::npos) return false;  // zero
    return exponent - static_cast<long long>(zeros) > 0;
}

}  // namespace

void Decoder::invalid_type(const std::string& unexpected) const {
    throw JsonReadError("invalid type: " + unexpected + ", expected " + expected());
}

void Decoder::null() { invalid_type("null"); }
void Decoder::boolean(bool v) { invalid_type(v ? "boolean `true`" : "boolean `false`"); }
void Decoder::signed_integer(std::int64_t v) { invalid_type("integer `" + std::to_string(v) + "`"); }
void Decoder::unsigned_integer(std::uint64_t v) { invalid_type("integer `" + std::to_string(v) + "`"); }
void Decoder::floating(double v) { invalid_type(describe_unexpected(Json(v))); }
void Decoder::string(std::string_view v) { invalid_type(text_of(v)); }

void Decoder::number(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text[0] == '-') {
            std::int64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc{}) return signed_integer(v);
        } else {
            std::uint64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc{}) return unsigned_integer(v);
        }
    }
    double v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec == std::errc::result_out_of_range) {
        if (overflows(text)) throw NumberOutOfRange("number out of range");
        v = text[0] == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc{} || end != last) {
        programming_error("json reader passed a malformed number");
    }
    floating(v);
}
std::unique_ptr<Frame> Decoder::object() { invalid_type("map"); }
std::unique_ptr<Frame> Decoder::array() { invalid_type("sequence"); }

Decoder& Frame::member(std::string_view) { programming_error("json frame takes no members"); }
Decoder& Frame::element() { programming_error("json frame takes no elements"); }

std::unique_ptr<Frame> SkipDecoder::object() { return std::make_unique<SkipFrame>(); }
std::unique_ptr<Frame> SkipDecoder::array() { return std::make_unique<SkipFrame>(); }

Decoder& StructFrame::member(std::string_view key) {
    for (auto& f : fields_) {
        if (f.name != key) continue;
        if (f.seen) throw JsonReadError("duplicate field `" + std::string(key) + "`");
        f.seen = true;
        return *f.decoder;
    }
    return skip_;
}

void StructFrame::end() {
    for (const auto& f : fields_)
        if (f.required && !f.seen) throw JsonReadError("missing field `" + std::string(f.name) + "`");
}

std::unique_ptr<Frame> StructDecoder::object() {
    std::vector<StructFrame::Field> fields;
    fields.reserve(members_.size());
    for (const auto& m : members_) fields.push_back({m.name, m.decoder.get(), m.required});
    return std::make_unique<StructFrame>(std::move(fields));
}

std::string ReadFailure::with_position() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::optional<ReadFailure> read_json(std::string_view text, Decoder& root) {
    Driver driver(root);
    const JsonEventsResult result = read_json_events(text, driver);
    if (result.outcome == JsonEventsResult::Outcome::Stopped) {
        if (!driver.failure()) programming_error("json reader stopped without a failure");
        // A number out of range is shown at its first byte, other failures after their token.
        const std::size_t n = driver.failed_number();
        return at(text, *driver.failure(), n > 0 && n <= result.offset ? result.offset - n + 1 : result.offset);
    }
    if (result.outcome != JsonEventsResult::Outcome::Done) return syntax_failure(text, result);
    for (std::size_t i = result.offset; i < text.size(); ++i) {
        if (is_space(text[i])) continue;
        return at(text, "trailing characters", i + 1);
    }
    return std::nullopt;
}

void read_json_file_text(std::string_view text, Decoder& root) {
    if (auto failure = read_json(text, root)) throw JsonReadError(failure->with_position());
}

namespace {

// A string of a value built in memory may hold bytes that are not UTF-8; they are replaced as the
// JSON writer replaces them, so what is read is what would be written.
std::string well_formed(const std::string& s) {
    if (is_valid_utf8(s)) return s;
    return Json::parse(to_compact(Json(s))).get<std::string>();
}

// Hands a value held in memory to the driver as the reader would hand its text, without recursion
// (a value nested deeper than the call stack could follow is read like any other). A value that
// may change has its strings made well-formed where they stand and handed over in place.
template <class J>
bool walk(J& value, Driver& events) {
    constexpr bool in_place = !std::is_const_v<J>;
    struct Open {
        J* container;
        decltype(value.begin()) next;
    };
    std::vector<Open> stack;
    J* current = &value;
    for (;;) {
        if (current) {
            bool go = true;
            switch (current->type()) {
                case Json::value_t::object:
                    go = events.begin_object();
                    stack.push_back({current, current->begin()});
                    break;
                case Json::value_t::array:
                    go = events.begin_array();
                    stack.push_back({current, current->begin()});
                    break;
                case Json::value_t::string:
                    if constexpr (in_place) {
                        std::string& s = current->template get_ref<std::string&>();
                        if (!is_valid_utf8(s)) {
                            std::string replaced = well_formed(s);
                            wipe(s);
                            s = std::move(replaced);
                        }
                        go = events.string_in_place(s);
                    } else {
                        go = events.string_end(well_formed(current->template get_ref<const std::string&>()));
                    }
                    break;
                case Json::value_t::boolean: go = events.boolean(current->template get<bool>()); break;
                case Json::value_t::number_integer:
                case Json::value_t::number_unsigned:
                case Json::value_t::number_float: go = events.number(current->dump()); break;
                default: go = events.null(); break;
            }
            if (!go) return false;
            current = nullptr;
        }
        if (stack.empty()) return true;
        Open& top = stack.back();
        if (top.next == top.container->end()) {
            if (!(top.container->is_object() ? events.end_object() : events.end_array())) return false;
            stack.pop_back();
            continue;
        }
        if (top.container->is_object() && !events.key(well_formed(top.next.key()))) return false;
        current = &*top.next;
        ++top.next;
    }
}

}  // namespace

void read_json_value(const Json& value, Decoder& root) {
    Driver driver(root);
    if (!walk(value, driver)) throw JsonReadError(driver.failure().value_or("invalid value"));
}

void read_json_value_in_place(Json& value, Decoder& root) {
    Driver driver(root);
    if (!walk(value, driver)) throw JsonReadError(driver.failure().value_or("invalid value"));
}

}  // namespace ostrel::json_read
