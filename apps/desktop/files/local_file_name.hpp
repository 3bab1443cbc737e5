#pragma once
// The last name of a local path, or the error "path has no file name".

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kPathHasNoFileName = "path has no file name";

// The path's last normal component as valid UTF-8 (trailing "/" and "." components do not count);
// nothing for an empty path, ".", a root, or a path ending in "..".
std::optional<std::string> local_file_name(std::string_view path);

// `name` appended to `folder` as one more component ("/" between them unless `folder` is empty or
// already ends with one).
std::string local_join(std::string_view folder, std::string_view name);

}  // namespace ostrel
