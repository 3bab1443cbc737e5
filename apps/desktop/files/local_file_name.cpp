/*
 * Picks the last real component of a local path, and joins a name onto a folder with exactly one
 * slash between them.
 */
#include "files/local_file_name.hpp"

#include "ostrel/ssh/file_entry.hpp"

#include <filesystem>

namespace ostrel {

std::optional<std::string> local_file_name(std::string_view path) {
    std::filesystem::path p{std::string(path)};
    std::optional<std::filesystem::path> last;
    for (const auto& part : p) {
        // A trailing "/" shows up as an empty element, so "/a/b/" and "/a/b/." both end at "b".
        if (part.empty() || part == ".") continue;
        last = part;
    }
    // For "/", the only element is the root itself, so it is refused like "..".
    if (!last || *last == ".." || *last == p.root_directory() || last->has_root_directory()) return std::nullopt;
    return valid_utf8(last->native());
}

std::string local_join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace ostrel
