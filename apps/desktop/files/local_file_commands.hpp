#pragma once
// The local file commands: list, test for a folder, stat, make folders, rename, delete, the home
// and (private) temporary folders, and the open-with chooser. Each one that looks at a file system
// runs on a worker (a blocking command), so the window never waits on a disk.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

std::span<const CommandSpec> local_file_commands();

}  // namespace ostrel
