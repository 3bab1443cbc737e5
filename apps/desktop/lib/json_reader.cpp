#include "lib/json_reader.hpp"

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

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

// Drives the decoders from RapidJSON's events. A decoder's JsonReadError stops the parse; its
// message and the offset of the moment are kept.
class Driver {
public:
    using Ch = char;

    Driver(Decoder& root, const rapidjson::MemoryStream& stream) : root_(root), stream_(stream) {}

    bool Null() { return value([](Decoder& d) { d.null(); }); }
    bool Bool(bool b) { return value([b](Decoder& d) { d.boolean(b); }); }
    bool Int(int i) { return value([i](Decoder& d) { d.signed_integer(i); }); }
    bool Uint(unsigned u) { return value([u](Decoder& d) { d.unsigned_integer(u); }); }
    bool Int64(int64_t i) { return value([i](Decoder& d) { d.signed_integer(i); }); }
    bool Uint64(uint64_t u) { return value([u](Decoder& d) { d.unsigned_integer(u); }); }
    bool Double(double f) { return value([f](Decoder& d) { d.floating(f); }); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return value([s, n](Decoder& d) { d.string(std::string_view(s, n)); });
    }
    bool StartObject() { return open([](Decoder& d) { return d.object(); }); }
    bool StartArray() { return open([](Decoder& d) { return d.array(); }); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        return guard([&] { pending_ = &stack_.back()->member(std::string_view(s, n)); });
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    const std::optional<std::string>& failure() const { return failure_; }
    std::size_t failure_offset() const { return failure_offset_; }

private:
    // `pending` counts the bytes of the current token that the stream has not yet consumed: the
    // reader reports a bracket before it takes it.
    template <class F>
    bool guard(F&& f, std::size_t pending = 0) {
        try {
            f();
            return true;
        } catch (const JsonReadError& e) {
            failure_ = e.what();
            failure_offset_ = stream_.Tell() + pending;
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
        }, 1);
    }

    bool close() {
        return guard([&] {
            stack_.back()->end();
            stack_.pop_back();
            done();
        }, 1);
    }

    Decoder& root_;
    const rapidjson::MemoryStream& stream_;
    std::vector<std::unique_ptr<Frame>> stack_;
    Decoder* pending_ = nullptr;
    std::optional<std::string> failure_;
    std::size_t failure_offset_ = 0;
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

// The reader's message for a syntax error found at `offset` (the offending byte, or the end).
ReadFailure syntax_failure(std::string_view text, rapidjson::ParseErrorCode code, std::size_t offset) {
    using namespace rapidjson;
    const bool eof = offset >= text.size();
    const char here = eof ? '\0' : text[offset];
    char before = '\0';  // the last byte before the error that is not whitespace
    for (std::size_t i = std::min(offset, text.size()); i > 0; --i) {
        char c = text[i - 1];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            before = c;
            break;
        }
    }
    const char* message = "expected value";
    switch (code) {
        case kParseErrorDocumentEmpty:
        case kParseErrorValueInvalid:
            if (eof) message = before == '[' ? "EOF while parsing a list" : "EOF while parsing a value";
            else if (here == ']' && before == ',') message = "trailing comma";
            else message = "expected value";
            break;
        case kParseErrorObjectMissName:
            if (eof) message = "EOF while parsing an object";
            else if (here == '}' && before == ',') message = "trailing comma";
            else message = "key must be a string";
            break;
        case kParseErrorObjectMissColon: message = eof ? "EOF while parsing an object" : "expected `:`"; break;
        case kParseErrorObjectMissCommaOrCurlyBracket:
            message = eof ? "EOF while parsing an object" : "expected `,` or `}`";
            break;
        case kParseErrorArrayMissCommaOrSquareBracket:
            message = eof ? "EOF while parsing a list" : "expected `,` or `]`";
            break;
        case kParseErrorStringUnicodeEscapeInvalidHex:
        case kParseErrorStringEscapeInvalid:
        case kParseErrorStringMissQuotationMark:
        case kParseErrorStringInvalidEncoding:
            if (eof) message = "EOF while parsing a string";
            else if (static_cast<unsigned char>(text[offset]) < 0x20)
                message = "control character (\\u0000-\\u001F) found while parsing a string";
            else if (code == kParseErrorStringInvalidEncoding) message = "invalid unicode code point";
            else message = "invalid escape";
            break;
        case kParseErrorStringUnicodeSurrogateInvalid: message = "lone leading surrogate in hex escape"; break;
        case kParseErrorNumberTooBig: message = "number out of range"; break;
        case kParseErrorNumberMissFraction:
        case kParseErrorNumberMissExponent: message = eof ? "EOF while parsing a value" : "invalid number"; break;
        default: break;
    }
    return at(text, message, eof ? text.size() : offset + 1);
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
std::unique_ptr<Frame> Decoder::object() { invalid_type("map"); }
std::unique_ptr<Frame> Decoder::array() { invalid_type("sequence"); }

Decoder& Frame::member(std::string_view) { programming_error("json frame takes no members"); }
Decoder& Frame::element() { programming_error("json frame takes no elements"); }

std::unique_ptr<Frame> SkipDecoder::object() { return std::make_unique<SkipFrame>(); }
std::unique_ptr<Frame> SkipDecoder::array() { return std::make_unique<SkipFrame>(); }

void TextDecoder::null() {
    if (on_null_) on_null_();
    else Decoder::null();
}

void U32Decoder::signed_integer(std::int64_t v) {
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
        throw JsonReadError("invalid value: integer `" + std::to_string(v) + "`, expected u32");
    out_ = static_cast<std::uint32_t>(v);
}

void U32Decoder::unsigned_integer(std::uint64_t v) {
    if (v > std::numeric_limits<std::uint32_t>::max())
        throw JsonReadError("invalid value: integer `" + std::to_string(v) + "`, expected u32");
    out_ = static_cast<std::uint32_t>(v);
}

void U16Decoder::signed_integer(std::int64_t v) {
    if (v < 0 || v > std::numeric_limits<std::uint16_t>::max())
        throw JsonReadError("invalid value: integer `" + std::to_string(v) + "`, expected u16");
    set_(static_cast<std::uint16_t>(v));
}

void U16Decoder::unsigned_integer(std::uint64_t v) {
    if (v > std::numeric_limits<std::uint16_t>::max())
        throw JsonReadError("invalid value: integer `" + std::to_string(v) + "`, expected u16");
    set_(static_cast<std::uint16_t>(v));
}

void U16Decoder::null() {
    if (on_null_) on_null_();
    else Decoder::null();
}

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

std::string ReadFailure::with_position() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::optional<ReadFailure> read_json(std::string_view text, Decoder& root) {
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag |
                                rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;
    rapidjson::MemoryStream stream(text.data(), text.size());
    Driver driver(root, stream);
    rapidjson::Reader reader;
    rapidjson::ParseResult result = reader.Parse<kFlags>(stream, driver);
    if (!result) {
        if (driver.failure()) return at(text, *driver.failure(), driver.failure_offset());
        return syntax_failure(text, result.Code(), result.Offset());
    }
    for (std::size_t i = stream.Tell(); i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return at(text, "trailing characters", i + 1);
    }
    return std::nullopt;
}

void read_json_file_text(std::string_view text, Decoder& root) {
    if (auto failure = read_json(text, root)) throw JsonReadError(failure->with_position());
}

void read_json_value(const Json& value, Decoder& root) {
    const std::string text = to_compact(value);
    if (auto failure = read_json(text, root)) throw JsonReadError(failure->message);
}

}  // namespace ostrel::json_read
