#include "lib/store_file.hpp"

#include "lib/data_dir.hpp"
#include "lib/json_reader.hpp"
#include "ostrel/read_file.hpp"

#include <cerrno>

namespace ostrel {

namespace {

// The file's bytes; nothing when it does not exist. Throws StoreError for other read failures.
std::optional<std::string> read_store_file(const std::filesystem::path& path, LinkToNothing dangling) {
    FileReadError error;
    auto bytes = read_whole_file(path, error);
    if (bytes) return bytes;
    // A folder on the path that is missing, or a file where a folder should be: nothing stored.
    // A link whose target is missing is not "nothing stored": the user's file is elsewhere.
    if (error.err == ENOENT || error.err == ENOTDIR) {
        if (dangling == LinkToNothing::Empty) return std::nullopt;
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return std::nullopt;
        const auto target = std::filesystem::read_symlink(path, ec);
        throw StoreError("it is a link to " + (ec ? std::string("a place") : target.string()) + ", which does not exist");
    }
    throw StoreError(error.text);
}

}  // namespace

void load_store_file(const std::filesystem::path& path, json_read::Decoder& root, LinkToNothing dangling) {
    auto bytes = read_store_file(path, dangling);
    if (!bytes) return;
    try {
        json_read::read_json_file_text(*bytes, root);
    } catch (const JsonReadError& e) {
        throw StoreError(e.what());
    }
}

FileResult save_store_file(const std::filesystem::path& path, const Json& value) {
    // A store of the data directory: the folder is made, and held, before anything is written.
    if (auto why = hold_data_dir_for_write(path)) return "cannot save " + path.filename().string() + ": " + *why;
    // What an interrupted earlier save left beside the file goes first. A leftover that cannot be
    // removed does not stop the save: it is removed at a later one.
    remove_temp_leftovers(save_place(path, json_temp_path(path)).temp);
    if (auto error = write_file_atomic(path, json_temp_path(path), to_pretty(value)))
        return "cannot save " + path.filename().string() + ": " + *error;
    return std::nullopt;
}

}  // namespace ostrel
