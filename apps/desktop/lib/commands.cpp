#include "lib/commands.hpp"

namespace ostrel {

std::vector<std::span<const CommandSpec>> command_areas() {
    return {
        // One line per area, added as each area's commands are built.
    };
}

}  // namespace ostrel
