#pragma once
// The names in a folder, sorted: what a test compares to show that nothing was left behind.

#include <filesystem>
#include <set>
#include <string>

namespace ostrel::test {

inline std::set<std::string> file_names(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace ostrel::test
