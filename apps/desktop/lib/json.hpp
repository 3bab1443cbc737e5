#pragma once
// JSON as the program writes it: keys in insertion order, invalid UTF-8 replaced, never thrown.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace ostrel {

using Json = nlohmann::ordered_json;

// Compact text, as answers and event payloads are sent.
std::string to_compact(const Json& value);
// Two spaces per level, no line break at the end, as the stores are written.
std::string to_pretty(const Json& value);

// A JSON reader's description of why a value could not be read, such as
// "invalid type: string \"x\", expected u16" or "missing field `id`".
struct JsonReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a reader names a value it did not expect: "string \"x\"", "integer `5`", "map", ...
std::string describe_unexpected(const Json& value);

}  // namespace ostrel
