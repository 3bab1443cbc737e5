/*
 * Finds, creates and checks the program's private temporary folder, and chooses creation modes by
 * whether a path's text lies under that folder. chosen_place reads the environment on every call,
 * so the two functions agree only while XDG_RUNTIME_DIR and TMPDIR stay unchanged.
 */
#include "files/private_temp_dir.hpp"

#include "ostrel/os_error.hpp"
#include "ostrel/local/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

bool absolute(const char* v) { return v != nullptr && v[0] == '/'; }

fs::path chosen_place() {
    // Relative or unset values are ignored and the fallback below is used.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); absolute(run)) return fs::path(run) / "ostrel";
    const char* tmp = std::getenv("TMPDIR");
    // With TMPDIR unset and euid 1000, this gives /tmp/ostrel-1000.
    return fs::path(absolute(tmp) ? tmp : "/tmp") / ("ostrel-" + std::to_string(::geteuid()));
}

}  // namespace

std::variant<fs::path, std::string> private_temp_dir() {
    const fs::path dir = chosen_place();
    // EEXIST is accepted because an existing folder is checked below. mkdir makes only the last
    // component, so a missing parent fails here.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
    // Checked on the opened folder itself, so that nothing can swap it between check and use.
    local::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW makes a symlink fail with ELOOP, and O_DIRECTORY makes a non-folder fail with
    // ENOTDIR.
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR)
            return "the temporary folder " + dir.string() + " is a link or not a folder; it is not used";
        return os_error_text(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error_text(errno);
    if (st.st_uid != ::geteuid())
        return "the temporary folder " + dir.string() + " belongs to another user; it is not used";
    // Made 0700: a looser mode lets others put their own files and sockets in it.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "the temporary folder " + dir.string() + " can be written by other users; it is not used";
    return dir;
}

bool inside_private_temp_dir(const fs::path& path) {
    const fs::path own = chosen_place();
    auto p = path.begin();
    // Each component of the folder must match in turn: "/", "tmp", "ostrel-1000" against
    // /tmp/ostrel-1000/a leaves "a" over.
    for (auto o = own.begin(); o != own.end(); ++o, ++p)
        if (p == path.end() || *p != *o) return false;
    // At least one non-empty component must follow, so the folder itself, or the folder with a
    // trailing slash, is not counted as inside.
    return std::any_of(p, path.end(), [](const fs::path& c) { return !c.empty(); });
}

mode_t creation_mode(const fs::path& path, bool folder) {
    if (inside_private_temp_dir(path)) return folder ? 0700 : 0600;
    return folder ? 0777 : 0666;
}

}  // namespace ostrel
