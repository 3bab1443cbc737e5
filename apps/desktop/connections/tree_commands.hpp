#pragma once
// connections_load, connections_upsert, connections_remove: each holds the TreeState lock for
// all of its tree work, the first load and every save included.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

std::span<const CommandSpec> tree_commands();

}  // namespace ostrel
