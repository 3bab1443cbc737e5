/*
 * Turns Json values into text, compact or indented, replacing invalid UTF-8 rather than throwing.
 * It also names an unexpected value in the wording that readers' error messages use.
 */
#include "lib/json.hpp"

namespace ostrel {

std::string to_compact(const Json& value) {
    // An indent of -1 gives a single line. False for ASCII-only output keeps non-ASCII text as raw
    // UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe_unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Negative and unsigned integers are stored as separate kinds, but both read as "integer",
        // e.g. -1 gives "integer `-1`".
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: {
            Json copy = v;
            // A float prints as Json writes it, e.g. 22.5 gives "floating point `22.5`".
            return "floating point `" + copy.dump() + "`";
        }
        // The string is quoted and escaped, e.g. "80" gives `string "80"`.
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace ostrel
