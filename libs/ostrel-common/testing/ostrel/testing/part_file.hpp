#pragma once
// The temporary ".{name}.{hex}.part" file a copy writes beside its target until it is whole, if
// one is there: what a test looks at to see a copy under way, or that none was left behind.

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::test {

inline std::optional<std::filesystem::path> temp_beside(const std::filesystem::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(target.parent_path(), ec)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(prefix) && n.ends_with(".part")) return e.path();
    }
    return std::nullopt;
}

}  // namespace ostrel::test
