#pragma once
// hostkey_forget: drops the recorded key of one host and port so that the next connect asks again;
// the file is read and written on the blocking pool.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

std::span<const CommandSpec> host_key_commands();

}  // namespace ostrel
