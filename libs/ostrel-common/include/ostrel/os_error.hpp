#pragma once
// The operating system's error text as the program reports it: "No such file or directory (os error 2)".

#include <string>

namespace ostrel {

std::string os_error_text(int err);

}  // namespace ostrel
