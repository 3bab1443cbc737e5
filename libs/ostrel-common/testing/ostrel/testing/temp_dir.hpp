#pragma once
// A new private folder (mode 0700, made by mkdtemp) for as long as a test holds it; removed with
// everything in it at the end.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel::test {

class TempDir {
public:
    // Named `prefix` and six random characters, under `parent` (the system's temporary folder
    // unless given). Throws when the folder cannot be made.
    explicit TempDir(std::string_view prefix = "ostrel-test",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : path(make(prefix, parent)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path operator/(std::string_view name) const { return path / name; }

    const std::filesystem::path path;

private:
    static std::filesystem::path make(std::string_view prefix, const std::filesystem::path& parent) {
        std::string tmpl = (parent / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
        return tmpl;
    }
};

}  // namespace ostrel::test
