#pragma once
// What the two store harnesses share. The input's first byte picks how the rest is used:
//   even: the rest is the whole file;
//   odd:  the rest is the value of an unknown member, placed in an otherwise empty store; when
//         skippable_value holds, the store must load, and load empty.

#include "fuzz_support.hpp"

#include "lib/store_file.hpp"

#include <string>
#include <string_view>

namespace ostrel::fuzz {

// One harness case for a store: `load` reads a path (throwing StoreError), `save` writes the store
// back to its path, `records` gives what must survive a save.
template <class Load, class Save, class Records>
int store_case(const std::uint8_t* data, std::size_t size, const std::filesystem::path& file,
               std::string_view empty_store_head, Load load, Save save, Records records) {
    Input in(data, size);
    const bool member_value = in.u8() & 1;
    const std::string_view rest = in.rest();

    if (member_value) {
        if (!skippable_value(rest)) return 0;
        write_file(file, std::string(empty_store_head) + ", \"unknown\": " + std::string(rest) + "}");
        try {
            check(records(load(file)).empty(), "an unknown member made records", rest);
        } catch (const StoreError& e) {
            fail(std::string("an unknown member's well-formed value was not skipped: ") + e.what(), rest);
        }
        return 0;
    }

    write_file(file, rest);
    decltype(load(file)) store;
    try {
        store = load(file);
    } catch (const StoreError& e) {
        check(std::string_view(e.what()).find(" at line ") != std::string_view::npos,
              "a malformed file's message has no position", e.what());
        return 0;
    }
    check(!save(store).has_value(), "the loaded store could not be saved");
    const std::string saved = read_file(file);
    check(is_utf8(saved), "the saved file is not valid UTF-8", saved);
    try {
        check(records(load(file)) == records(store), "the saved file loads other records", saved);
    } catch (const StoreError& e) {
        fail(std::string("the saved file does not load: ") + e.what(), saved);
    }
    return 0;
}

}  // namespace ostrel::fuzz
