#include "ostrel/local/pty_error.hpp"

#include <cstring>

namespace ostrel::local {

std::string os_error_text(int error_number) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be `buf`.
    const char* text = strerror_r(error_number, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

void throw_os_error(std::string_view what, int error_number) {
    throw PtyError(std::string(what) + ": " + os_error_text(error_number));
}

}  // namespace ostrel::local
