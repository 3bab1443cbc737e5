/*
 * Declares the SSH session commands' handlers and the accessor returning their table of names and
 * handlers.
 */
#pragma once
// The SSH area's commands.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

asio::awaitable<Json> ssh_write(Call& c);
asio::awaitable<Json> ssh_broadcast(Call& c);
asio::awaitable<Json> ssh_resize(Call& c);
asio::awaitable<Json> ssh_disconnect(Call& c);

std::span<const CommandSpec> ssh_commands();

}  // namespace ostrel
