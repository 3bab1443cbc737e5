#pragma once
// What a command body sees: its arguments, read by key in the listed order with the decoders of
// lib/json_reader.hpp, and the app handle. A body fails by throwing CommandError with its text;
// the dispatcher answers it.

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/responder.hpp"
#include "ostrel/secret.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct CommandError {
    std::string text;
};

// The text that answers the exception being handled: a CommandError's text, any other
// std::exception's what(); an exception of another kind goes on. Only inside a catch block.
std::string current_error_text();

namespace json_read {
class Decoder;
}

class Args {
public:
    Args(std::string_view command, Json& object) : command_(command), object_(object) {}

    std::string text(std::string_view key);
    std::uint16_t u16(std::string_view key);
    std::uint32_t u32(std::string_view key);
    bool yes_no(std::string_view key);
    // A string, or absent (missing key, null, or arguments that are not an object).
    std::optional<std::string> optional_text(std::string_view key);
    // A boolean, or absent (missing key, null, or arguments that are not an object).
    std::optional<bool> optional_yes_no(std::string_view key);
    // A text argument that holds a secret: moved out of the argument object, whose copy is wiped.
    SecretBuffer secret(std::string_view key);
    std::optional<SecretBuffer> optional_secret(std::string_view key);
    // A sequence of strings.
    std::vector<std::string> texts(std::string_view key);

    // A named record: `decode` reads the value and throws JsonReadError with the reader's
    // description when the record's own rules refuse it.
    template <class Decode>
    auto record(std::string_view key, Decode&& decode) -> decltype(decode(std::declval<Json&>())) {
        Json& v = required(key);
        try {
            return decode(v);
        } catch (const JsonReadError& e) {
            fail(key, e.what());
        }
    }

    // "invalid args `{key}` for command `{command}`: {description}"
    [[noreturn]] void fail(std::string_view key, std::string_view description) const;

    std::string_view command() const { return command_; }

private:
    Json& required(std::string_view key);
    // The value of a key that is there and not null, or nothing.
    Json* present(std::string_view key);
    // The value read by `decoder` in place (its strings handed over where they stand).
    void decode(std::string_view key, Json& value, json_read::Decoder& decoder) const;
    template <class T>
    T read(std::string_view key);
    template <class T>
    std::optional<T> read_optional(std::string_view key);
    std::string_view command_;
    Json& object_;
};

struct Call {
    App& app;
    std::string_view name;
    Args args;
    // The page that made the call (App::page() at dispatch).
    std::uint64_t page = 0;
};

enum class Runs { AtOnce, Task, Handed, Blocking };

using AtOnceBody = Json (*)(Call&);
// A task body is called by the dispatcher on the delivering thread, in call order, and the
// awaitable it returns then runs on the runtime. A coroutine body therefore runs wholly on the
// runtime; a plain function may first do quick, non-blocking work in call order (such as
// queueing input for a session) and return a coroutine for the rest.
using TaskBody = asio::awaitable<Json> (*)(Call&);
// A handed body is called on the delivering thread, in call order, reads its arguments there and
// hands the call's responder on to whatever answers it later (a worker that queues calls of its
// own). It fails by throwing CommandError only before it has handed the responder on.
using HandedBody = void (*)(Call&, Responder);
// A blocking body may wait on a file system (stat, open, readdir, mkdir, rename, a store's load):
// the dispatcher runs it on the runtime's blocking pool, never on the delivering thread, reading
// its arguments there too, and answers what it returns or throws. Blocking calls are not ordered
// among themselves: a page that needs one done before the next waits for its answer.
using BlockingBody = Json (*)(Call&);

struct CommandSpec {
    std::string_view name;
    Runs runs;
    AtOnceBody at_once = nullptr;
    TaskBody task = nullptr;
    HandedBody handed = nullptr;
    BlockingBody blocking = nullptr;
};

constexpr CommandSpec at_once(std::string_view name, AtOnceBody body) { return {name, Runs::AtOnce, body, nullptr}; }
constexpr CommandSpec task(std::string_view name, TaskBody body) { return {name, Runs::Task, nullptr, body}; }
constexpr CommandSpec handed(std::string_view name, HandedBody body) {
    return {name, Runs::Handed, nullptr, nullptr, body};
}
constexpr CommandSpec blocking(std::string_view name, BlockingBody body) {
    return {name, Runs::Blocking, nullptr, nullptr, nullptr, body};
}

}  // namespace ostrel
