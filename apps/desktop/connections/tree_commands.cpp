#include "connections/tree_commands.hpp"

#include "connections/tree_state.hpp"
#include "lib/data_dir.hpp"

namespace ostrel {

namespace {

// With the lock held: the loaded tree, loading it on first use. A load failure leaves the state
// empty and fails the command with the load error as it stands.
ConnectionTree& ensure_tree(TreeState& state) {
    if (!state.tree) {
        try {
            state.tree = tree_load(connections_path());
        } catch (const StoreError& e) {
            throw CommandError{e.what()};
        }
    }
    return *state.tree;
}

Json connections_load(Call& call) {
    auto state = call.app.state<TreeState>();
    std::vector<TreeNode> nodes;
    {
        std::lock_guard lk(state->mu);
        nodes = ensure_tree(*state).nodes;
    }
    Json out = Json::array();
    for (const auto& n : nodes) out.push_back(tree_node_json(n));
    return out;
}

Json connections_upsert(Call& call) {
    TreeNode node = call.args.record("node", [](Json& v) { return read_tree_node(v); });
    auto state = call.app.state<TreeState>();
    std::lock_guard lk(state->mu);
    if (auto err = tree_upsert(ensure_tree(*state), std::move(node))) throw CommandError{*err};
    return nullptr;
}

Json connections_remove(Call& call) {
    std::string id = call.args.text("id");
    auto state = call.app.state<TreeState>();
    std::lock_guard lk(state->mu);
    if (auto err = tree_remove(ensure_tree(*state), id)) throw CommandError{*err};
    return nullptr;
}

const CommandSpec kCommands[] = {
    at_once("connections_load", connections_load),
    at_once("connections_upsert", connections_upsert),
    at_once("connections_remove", connections_remove),
};

}  // namespace

std::span<const CommandSpec> tree_commands() { return kCommands; }

}  // namespace ostrel
