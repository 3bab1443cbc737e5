#include "ostrel/os_error.hpp"

#include <cstring>

namespace ostrel {

std::string os_error_text(int err) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace ostrel
