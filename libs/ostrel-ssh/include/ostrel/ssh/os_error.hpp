#pragma once
// The text of an operating-system error as the program shows it: "{message} (os error {code})".

#include <cerrno>
#include <string>

namespace ostrel {

std::string os_error_text(int code);
inline std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace ostrel
