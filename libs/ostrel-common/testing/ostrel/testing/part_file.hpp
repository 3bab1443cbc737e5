#pragma once
// The temporary file a copy writes beside its target until it is whole, or the old file's aside
// name (ssh/temp_name.hpp), if one is there: what a test looks at to see a copy under way, or
// that none was left behind.

#include "ostrel/ssh/temp_name.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::test {

inline std::optional<std::filesystem::path> temp_beside(const std::filesystem::path& target) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(target.parent_path(), ec))
        if (ssh::is_temp_name_for(e.path().filename().string(), target.filename().string())) return e.path();
    return std::nullopt;
}

inline std::optional<std::filesystem::path> aside_beside(const std::filesystem::path& target) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(target.parent_path(), ec))
        if (ssh::is_aside_name_for(e.path().filename().string(), target.filename().string())) return e.path();
    return std::nullopt;
}

}  // namespace ostrel::test
