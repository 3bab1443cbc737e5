#pragma once
// PtyError: a failure of the pseudo-terminal layer, with the text shown to the user.

#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::local {

struct PtyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "{what}: {strerror text} (os error {n})"
[[noreturn]] void throw_os_error(std::string_view what, int error_number);

}  // namespace ostrel::local
