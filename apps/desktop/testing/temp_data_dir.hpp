#pragma once
// A fresh data directory for one test: a new temporary folder, set as OSTREL_DATA_DIR, removed
// afterwards.

#include "ostrel/testing/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::test {

struct TempDataDir : TempDir {
    TempDataDir() { ::setenv("OSTREL_DATA_DIR", path.c_str(), 1); }
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace ostrel::test
