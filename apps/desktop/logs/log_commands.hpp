#pragma once
// logs_dir: the logs folder as text. read_log: one log file's text for the log view (the whole
// file, or its end when it is larger than the view holds), read only from inside the logs folder,
// on the blocking pool.

#include "lib/command.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace ostrel {

std::span<const CommandSpec> log_commands();

// The body of read_log: the view's text of the file (read_log_view), or CommandError with the
// failure text.
std::string read_log_file(const std::filesystem::path& logs_folder, const std::string& path);

}  // namespace ostrel
