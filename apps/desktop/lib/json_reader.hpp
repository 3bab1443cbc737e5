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

#include <cstdint>
#include <functional>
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

// A JSON string. With on_null, null is accepted too (an optional member).
class TextDecoder final : public Decoder {
public:
    explicit TextDecoder(std::function<void(std::string_view)> set, std::function<void()> on_null = nullptr)
        : set_(std::move(set)), on_null_(std::move(on_null)) {}
    void string(std::string_view v) override { set_(v); }
    void null() override;
    std::string expected() const override { return "a string"; }

private:
    std::function<void(std::string_view)> set_;
    std::function<void()> on_null_;
};

// An integer 0 to 65535. With on_null, null is accepted too.
class U16Decoder final : public Decoder {
public:
    explicit U16Decoder(std::function<void(std::uint16_t)> set, std::function<void()> on_null = nullptr)
        : set_(std::move(set)), on_null_(std::move(on_null)) {}
    void signed_integer(std::int64_t v) override;
    void unsigned_integer(std::uint64_t v) override;
    void null() override;
    std::string expected() const override { return "u16"; }

private:
    std::function<void(std::uint16_t)> set_;
    std::function<void()> on_null_;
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

// An unsigned 32-bit integer into a variable; other numbers are "invalid value: …, expected u32".
class U32Decoder final : public Decoder {
public:
    explicit U32Decoder(std::uint32_t& out) : out_(out) {}
    void signed_integer(std::int64_t v) override;
    void unsigned_integer(std::uint64_t v) override;
    std::string expected() const override { return "u32"; }

private:
    std::uint32_t& out_;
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

}  // namespace ostrel::json_read
