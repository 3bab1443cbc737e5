#pragma once
// The vault's commands: status, list, lock, reset (at once); create, unlock, change master and the
// credential edits (tasks).

#include "lib/command.hpp"

#include <chrono>
#include <span>

namespace ostrel {

std::span<const CommandSpec> vault_commands();

// Waits, at most `limit`, until every vault command that writes the file (create, change master,
// add, update, remove, reset), called so far, has ended: the last step before the process ends.
void wait_for_vault_saves(App& app, std::chrono::milliseconds limit);

}  // namespace ostrel
