/*
 * Turns a command's JSON arguments into typed values and turns errors into text. Each typed getter
 * finds its key and runs the matching json_read decoder on the value in place. Required getters
 * treat a missing key as an error. Optional getters treat a missing key and a null value alike as
 * absent. Any reader error is rethrown as a CommandError whose text names the key and the command.
 */
#include "lib/command.hpp"

#include "lib/json_reader.hpp"

#include <exception>

namespace ostrel {

namespace jr = json_read;

// Must be called inside a catch handler, since the bare throw rethrows the exception being
// handled; only CommandError and std::exception are turned into text, and any other type passes
// through.
std::string current_error_text() {
    try {
        throw;
    } catch (const CommandError& e) {
        return e.text;
    } catch (const std::exception& e) {
        return e.what();
    }
}

void Args::fail(std::string_view key, std::string_view description) const {
    throw CommandError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                       "`: " + std::string(description)};
}

// A value that is not an object reports every key as missing, as in "invalid args `host` for
// command `hostkey_forget`: command hostkey_forget missing required key host".
Json& Args::required(std::string_view key) {
    if (object_.is_object()) {
        auto it = object_.find(key);
        if (it != object_.end()) return *it;
    }
    // fail always throws, so control never reaches the end of the function without returning.
    fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

Json* Args::present(std::string_view key) {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    // A null value counts as absent, so the optional getters give nullopt for it.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

void Args::decode(std::string_view key, Json& value, jr::Decoder& decoder) const {
    try {
        jr::read_json_value_in_place(value, decoder);
    } catch (const JsonReadError& e) {
        // The reader's message, such as "invalid value: integer `70000`, expected u16", becomes
        // the description after the key and the command.
        fail(key, e.what());
    }
}

template <class T>
T Args::read(std::string_view key) {
    // out starts value-initialised, and the decoder fills it in.
    T out{};
    jr::decoder_for<T> decoder(out);
    decode(key, required(key), decoder);
    return out;
}

template <class T>
std::optional<T> Args::read_optional(std::string_view key) {
    std::optional<T> out;
    if (Json* value = present(key)) {
        jr::OptionalDecoder<T> decoder(out);
        decode(key, *value, decoder);
    }
    return out;
}

std::string Args::text(std::string_view key) { return read<std::string>(key); }
std::uint16_t Args::u16(std::string_view key) { return read<std::uint16_t>(key); }
std::uint32_t Args::u32(std::string_view key) { return read<std::uint32_t>(key); }
bool Args::yes_no(std::string_view key) { return read<bool>(key); }
std::optional<std::string> Args::optional_text(std::string_view key) { return read_optional<std::string>(key); }
std::optional<bool> Args::optional_yes_no(std::string_view key) { return read_optional<bool>(key); }
SecretBuffer Args::secret(std::string_view key) { return read<SecretBuffer>(key); }
std::optional<SecretBuffer> Args::optional_secret(std::string_view key) { return read_optional<SecretBuffer>(key); }
std::vector<std::string> Args::texts(std::string_view key) { return read<std::vector<std::string>>(key); }

}  // namespace ostrel
