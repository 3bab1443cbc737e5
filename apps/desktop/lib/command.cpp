#include "lib/command.hpp"

#include <limits>

namespace ostrel {

namespace {

std::string missing_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

template <class U>
U read_unsigned(const Args& args, std::string_view key, const Json& v, std::string_view type_name) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max())
            args.fail(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name));
        return static_cast<U>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max())
            args.fail(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name));
        return static_cast<U>(n);
    }
    args.fail(key, invalid_type(v, type_name));
}

}  // namespace

void Args::fail(std::string_view key, std::string_view description) const {
    throw CommandError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                       "`: " + std::string(description)};
}

Json& Args::required(std::string_view key) {
    if (object_.is_object()) {
        auto it = object_.find(key);
        if (it != object_.end()) return *it;
    }
    fail(key, missing_key(command_, key));
}

std::string Args::text(std::string_view key) {
    Json& v = required(key);
    if (!v.is_string()) fail(key, invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::uint16_t Args::u16(std::string_view key) { return read_unsigned<std::uint16_t>(*this, key, required(key), "u16"); }
std::uint32_t Args::u32(std::string_view key) { return read_unsigned<std::uint32_t>(*this, key, required(key), "u32"); }

bool Args::yes_no(std::string_view key) {
    Json& v = required(key);
    if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
    return v.get<bool>();
}

std::optional<std::string> Args::optional_text(std::string_view key) {
    if (!object_.is_object()) return std::nullopt;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) fail(key, invalid_type(*it, "a string"));
    return it->get<std::string>();
}

std::optional<bool> Args::optional_yes_no(std::string_view key) {
    if (!object_.is_object()) return std::nullopt;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) fail(key, invalid_type(*it, "a boolean"));
    return it->get<bool>();
}

SecretBuffer Args::secret(std::string_view key) {
    Json& v = required(key);
    if (!v.is_string()) fail(key, invalid_type(v, "a string"));
    return SecretBuffer::take(v.get_ref<std::string&>());
}

std::optional<SecretBuffer> Args::optional_secret(std::string_view key) {
    if (!object_.is_object()) return std::nullopt;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) fail(key, invalid_type(*it, "a string"));
    return SecretBuffer::take(it->get_ref<std::string&>());
}

}  // namespace ostrel
