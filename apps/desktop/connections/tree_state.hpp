#pragma once
// The one connection tree the program keeps: empty until a tree command first loads
// connections.json, then the only truth until the process ends.

#include "connections/connection_tree.hpp"

#include <mutex>
#include <optional>

namespace ostrel {

struct TreeState {
    std::mutex mu;
    std::optional<ConnectionTree> tree;
};

}  // namespace ostrel
