#pragma once
// The vault's commands: status, list, lock, reset (at once); create, unlock, change master and the
// credential edits (tasks).

#include "lib/command.hpp"

#include <span>

namespace ostrel {

std::span<const CommandSpec> vault_commands();

}  // namespace ostrel
