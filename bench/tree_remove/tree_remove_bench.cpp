// Times the removal of a folder at the top of a chain of folders listed child before parent (the
// order that costs most when removal passes over the list), for a few chain lengths.
//
//   tree_remove_bench N...
//
// Prints "N nodes: S s" for each N.

#include "connections/connection_tree.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ostrel;

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        const long n = std::atol(argv[a]);
        ConnectionTree tree;  // no path: never written
        for (long i = n - 1; i >= 0; --i) {
            TreeNode node;
            node.id = "n" + std::to_string(i);
            node.kind = NodeKind::Folder;
            if (i > 0) node.parent_id = "n" + std::to_string(i - 1);
            tree.nodes.push_back(std::move(node));
        }
        auto start = std::chrono::steady_clock::now();
        tree_remove(tree, "n0");
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!tree.nodes.empty()) return 1;
        std::printf("%ld nodes: %.3f s\n", n, took.count());
    }
    return 0;
}
