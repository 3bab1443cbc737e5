// The table of every command, assembled from the areas that own them.
#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"

#include <vector>

namespace ostrel {

std::span<const CommandSpec> command_table() {
    static const std::vector<CommandSpec> table = [] {
        std::vector<CommandSpec> all;
        for (auto area : command_areas()) all.insert(all.end(), area.begin(), area.end());
        return all;
    }();
    return table;
}

}  // namespace ostrel
