/*
 * Declares the Telnet command coroutines, each taking a Call and yielding a Json answer, and the
 * table listing them.
 */
#pragma once
// The Telnet area's commands.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

asio::awaitable<Json> telnet_connect(Call& c);
asio::awaitable<Json> telnet_write(Call& c);
asio::awaitable<Json> telnet_resize(Call& c);
asio::awaitable<Json> telnet_disconnect(Call& c);

std::span<const CommandSpec> telnet_commands();

}  // namespace ostrel
