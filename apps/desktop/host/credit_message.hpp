#pragma once
// What the page sends on its credit channel (a script-message handler of its own, beside the
// command bridge): the Base64 text of session output it has absorbed, per output event, as
// `{"ssh-data-ID": 65536, ...}`; or the text "reset" from a freshly loaded page, which holds
// nothing of what was sent to the page before it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::host {

struct CreditMessage {
    bool reset = false;
    std::vector<std::pair<std::string, std::size_t>> given;
};

// Nothing for a message of any other shape (it is ignored).
std::optional<CreditMessage> read_credit_message(std::string_view text);

}  // namespace ostrel::host
