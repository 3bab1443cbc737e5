#pragma once
// logs_dir: the logs folder as text. read_log: one log file's whole text, read only from inside
// the logs folder.

#include "lib/command.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace ostrel {

std::span<const CommandSpec> log_commands();

// The body of read_log: the text of the file, or CommandError with the failure text.
std::string read_log_file(const std::filesystem::path& logs_folder, const std::string& path);

}  // namespace ostrel
