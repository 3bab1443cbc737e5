#pragma once
// connections_load, connections_upsert, connections_remove: each reads its arguments at once and
// queues its tree work for the tree's worker, which runs the calls in call order, saves the tree
// once for every group of changes that queued up during the save before, and answers each call,
// in call order, once that save is on disk (or with its error).

#include "lib/command.hpp"

#include <chrono>
#include <span>

namespace ostrel {

std::span<const CommandSpec> tree_commands();

// Waits, at most `limit`, until every tree change queued so far is on disk: the last step before
// the process ends.
void wait_for_tree_saves(App& app, std::chrono::milliseconds limit);

}  // namespace ostrel
