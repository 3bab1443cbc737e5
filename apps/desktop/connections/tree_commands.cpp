#include "connections/tree_commands.hpp"

#include "connections/tree_state.hpp"
#include "lib/data_dir.hpp"

#include <asio/post.hpp>

#include <cstdio>
#include <memory>

namespace ostrel {

namespace {

using Outcome = GroupedSaves::Outcome;

// On the worker: the loaded tree, loading it on first use. A load failure leaves the state
// empty (and the file as it is) and fails the call with the file's path and what is wrong with it.
ConnectionTree& ensure_tree(TreeState& state) {
    if (!state.tree) {
        const auto path = connections_path();
        try {
            state.tree = tree_load(path);
        } catch (const StoreError& e) {
            throw CommandError{path.string() + ": " + e.what()};
        }
    }
    return *state.tree;
}

// Queues the call's work for the tree's worker, starting one on the blocking pool when none runs.
// A failed save puts the tree back as it was before the changes of that save (not loaded, when
// they loaded it), so the tree in memory is always the file's.
void queue(Call& call, Responder responder, std::function<Outcome(TreeState&)> work, bool reads_only = false) {
    auto state = call.app.state<TreeState>();
    GroupedSaves::Call queued{[state, work = std::move(work)] { return work(*state); }, std::move(responder),
                              reads_only};
    if (!state->saves.enqueue(std::move(queued))) return;
    asio::post(call.app.runtime().blocking_pool(), [state] {
        state->saves.drain([&state] { return tree_save(*state->tree); },
                           [state]() -> std::function<void()> {
                               return [state, before = state->tree]() mutable { state->tree = std::move(before); };
                           });
    });
}

void connections_load(Call& call, Responder responder) {
    queue(call, std::move(responder), [](TreeState& state) {
        Json out = Json::array();
        for (const auto& n : ensure_tree(state).nodes) out.push_back(tree_node_json(n));
        return Outcome{std::move(out), std::nullopt, false};
    }, true);
}

void connections_upsert(Call& call, Responder responder) {
    TreeNode node = call.args.record("node", [](Json& v) { return read_tree_node(v); });
    queue(call, std::move(responder), [node = std::move(node)](TreeState& state) mutable {
        tree_put(ensure_tree(state), std::move(node));
        return Outcome{nullptr, std::nullopt, true};
    });
}

void connections_remove(Call& call, Responder responder) {
    std::string id = call.args.text("id");
    queue(call, std::move(responder), [id = std::move(id)](TreeState& state) {
        tree_cut(ensure_tree(state), id);
        return Outcome{nullptr, std::nullopt, true};
    });
}

const CommandSpec kCommands[] = {
    handed("connections_load", connections_load),
    handed("connections_upsert", connections_upsert),
    handed("connections_remove", connections_remove),
};

}  // namespace

std::span<const CommandSpec> tree_commands() { return kCommands; }

void wait_for_tree_saves(App& app, std::chrono::milliseconds limit) {
    if (!app.state<TreeState>()->saves.wait_idle(limit))
        std::fprintf(stderr, "Ostrel: connection tree changes were still being saved at exit\n");
}

}  // namespace ostrel
