#pragma once
// A fresh data directory for one test: a new temporary folder, set as OSTREL_DATA_DIR, removed
// afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::test {

class TempDataDir {
public:
    TempDataDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        ::setenv("OSTREL_DATA_DIR", root_.c_str(), 1);
    }
    ~TempDataDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

private:
    std::filesystem::path root_;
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
