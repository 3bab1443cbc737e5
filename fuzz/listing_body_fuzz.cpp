// A folder listing's answer built from names as a server or the file system gives them.
//
// Input: entries, each a kind byte (odd: folder) and a name (a piece), to the end. Checks: the
// answer is JSON holding every entry in the listing order; each name is valid UTF-8; an entry
// carries "invalidUtf8": true exactly when its name's bytes are not UTF-8, and only then a
// fourth key; a valid name is written unchanged.

#include "fuzz_support.hpp"
#include "ostrel/ssh/file_entry.hpp"

#include <nlohmann/json.hpp>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::vector<FileEntry> entries;
    while (!in.empty() && entries.size() < 64) {
        bool is_dir = (in.u8() & 1) != 0;
        entries.push_back({std::string(in.piece()), is_dir, entries.size()});
    }
    sort_listing(entries);
    const std::string body = file_list_body(entries);
    const auto answer = nlohmann::ordered_json::parse(body, nullptr, false);
    fuzz::check(answer.is_array() && answer.size() == entries.size(), "the answer is not the array of entries", body);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const auto& o = answer[i];
        const bool valid = fuzz::is_utf8(e.name);
        const std::string name = o.value("name", std::string());
        fuzz::check(fuzz::is_utf8(name), "a written name is not valid UTF-8", name);
        fuzz::check(o.value("size", std::uint64_t(0)) == e.size && o.value("isDir", !e.is_dir) == e.is_dir,
                    "an entry lost its place or its fields", body);
        fuzz::check(o.size() == (valid ? 3u : 4u), "the mark is missing or added", body);
        if (valid) fuzz::check(name == e.name, "a valid name was changed", name);
        else fuzz::check(o.value("invalidUtf8", false), "a name that is not UTF-8 is not marked", body);
    }
    return 0;
}
