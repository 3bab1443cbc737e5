/*
 * Parses a credit-channel message: either the string "reset", or an object mapping event names to
 * unsigned sizes.
 */
#include "host/credit_message.hpp"

#include "lib/json.hpp"

namespace ostrel::host {

std::optional<CreditMessage> read_credit_message(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    CreditMessage out;
    if (message.is_string() && message.get<std::string>() == "reset") {
        out.reset = true;
        return out;
    }
    if (!message.is_object()) return std::nullopt;
    for (auto& [event, size] : message.items()) {
        // A single negative, fractional or non-number size rejects the whole message, not just
        // that entry.
        if (!size.is_number_unsigned()) return std::nullopt;
        out.given.emplace_back(event, size.get<std::size_t>());
    }
    return out;
}

}  // namespace ostrel::host
