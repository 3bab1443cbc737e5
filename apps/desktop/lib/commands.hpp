#pragma once
// Each area of the program lists its commands here; the table is their union.

#include "lib/command.hpp"

#include <span>
#include <vector>

namespace ostrel {

std::vector<std::span<const CommandSpec>> command_areas();

}  // namespace ostrel
