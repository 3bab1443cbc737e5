/*
 * Reads local folders, tells the kind of a local path and makes a local folder, each as a blocking
 * job handed to run_blocking on the given thread pool. kind_at is the shared step: it looks at a
 * name without following a link, then follows the link once to tell where it leads.
 * read_local_folder reports a failure inside the LocalFolder it returns. local_entry_kind and
 * make_local_folder bring a failure back from the pool thread as text and throw it as
 * CommandError.
 */
#include "sftp/local_walk.hpp"

#include "lib/command.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/os_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <variant>

namespace ostrel {

namespace {

// Anything that is neither a regular file nor a folder, such as a pipe, socket or device, counts
// as Other.
EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

// The kind of `name` in the folder `dir` (AT_FDCWD: a path); errno is kept when it fails.
std::optional<EntryKind> kind_at(int dir, const char* name) {
    struct stat st {};
    // The first look does not follow a link, so a link at the name is seen as the link itself; any
    // errno but ENOENT is left set for the caller's last_os_error_text.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return EntryKind::Missing;
        return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return kind_of_mode(st.st_mode);
    // Only now is the link followed; if the second look fails for any reason (target gone, loop,
    // no permission), the entry counts as a broken link.
    if (::fstatat(dir, name, &st, 0) != 0) return EntryKind::BrokenLink;
    return link_to(kind_of_mode(st.st_mode));
}

LocalFolder read_folder_now(const std::string& path) {
    LocalFolder out;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
        // Only EACCES sets denied; the error text is filled for every failure to open.
        out.denied = errno == EACCES;
        out.error = last_os_error_text();
        return out;
    }
    // The guard closes the stream on each way out of the loop, including the breaks.
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    for (;;) {
        // readdir returns null both at the end and on failure, so errno is cleared first and only
        // a non-zero errno afterwards means a failure.
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) out.error = last_os_error_text();
            break;
        }
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        // The name is looked up relative to the open folder's descriptor, not by joining it to the
        // path again.
        auto kind = kind_at(::dirfd(d), e->d_name);
        // A failed look stops the reading: the entries gathered so far are kept beside the error.
        if (!kind) {
            out.error = last_os_error_text();
            break;
        }
        if (*kind == EntryKind::Missing) continue;  // gone since it was listed
        out.entries.push_back({std::string(name), *kind});
    }
    return out;
}

}  // namespace

asio::awaitable<LocalFolder> read_local_folder(asio::thread_pool& pool, std::string path) {
    auto job = [path] { return read_folder_now(path); };
    co_return co_await run_blocking(pool, job);
}

asio::awaitable<EntryKind> local_entry_kind(asio::thread_pool& pool, std::string path) {
    // errno belongs to the thread, so the error text is read on the pool thread and carried back
    // in the variant.
    auto job = [path]() -> std::variant<EntryKind, std::string> {
        if (auto kind = kind_at(AT_FDCWD, path.c_str())) return *kind;
        return last_os_error_text();
    };
    auto kind = co_await run_blocking(pool, job);
    if (auto* err = std::get_if<std::string>(&kind)) throw CommandError{*err + ": " + valid_utf8(path)};
    co_return std::get<EntryKind>(kind);
}

asio::awaitable<LocalMade> make_local_folder(asio::thread_pool& pool, std::string path, bool parents) {
    auto job = [path, parents]() -> std::variant<LocalMade, std::string> {
        if (parents) {
            // With parents, the folders above are made with create_directories, which follows
            // links on the way; only the last name goes through mkdir.
            const std::filesystem::path above = std::filesystem::path(path).parent_path();
            std::error_code ec;
            // A bare relative name has an empty parent, and nothing is made above it.
            if (!above.empty()) std::filesystem::create_directories(above, ec);
            if (ec) return os_error_text(ec.value());
        }
        // mkdir fails with EEXIST on any entry at the name, a link too, so a link there is never
        // followed into.
        if (::mkdir(path.c_str(), 0777) == 0) return LocalMade{true, EntryKind::Folder};
        if (errno != EEXIST) return last_os_error_text();
        // The name is taken: kind_at reports what is there without following it, so a link to a
        // folder comes back as link_to(Folder) rather than Folder.
        auto there = kind_at(AT_FDCWD, path.c_str());
        if (!there) return last_os_error_text();
        return LocalMade{false, *there};
    };
    auto made = co_await run_blocking(pool, job);
    if (auto* err = std::get_if<std::string>(&made)) throw CommandError{*err};
    co_return std::get<LocalMade>(made);
}

}  // namespace ostrel
