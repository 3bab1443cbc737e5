// connections.json as the connection tree reads it (see store_check.hpp for the input).
//
// Checks: a file that loads is saved as valid UTF-8 and loads back to the same nodes; an unknown
// member holding any well-formed value is skipped.

#include "connections/connection_tree.hpp"
#include "store_check.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::store_case(
        data, size, fuzz::scratch_dir() / "connections.json", "{\"nodes\": []",
        [](const std::filesystem::path& p) { return tree_load(p); },
        [](const ConnectionTree& t) { return tree_save(t); },
        [](const ConnectionTree& t) { return t.nodes; });
}
