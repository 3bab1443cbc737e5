#include "lib/store_file.hpp"

#include "ostrel/os_error.hpp"
#include "ostrel/read_file.hpp"

#include <cerrno>

namespace ostrel {

std::optional<std::string> read_store_file(const std::filesystem::path& path) {
    int err = 0;
    auto bytes = read_whole_file(path, err);
    if (bytes) return bytes;
    if (err == ENOENT) return std::nullopt;
    throw StoreError(os_error_text(err));
}

FileResult save_store_file(const std::filesystem::path& path, const Json& value) {
    return write_file_atomic(path, json_temp_path(path), to_pretty(value));
}

}  // namespace ostrel
