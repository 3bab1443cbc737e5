#pragma once
// The system's "Open with" chooser for one file. The window layer installs the starter (on Linux a
// GTK application chooser); it must return at once and never wait for the chooser.

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// Starts the chooser for `path`; returns an error text when it cannot be started.
using OpenWithStarter = std::function<std::optional<std::string>(const std::string& path)>;

void set_open_with_starter(OpenWithStarter starter);
std::optional<std::string> start_open_with(const std::string& path);

}  // namespace ostrel
