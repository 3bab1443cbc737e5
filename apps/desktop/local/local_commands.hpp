/*
 * Declares the four local-shell command coroutines, each turning a call into its JSON answer, and
 * the span that lists them.
 */
#pragma once
// The local-shell area's commands.

#include "lib/command.hpp"

#include <span>

namespace ostrel {

asio::awaitable<Json> local_connect(Call& c);
asio::awaitable<Json> local_write(Call& c);
asio::awaitable<Json> local_resize(Call& c);
asio::awaitable<Json> local_disconnect(Call& c);

std::span<const CommandSpec> local_commands();

}  // namespace ostrel
