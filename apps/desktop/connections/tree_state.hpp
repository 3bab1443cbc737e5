#pragma once
// The one connection tree the program keeps: empty until a tree command first loads
// connections.json, then the only truth until the process ends. The tree is touched only by the
// worker that drains `saves` (there is one at a time), so it needs no lock of its own.

#include "connections/connection_tree.hpp"
#include "connections/grouped_saves.hpp"

#include <optional>

namespace ostrel {

struct TreeState {
    std::optional<ConnectionTree> tree;
    GroupedSaves saves;
};

}  // namespace ostrel
