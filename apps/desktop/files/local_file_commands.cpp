#include "files/local_file_commands.hpp"

#include "files/content_hash.hpp"
#include "files/folder_removal.hpp"
#include "files/local_file_name.hpp"
#include "files/open_with.hpp"
#include "files/private_temp_dir.hpp"
#include "lib/data_dir.hpp"
#include "ostrel/atomic_file.hpp"
#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/os_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace ostrel {

namespace {

[[noreturn]] void fail_errno() { throw CommandError{last_os_error_text()}; }

// An environment value that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string s(v);
    if (valid_utf8(s) != s) return std::nullopt;
    return s;
}

Json local_home(Call&) {
    if (auto v = env_text("USERPROFILE")) return *v;
    if (auto v = env_text("HOME")) return *v;
    return ".";
}

// The program's own private temporary folder (remote-edit copies go below it), never a shared one.
Json local_temp_dir(Call&) {
    auto dir = private_temp_dir();
    if (auto* refused = std::get_if<std::string>(&dir)) throw CommandError{*refused};
    return valid_utf8(std::get<std::filesystem::path>(dir).string());
}

// The room left on the disk that holds the page's own storage (the browser engine keeps it in a
// folder of its own under the user's data folder): the page's writes there fail in silence when
// that disk is full, so the page asks after each one.
Json page_storage_room(Call&) {
    std::filesystem::path folder = user_data_home();
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home != nullptr && home[0] == '/' ? home : "/") / ".local" / "share";
    }
    // The nearest folder that exists (the engine's own may not yet).
    struct statvfs vfs {};
    std::filesystem::path at = folder;
    while (::statvfs(at.c_str(), &vfs) != 0) {
        if (!at.has_relative_path()) fail_errno();
        at = at.parent_path();
    }
    // Root may fill the blocks kept back for it; everyone else stops before them.
    const std::uint64_t blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    Json out;
    out["path"] = valid_utf8(folder.string());
    out["freeBytes"] = blocks * static_cast<std::uint64_t>(vfs.f_frsize);
    return out;
}

std::string already_exists(const std::string& path) {
    return "cannot rename: " + valid_utf8(path) + " already exists";
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct Listing {
    std::string body;
    std::optional<std::string> error;
};

Listing list_folder_now(const std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return {{}, last_os_error_text()};
    std::vector<FileEntry> entries;
    for (;;) {
        errno = 0;
        dirent* d = ::readdir(dir.get());
        if (d == nullptr) break;  // the end, or an error reading the next item: the listing ends
        std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        // The entry itself: a link is not followed.
        if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool is_dir = S_ISDIR(st.st_mode);
        entries.push_back({std::string(name), is_dir, is_dir ? 0 : static_cast<std::uint64_t>(st.st_size)});
    }
    sort_listing(entries);
    return {file_list_body(entries), std::nullopt};
}

Json local_list(Call& c) {
    Listing listing = list_folder_now(c.args.text("path"));
    if (listing.error) throw CommandError{*listing.error};
    return Json::parse(listing.body);
}

Json local_is_dir(Call& c) {
    std::string path = c.args.text("path");
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Json local_stat(Call& c) {
    std::string path = c.args.text("path");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail_errno();
    if (st.st_mtim.tv_sec < 0) throw CommandError{"second time provided was later than self"};
    std::uint64_t ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    Json out;
    out["mtimeMs"] = ms;
    out["size"] = static_cast<std::uint64_t>(st.st_size);
    return out;
}

Json local_mkdir(Call& c) {
    std::string path = c.args.text("path");
    if (::mkdir(path.c_str(), 0777) != 0) fail_errno();
    return nullptr;
}

Json local_mkdir_all(Call& c) {
    std::string path = c.args.text("path");
    // Folders of remote-edit copies, in the program's own temporary folder, are private.
    if (inside_private_temp_dir(path)) {
        if (auto error = create_private_dirs(path)) throw CommandError{*error};
        return nullptr;
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw CommandError{os_error_text(ec.value())};
    return nullptr;
}

// Never replaces a file or folder silently: an existing `newPath` refuses the rename unless the
// caller says `replace` (after the user agreed), which replaces a file the platform's way.
Json local_rename(Call& c) {
    std::string from = c.args.text("oldPath");
    std::string to = c.args.text("newPath");
    bool replace = c.args.optional_yes_no("replace").value_or(false);
    if (replace) {
        if (::rename(from.c_str(), to.c_str()) != 0) fail_errno();
        return nullptr;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return nullptr;
    if (errno == EEXIST) throw CommandError{already_exists(to)};
    if (errno != EINVAL) fail_errno();
    // A file system without the no-replace flag: the check and the rename are two steps there.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) throw CommandError{already_exists(to)};
    if (::rename(from.c_str(), to.c_str()) != 0) fail_errno();
    return nullptr;
}

// The removal itself: nothing, or the text of its failure.
std::optional<std::string> delete_now(const std::string& path, bool is_dir) {
    if (!is_dir) {
        // unlink refuses a folder (EISDIR), so a folder is never removed as a file.
        if (::unlink(path.c_str()) != 0) return last_os_error_text();
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_os_error_text();
    if (!S_ISDIR(st.st_mode)) return os_error_text(ENOTDIR);
    // Links inside the tree are removed as themselves; the top is a real folder, checked above.
    return remove_folder_tree(path);
}

Json local_delete(Call& c) {
    std::string path = c.args.text("path");
    bool is_dir = c.args.yes_no("isDir");
    if (auto error = delete_now(path, is_dir)) throw CommandError{std::move(*error)};
    return nullptr;
}

// The hash of a file's contents (files/content_hash.hpp).
Json local_file_hash(Call& c) { return Json(file_content_hash(c.args.text("path"))); }

Json local_open_with(Call& c) {
    std::string path = c.args.text("path");
    // The chooser takes a whole file path; anything else opens nothing.
    if (path.empty()) throw CommandError{"no file to open: the path is empty"};
    if (path.front() != '/') throw CommandError{"no file to open: " + path + " is not an absolute path"};
    if (auto err = start_open_with(path)) throw CommandError{*err};
    return nullptr;
}

// Every command but local_home looks at a file system, which may take long (a folder of many
// thousand entries) or hang (a stalled network mount): they run on a worker.
const CommandSpec kCommands[] = {
    at_once("local_home", local_home),
    blocking("local_temp_dir", local_temp_dir),
    blocking("page_storage_room", page_storage_room),
    blocking("local_list", local_list),
    blocking("local_is_dir", local_is_dir),
    blocking("local_stat", local_stat),
    blocking("local_file_hash", local_file_hash),
    blocking("local_mkdir", local_mkdir),
    blocking("local_mkdir_all", local_mkdir_all),
    blocking("local_rename", local_rename),
    blocking("local_delete", local_delete),
    blocking("local_open_with", local_open_with),
};

}  // namespace

std::span<const CommandSpec> local_file_commands() { return kCommands; }

}  // namespace ostrel
