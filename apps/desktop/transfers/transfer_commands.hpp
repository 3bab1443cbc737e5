#pragma once
// Start, list, cancel and clear background transfers. All run at once; a start answers the new
// transfer's id as soon as its task is spawned.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

std::span<const CommandSpec> transfer_commands();

}  // namespace ostrel
