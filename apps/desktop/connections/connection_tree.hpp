#pragma once
// The saved connection tree: a flat, ordered list of folders and connections in which each node
// names its parent folder by id, kept in connections.json. Nothing checks one field against
// another, ids are not required to be unique, and the list is never reordered.

#include "lib/json.hpp"
#include "lib/store_file.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class NodeKind { Folder, Connection };

struct TreeNode {
    std::string id;
    NodeKind kind = NodeKind::Folder;
    std::string name;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> credential_id;
    std::optional<std::string> pre_connect_commands;
    std::optional<std::string> post_connect_commands;
    std::optional<std::string> parent_id;  // absent: top level
    std::optional<std::string> protocol;   // "ssh" or "telnet" as the page sets it; not checked
    bool operator==(const TreeNode&) const = default;
};

struct ConnectionTree {
    std::vector<TreeNode> nodes;
    // Where it was loaded from; a tree without a path is never written.
    std::optional<std::filesystem::path> path;
};

// The node as the file and the bridge carry it: members in order, absent optional members left
// out, `parentId` always present (null at top level), `protocol` last when present.
Json tree_node_json(const TreeNode& node);
// Reads a node given as a command argument; throws JsonReadError with the reader's message.
TreeNode read_tree_node(const Json& value);

// A missing file or folder gives an empty tree with the path. Throws StoreError with the OS
// error text or the reader's message " at line {} column {}".
ConnectionTree tree_load(const std::filesystem::path& path);
// The whole tree, pretty, through a temporary file named after connections.json.tmp (nothing without a path).
FileResult tree_save(const ConnectionTree& tree);

// Replaces the first node with the same id in place, or appends (in memory only).
void tree_put(ConnectionTree& tree, TreeNode node);
// Removes the node with that id and every node below it, cycles ending (in memory only).
void tree_cut(ConnectionTree& tree, std::string_view id);

// tree_put, then a save. A save that fails undoes the change, so the tree equals the file.
FileResult tree_upsert(ConnectionTree& tree, TreeNode node);
// tree_cut, then a save, also when nothing was removed; a failed save undoes the removal.
FileResult tree_remove(ConnectionTree& tree, std::string_view id);

}  // namespace ostrel
