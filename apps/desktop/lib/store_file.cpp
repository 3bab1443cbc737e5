#include "lib/store_file.hpp"

#include "ostrel/read_file.hpp"

#include <cerrno>

namespace ostrel {

std::optional<std::string> read_store_file(const std::filesystem::path& path) {
    FileReadError error;
    auto bytes = read_whole_file(path, error);
    if (bytes) return bytes;
    // A folder on the path that is missing, or a file where a folder should be: nothing stored.
    if (error.err == ENOENT || error.err == ENOTDIR) return std::nullopt;
    throw StoreError(error.text);
}

FileResult save_store_file(const std::filesystem::path& path, const Json& value) {
    // What an interrupted earlier save left beside the file goes first. A leftover that cannot be
    // removed does not stop the save: it is removed at a later one.
    remove_temp_leftovers(save_place(path, json_temp_path(path)).temp);
    return write_file_atomic(path, json_temp_path(path), to_pretty(value));
}

}  // namespace ostrel
