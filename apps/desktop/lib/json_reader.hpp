#pragma once
// Typed JSON reading over the token reader of ostrel/json_events.hpp. Each value is read by a Decoder; an object or
// array opens a Frame that takes its members or elements. Errors carry the reader's messages
// ("missing field `id`", "invalid type: string \"x\", expected u16", "trailing characters",
// "EOF while parsing a value", ...) and are found in document order. Text read from a file gets
// " at line {} column {}"; a command argument gets no position.
//
// Nesting deeper than kMaxJsonDepth fails with "recursion limit exceeded". A byte-order mark is
// not skipped and empty input is an error.

#include "lib/json.hpp"
#include "ostrel/secret.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::json_read {

inline constexpr std::size_t kMaxJsonDepth = 128;

class Frame;

// A number that no double holds; the reader reports it at the number's first byte.
struct NumberOutOfRange : JsonReadError {
    using JsonReadError::JsonReadError;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual void null();
    virtual void boolean(bool v);
    virtual void signed_integer(std::int64_t v);
    virtual void unsigned_integer(std::uint64_t v);
    virtual void floating(double v);
    // A number's text. By default converted exactly (integers to signed_integer or
    // unsigned_integer, anything else to floating); a float out of range is "number out of range".
    virtual void number(std::string_view text);
    virtual void string(std::string_view v);
    // A string of a value read in place: by default read as string(v); a decoder may move it out.
    virtual void string_in_place(std::string& v) { string(v); }
    virtual std::unique_ptr<Frame> object();
    virtual std::unique_ptr<Frame> array();
    // What this decoder reads, as the messages name it: "a string", "u16", "struct TreeNode".
    virtual std::string expected() const = 0;

protected:
    // "invalid type: {unexpected}, expected {expected()}"
    [[noreturn]] void invalid_type(const std::string& unexpected) const;
};

// An open object or array.
class Frame {
public:
    virtual ~Frame() = default;
    // Objects: the decoder of the member named `key`.
    virtual Decoder& member(std::string_view key);
    // Arrays: the decoder of the next element.
    virtual Decoder& element();
    // The value of the last member or element is complete.
    virtual void value_done() {}
    // The closing bracket.
    virtual void end() {}
};

// Accepts any value and keeps nothing (unknown members).
class SkipDecoder final : public Decoder {
public:
    void number(std::string_view) override {}  // never converted
    void null() override {}
    void boolean(bool) override {}
    void signed_integer(std::int64_t) override {}
    void unsigned_integer(std::uint64_t) override {}
    void floating(double) override {}
    void string(std::string_view) override {}
    std::unique_ptr<Frame> object() override;
    std::unique_ptr<Frame> array() override;
    std::string expected() const override { return "any value"; }
};

// A JSON string into a variable.
class StringDecoder final : public Decoder {
public:
    explicit StringDecoder(std::string& out) : out_(out) {}
    void string(std::string_view v) override { out_ = v; }
    std::string expected() const override { return "a string"; }

private:
    std::string& out_;
};

// A JSON string into a wiping buffer. Read in place (read_json_value_in_place), the argument's
// text is moved into the buffer and its copy wiped; read from text, it is copied.
class SecretDecoder final : public Decoder {
public:
    explicit SecretDecoder(SecretBuffer& out) : out_(out) {}
    void string(std::string_view v) override { out_ = SecretBuffer(v); }
    void string_in_place(std::string& v) override { out_ = SecretBuffer::take(v); }
    std::string expected() const override { return "a string"; }

private:
    SecretBuffer& out_;
};

// A boolean into a variable.
class BoolDecoder final : public Decoder {
public:
    explicit BoolDecoder(bool& out) : out_(out) {}
    void boolean(bool v) override { out_ = v; }
    std::string expected() const override { return "a boolean"; }

private:
    bool& out_;
};

// An unsigned integer of U's range into a variable ("u16", "u32"); a number out of that range is
// "invalid value: integer `{}`, expected u16".
template <class U>
class UnsignedDecoder final : public Decoder {
public:
    explicit UnsignedDecoder(U& out) : out_(out) {}
    void signed_integer(std::int64_t v) override {
        if (v < 0) out_of_range(std::to_string(v));
        unsigned_integer(static_cast<std::uint64_t>(v));
    }
    void unsigned_integer(std::uint64_t v) override {
        if (v > std::numeric_limits<U>::max()) out_of_range(std::to_string(v));
        out_ = static_cast<U>(v);
    }
    std::string expected() const override { return "u" + std::to_string(std::numeric_limits<U>::digits); }

private:
    [[noreturn]] void out_of_range(const std::string& shown) const {
        throw JsonReadError("invalid value: integer `" + shown + "`, expected " + expected());
    }
    U& out_;
};

using U16Decoder = UnsignedDecoder<std::uint16_t>;
using U32Decoder = UnsignedDecoder<std::uint32_t>;

// The decoder that reads a T into a variable: DecoderFor<T>::type, constructed from T&.
template <class T>
struct DecoderFor;
template <class T>
using decoder_for = typename DecoderFor<T>::type;

// A scalar that may be null: null leaves it empty, any other value is read by T's decoder.
template <class T>
class OptionalDecoder final : public Decoder {
public:
    explicit OptionalDecoder(std::optional<T>& out) : out_(out), inner_(value_) {}
    void null() override { out_.reset(); }
    void boolean(bool v) override { keep([&] { inner_.boolean(v); }); }
    void signed_integer(std::int64_t v) override { keep([&] { inner_.signed_integer(v); }); }
    void unsigned_integer(std::uint64_t v) override { keep([&] { inner_.unsigned_integer(v); }); }
    void floating(double v) override { keep([&] { inner_.floating(v); }); }
    void string(std::string_view v) override { keep([&] { inner_.string(v); }); }
    void string_in_place(std::string& v) override { keep([&] { inner_.string_in_place(v); }); }
    std::string expected() const override { return inner_.expected(); }

private:
    template <class Read>
    void keep(Read&& read) {
        read();
        out_ = std::move(value_);
    }
    std::optional<T>& out_;
    T value_{};
    decoder_for<T> inner_;
};

// The members of a struct: known names go to their decoders, others are skipped; a name given
// twice is "duplicate field `{}`"; at the end the first required member not seen (in the listed
// order) is "missing field `{}`".
class StructFrame final : public Frame {
public:
    struct Field {
        std::string_view name;
        Decoder* decoder;
        bool required;
        bool seen = false;
    };
    explicit StructFrame(std::vector<Field> fields) : fields_(std::move(fields)) {}
    Decoder& member(std::string_view key) override;
    void end() override;

private:
    std::vector<Field> fields_;
    SkipDecoder skip_;
};

// A JSON array of T, each element read by Elem(T&).
template <class T, class Elem>
class SeqDecoder final : public Decoder {
public:
    explicit SeqDecoder(std::vector<T>& out) : out_(out) {}
    std::unique_ptr<Frame> array() override { return std::make_unique<SeqFrame>(out_); }
    std::string expected() const override { return "a sequence"; }

private:
    class SeqFrame final : public Frame {
    public:
        explicit SeqFrame(std::vector<T>& out) : out_(out) { out_.clear(); }
        Decoder& element() override {
            current_ = T{};
            decoder_ = std::make_unique<Elem>(current_);
            return *decoder_;
        }
        void value_done() override { out_.push_back(std::move(current_)); }

    private:
        std::vector<T>& out_;
        T current_{};
        std::unique_ptr<Elem> decoder_;
    };
    std::vector<T>& out_;
};

// A JSON object used as a map from text to T; a name given twice keeps the later value.
template <class T, class Elem>
class MapDecoder final : public Decoder {
public:
    explicit MapDecoder(std::map<std::string, T>& out) : out_(out) {}
    std::unique_ptr<Frame> object() override { return std::make_unique<MapFrame>(out_); }
    std::string expected() const override { return "a map"; }

private:
    class MapFrame final : public Frame {
    public:
        explicit MapFrame(std::map<std::string, T>& out) : out_(out) { out_.clear(); }
        Decoder& member(std::string_view key) override {
            key_ = key;
            current_ = T{};
            decoder_ = std::make_unique<Elem>(current_);
            return *decoder_;
        }
        void value_done() override { out_.insert_or_assign(key_, std::move(current_)); }

    private:
        std::map<std::string, T>& out_;
        std::string key_;
        T current_{};
        std::unique_ptr<Elem> decoder_;
    };
    std::map<std::string, T>& out_;
};

template <>
struct DecoderFor<std::string> {
    using type = StringDecoder;
};
template <>
struct DecoderFor<SecretBuffer> {
    using type = SecretDecoder;
};
template <>
struct DecoderFor<bool> {
    using type = BoolDecoder;
};
template <>
struct DecoderFor<std::uint16_t> {
    using type = U16Decoder;
};
template <>
struct DecoderFor<std::uint32_t> {
    using type = U32Decoder;
};
template <class T>
struct DecoderFor<std::optional<T>> {
    using type = OptionalDecoder<T>;
};
template <class T>
struct DecoderFor<std::vector<T>> {
    using type = SeqDecoder<T, decoder_for<T>>;
};

// A member of a struct: its name, the decoder of its value, and whether it must be there.
struct Member {
    std::string_view name;
    std::unique_ptr<Decoder> decoder;
    bool required;
};

// A member read into a variable by its type's decoder, or by a decoder of its own.
template <class T>
Member member(std::string_view name, T& out) {
    return {name, std::make_unique<decoder_for<T>>(out), true};
}
inline Member member(std::string_view name, std::unique_ptr<Decoder> decoder) {
    return {name, std::move(decoder), true};
}
template <class T>
Member optional_member(std::string_view name, T& out) {
    return {name, std::make_unique<decoder_for<T>>(out), false};
}

// A struct read by its members, as StructFrame reads them; named "struct {name}" in messages.
class StructDecoder : public Decoder {
public:
    template <class... Members>
    explicit StructDecoder(std::string_view name, Members&&... members) : name_(name) {
        members_.reserve(sizeof...(members));
        (members_.push_back(std::forward<Members>(members)), ...);
    }
    // A member after those listed.
    void add(Member m) { members_.push_back(std::move(m)); }
    std::unique_ptr<Frame> object() final;
    std::string expected() const final { return "struct " + std::string(name_); }

private:
    std::string_view name_;
    std::vector<Member> members_;
};

// A failed read: the reader's message and the position (1-based line; column counted in bytes,
// 0 before the first byte of a line).
struct ReadFailure {
    std::string message;
    std::size_t line = 1;
    std::size_t column = 0;
    // "{message} at line {line} column {column}"
    std::string with_position() const;
};

// Reads the text with `root` as the decoder of the root value. Nothing on success.
std::optional<ReadFailure> read_json(std::string_view text, Decoder& root);

// Reads a file's bytes; throws JsonReadError with the positioned message.
void read_json_file_text(std::string_view text, Decoder& root);
// Reads a command argument; throws JsonReadError with the bare message.
void read_json_value(const Json& value, Decoder& root);
// The same, handing each string to its decoder in place (Decoder::string_in_place), so that a
// decoder may move it out of the value.
void read_json_value_in_place(Json& value, Decoder& root);

}  // namespace ostrel::json_read
