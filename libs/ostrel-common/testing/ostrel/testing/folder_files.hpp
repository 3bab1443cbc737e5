#pragma once
// Tests: a folder's files with their contents, to compare a whole folder before and after a copy,
// and the user's own files that a copy of "f.txt" must never take for its own.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace ostrel::test {

using Files = std::map<std::string, std::string>;

// Every file of a folder with its contents.
inline Files files_in(const std::filesystem::path& folder) {
    Files out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return out;
}

// `a` with the files of `b` added (or put in place of its own).
inline Files with(Files a, const Files& b) {
    a.insert(b.begin(), b.end());
    return a;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

// The user's own files beside "f.txt", named as a copy of it names its files, or nearly.
inline const Files kLookAlikes{
    {"f.txt.ostrel-old", "the user's f.txt.ostrel-old"},
    {"f.txt.0123456789abcdef.ostrel-old", "the user's aside-shaped file"},
    {".f.txt.0123456789abcdef.part", "the user's part-shaped file"},
};

}  // namespace ostrel::test
