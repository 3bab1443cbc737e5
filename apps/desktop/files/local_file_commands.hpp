#pragma once
// The local file commands: list, test for a folder, stat, make folders, rename, delete, the home
// and (private) temporary folders, and the open-with chooser. Each runs at once on the delivering thread.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

std::span<const CommandSpec> local_file_commands();

}  // namespace ostrel
