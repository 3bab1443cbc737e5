#pragma once
// A start that cannot go on tells the user so in a small window as well: a program started
// from a menu has no terminal for its standard error.

#include <string>

namespace ostrel::host {

// Shows `text` in a small message window and returns once the user has closed it; returns at
// once when no display can be opened.
void show_start_message(const std::string& text);

}  // namespace ostrel::host
