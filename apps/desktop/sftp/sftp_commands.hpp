#pragma once
// The remote file commands (home, list, upload, download, mkdir, rename, delete) and the folder
// copies (upload_dir, download_dir). Each runs as a task of its own.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

std::span<const CommandSpec> sftp_commands();

}  // namespace ostrel
