#pragma once
// The text of the last operating-system error as the program shows it: "{message} (os error {code})".

#include "ostrel/os_error.hpp"

#include <cerrno>
#include <string>

namespace ostrel {

inline std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace ostrel
