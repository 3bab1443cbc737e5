/*
 * Turns an error number into a thrown PtyError whose message reads "what: error text".
 */
#include "ostrel/local/pty_error.hpp"

#include "ostrel/os_error.hpp"

namespace ostrel::local {

void throw_os_error(std::string_view what, int error_number) {
    throw PtyError(std::string(what) + ": " + ostrel::os_error_text(error_number));
}

}  // namespace ostrel::local
