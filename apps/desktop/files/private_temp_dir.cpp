#include "files/private_temp_dir.hpp"

#include "ostrel/os_error.hpp"
#include "ostrel/local/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

fs::path chosen_place() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return run;
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / ("ostrel-" + std::to_string(::geteuid()));
}

}  // namespace

std::variant<fs::path, std::string> private_temp_dir() {
    const fs::path dir = chosen_place();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
    // Checked on the opened folder itself, so that nothing can swap it between check and use.
    local::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR)
            return "the temporary folder " + dir.string() + " is a link or not a folder; it is not used";
        return os_error_text(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error_text(errno);
    if (st.st_uid != ::geteuid())
        return "the temporary folder " + dir.string() + " belongs to another user; it is not used";
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return os_error_text(errno);
    return dir;
}

}  // namespace ostrel
