#include "lib/store_file.hpp"

#include "ostrel/read_file.hpp"

#include <cerrno>

namespace ostrel {

std::optional<std::string> read_store_file(const std::filesystem::path& path) {
    FileReadError error;
    auto bytes = read_whole_file(path, error);
    if (bytes) return bytes;
    if (error.err == ENOENT) return std::nullopt;
    throw StoreError(error.text);
}

FileResult save_store_file(const std::filesystem::path& path, const Json& value) {
    return write_file_atomic(path, json_temp_path(path), to_pretty(value));
}

}  // namespace ostrel
