/*
 * Deletes a local folder tree through descriptors opened relative to their parent, never following
 * a link, and on failure names the first entry that could not go and how many went.
 * remove_folder_tree splits the path into parent and name, counts the tree with count_below, then
 * removes it with remove_below. For each folder, remove_below unlinks the entries that are not
 * folders as it reads them, recurses into the subfolders, and removes the folder itself last. A
 * Removal passed by reference carries the running count, the failing path and its errno through
 * the recursion.
 */
#include "files/folder_removal.hpp"

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/os_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The folder `name` below `parent`, opened without following a link; null with errno set.
Dir open_folder(int parent, const char* name) {
    // O_NOFOLLOW with O_DIRECTORY makes a link at this name fail to open instead of being entered,
    // so the walk never leaves the tree.
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        // close may change errno, so fdopendir's error is kept and put back for the caller; on
        // success the DIR owns the descriptor and closedir closes it.
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return Dir(d);
}

// Matches exactly "." and ".."; other names that begin with a dot are real entries.
bool is_dot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Whether the entry is a folder itself (a link to one is not).
bool is_folder(int dir, const dirent* e) {
    // d_type is DT_UNKNOWN on file systems that do not fill it; fstatat on the entry itself then
    // decides, and a failed stat counts as not a folder.
    if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The entries below the folder (what can be read of them).
std::uint64_t count_below(int parent, const char* name) {
    Dir d = open_folder(parent, name);
    // A folder that cannot be opened adds nothing, so the total can fall short of the real tree.
    if (!d) return 0;
    std::uint64_t n = 0;
    while (const dirent* e = ::readdir(d.get())) {
        if (is_dot(e->d_name)) continue;
        ++n;
        if (is_folder(::dirfd(d.get()), e)) n += count_below(::dirfd(d.get()), e->d_name);
    }
    return n;
}

struct Removal {
    std::uint64_t deleted = 0;
    std::string failed_at;
    int error = 0;

    // Called straight after the failing system call, so errno is still that call's error;
    // returning false lets callers write return r.fail(...).
    bool fail(std::string at) {
        error = errno;
        failed_at = std::move(at);
        return false;
    }
};

// Removes the folder `name` below `parent` (shown as `shown`) with everything in it: its files
// first, then its folders one by one, then itself.
bool remove_below(int parent, const char* name, const std::string& shown, Removal& r) {
    {
        Dir d = open_folder(parent, name);
        if (!d) return r.fail(shown);
        const int fd = ::dirfd(d.get());
        // Folder names are copied out because the dirent is reused by the next readdir; they are
        // handled only after the listing ends.
        std::vector<std::string> folders;
        while (const dirent* e = ::readdir(d.get())) {
            if (is_dot(e->d_name)) continue;
            if (is_folder(fd, e)) {
                folders.emplace_back(e->d_name);
                continue;
            }
            // A link or any other entry that is not a folder is unlinked as itself; the first
            // failure names the entry below the shown path and ends the whole removal.
            if (::unlinkat(fd, e->d_name, 0) != 0) return r.fail(shown + "/" + e->d_name);
            ++r.deleted;
        }
        // Each subfolder is opened relative to this folder's descriptor, so every level is reached
        // through the one above, not by a full path.
        for (const std::string& f : folders)
            if (!remove_below(fd, f.c_str(), shown + "/" + f, r)) return false;
    }
    // The inner block has closed the folder's descriptor by now, so the folder is no longer held
    // open when it is removed.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return r.fail(shown);
    ++r.deleted;
    return true;
}

}  // namespace

std::optional<std::string> remove_folder_tree(const std::string& path) {
    // Trailing slashes are dropped but a lone "/" stays: "a/b/" gives parent "a" and name "b", "b"
    // gives parent ".", and "/x" gives parent "/".
    std::string top = path;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    const auto slash = top.rfind('/');
    const std::string name = slash == std::string::npos ? top : top.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : top.substr(0, slash);
    int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return last_os_error_text();
    // The 1 is the folder itself; the count is taken before anything is deleted, so it describes
    // the whole tree.
    const std::uint64_t total = 1 + count_below(parent_fd, name.c_str());
    Removal r;
    const bool done = remove_below(parent_fd, name.c_str(), valid_utf8(name), r);
    ::close(parent_fd);
    // The total is raised to at least deleted + 1, since the entry that failed was not deleted and
    // the count may have missed entries; with 3 deleted and 6 counted the text says "3 of 6".
    if (done) return std::nullopt;
    return "could not delete " + valid_utf8(r.failed_at) + ": " + os_error_text(r.error) + " — " +
           std::to_string(r.deleted) + " of " + std::to_string(std::max(total, r.deleted + 1)) +
           " entries were deleted";
}

}  // namespace ostrel
