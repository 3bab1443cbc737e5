#include "sftp/folder_walk.hpp"

#include "files/local_file_name.hpp"
#include "lib/command.hpp"
#include "sftp/local_walk.hpp"
#include "sftp/sftp_client_for.hpp"

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/os_error.hpp"

#include <climits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel {

namespace {

using ssh::Client;
using ssh::SftpError;

[[noreturn]] void stop(std::string text) { throw CommandError{std::move(text)}; }

bool is_cancelled(const FolderWalkHooks& hooks) { return hooks.cancelled && hooks.cancelled(); }

void check_cancel(const FolderWalkHooks& hooks) {
    if (is_cancelled(hooks)) stop("cancelled");
}

void file_done(const FolderWalkHooks& hooks, std::uint64_t bytes) {
    if (hooks.partial) hooks.partial->store(0);
    if (hooks.file_done) hooks.file_done(bytes);
}

// A folder still to copy, with its receiving folder and its level (the walked folder is 1).
struct Pending {
    std::string source;
    std::string target;
    std::size_t depth;
};

// A local path of the copy that the system could not open: refused before anything is written.
void check_local_path(const std::string& path, std::string_view name) {
    if (path.size() >= PATH_MAX || name.size() > NAME_MAX) stop(os_error_text(ENAMETOOLONG) + ": " + valid_utf8(path));
}

// The bounds of the walk over the source tree's folders that comes before the copy: its depth and
// the folder paths it holds at once.
class TreeBounds {
public:
    TreeBounds(std::vector<Pending>& stack, std::string source, std::string target, std::size_t max_bytes)
        : max_bytes_(max_bytes), held_(held_by(source, target)) {
        stack.push_back({std::move(source), std::move(target), 1});
    }

    void push(std::vector<Pending>& stack, const Pending& at, std::string source, std::string target) {
        if (at.depth >= ssh::kFolderWalkMaxDepth) stop(ssh::folder_too_deep_text(source));
        held_ += held_by(source, target);
        if (held_ > max_bytes_)
            stop("the folder tree holds more than " + std::to_string(max_bytes_ >> 20) + " MiB of folder paths");
        stack.push_back({std::move(source), std::move(target), at.depth + 1});
    }

    Pending pop(std::vector<Pending>& stack) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        held_ -= held_by(at.source, at.target);
        deepest_ = std::max(deepest_, at.depth);
        return at;
    }

    std::size_t deepest() const { return deepest_; }

private:
    static std::size_t held_by(const std::string& a, const std::string& b) {
        return sizeof(Pending) + a.size() + b.size();
    }
    std::size_t max_bytes_;
    std::size_t held_ = 0;
    std::size_t deepest_ = 1;
};

// The depth of a local tree to upload, once its bounds are checked. A folder that cannot be read is
// left to the copy, which reports it at its turn.
asio::awaitable<std::size_t> local_tree_depth(asio::thread_pool& pool, const Client& client, std::string root,
                                              const FolderWalkHooks& hooks) {
    check_local_path(root, {});
    std::vector<Pending> stack;
    TreeBounds bounds(stack, std::move(root), {}, client->options().tree_max_path_bytes);
    while (!stack.empty()) {
        check_cancel(hooks);
        Pending at = bounds.pop(stack);
        LocalFolder folder = co_await read_local_folder(pool, at.source);
        for (const auto& e : folder.entries) {
            std::string child = local_join(at.source, e.name);
            check_local_path(child, e.name);
            if (e.is_real_dir) bounds.push(stack, at, std::move(child), {});
        }
    }
    co_return bounds.deepest();
}

// The listings the walk over a remote tree took, kept for the copy that follows (so that a folder
// is listed once), as far as kKeptListingBytes allow; the rest are listed again at their turn.
constexpr std::size_t kKeptListingBytes = std::size_t{64} << 20;
struct KeptListings {
    std::unordered_map<std::string, std::vector<FileEntry>> by_folder;
    std::size_t bytes = 0;

    void keep(const std::string& folder, std::vector<FileEntry>&& entries) {
        std::size_t size = folder.size() + sizeof(entries);
        for (const auto& e : entries) size += sizeof(FileEntry) + e.name.size();
        if (bytes + size > kKeptListingBytes) return;
        bytes += size;
        by_folder.emplace(folder, std::move(entries));
    }

    // The folder's kept listing (handed over), or a fresh one.
    asio::awaitable<std::vector<FileEntry>> take(const Client& client, const std::string& folder) {
        auto it = by_folder.find(folder);
        if (it == by_folder.end()) co_return co_await ssh::remote_list(client, folder);
        std::vector<FileEntry> entries = std::move(it->second);
        by_folder.erase(it);
        co_return entries;
    }
};

// The depth of a remote tree to download into `local_root`, once its bounds are checked. A folder
// that cannot be listed, and a name that cannot serve locally, are left to the copy.
asio::awaitable<std::size_t> remote_tree_depth(const Client& client, std::string remote_root, std::string local_root,
                                               const FolderWalkHooks& hooks, KeptListings& kept) {
    check_local_path(local_root, {});
    std::vector<Pending> stack;
    TreeBounds bounds(stack, std::move(remote_root), std::move(local_root), client->options().tree_max_path_bytes);
    while (!stack.empty()) {
        check_cancel(hooks);
        Pending at = bounds.pop(stack);
        std::vector<FileEntry> entries;
        try {
            entries = co_await ssh::remote_list(client, at.source);
        } catch (const SftpError&) {
            continue;
        }
        for (const auto& e : entries) {
            if (!ssh::is_plain_remote_name(e.name)) continue;
            std::string child_local = local_join(at.target, e.name);
            check_local_path(child_local, e.name);
            if (e.is_dir) bounds.push(stack, at, ssh::remote_join(at.source, e.name), std::move(child_local));
        }
        kept.keep(at.source, std::move(entries));
    }
    co_return bounds.deepest();
}

// The folders a walk has still to copy, last pushed first, no deeper than the tree was found.
class FolderStack {
public:
    FolderStack(std::string source, std::string target, std::size_t deepest) : deepest_(deepest) {
        stack_.push_back({std::move(source), std::move(target), 1});
    }

    // The next folder, once no cancel has come; nothing when all are copied.
    std::optional<Pending> next(const FolderWalkHooks& hooks) {
        if (stack_.empty()) return std::nullopt;
        Pending at = std::move(stack_.back());
        stack_.pop_back();
        check_cancel(hooks);
        return at;
    }

    // A subfolder of `at`, when the tree was found that deep before the copy began.
    void push_subfolder(const Pending& at, std::string source, std::string target) {
        if (at.depth >= deepest_) stop("the folder tree grew deeper while it was copied: " + valid_utf8(source));
        stack_.push_back({std::move(source), std::move(target), at.depth + 1});
    }

private:
    std::size_t deepest_;
    std::vector<Pending> stack_;
};

// The names a receiving folder holds already, when the walk is to leave existing files alone.
using Present = std::unordered_set<std::string>;

asio::awaitable<Present> local_present(asio::thread_pool& pool, std::string path) {
    LocalFolder folder = co_await read_local_folder(pool, std::move(path));
    Present out;
    for (auto& e : folder.entries) out.insert(std::move(e.name));
    co_return out;
}

asio::awaitable<Present> remote_present(Client client, std::string path) {
    Present out;
    try {
        for (auto& e : co_await ssh::remote_list(std::move(client), std::move(path))) out.insert(std::move(e.name));
    } catch (const SftpError&) {
        // Not readable: each copy meets what is there.
    }
    co_return out;
}

// The remote names of one local folder's entries (each name made valid UTF-8), and for each
// whether an entry before it has that remote name already: two names that are not valid UTF-8 may
// become one, and a file must never be written over another's copy.
struct RemoteNames {
    std::vector<std::string> names;
    std::vector<bool> taken;
};

RemoteNames remote_names_of(const std::vector<LocalFolderEntry>& entries) {
    RemoteNames out;
    out.names.reserve(entries.size());
    out.taken.assign(entries.size(), false);
    bool changed = false;
    for (const auto& e : entries) {
        out.names.push_back(valid_utf8(e.name));
        changed = changed || out.names.back() != e.name;
    }
    if (!changed) return out;  // distinct names stay distinct
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) out.taken[i] = !seen.insert(out.names[i]).second;
    return out;
}

}  // namespace

asio::awaitable<void> upload_folder(asio::thread_pool& pool, Client client, std::string local_root,
                                    std::string remote_root, const FolderWalkHooks& hooks) {
    const std::size_t deepest = co_await local_tree_depth(pool, client, local_root, hooks);
    FolderStack folders(std::move(local_root), std::move(remote_root), deepest);
    const bool skip_existing = hooks.existing == ExistingFiles::Skip;
    // Under Skip, the last step of each copy does not replace either, whatever the listing said.
    const auto if_exists = skip_existing ? ssh::IfTargetExists::Keep : ssh::IfTargetExists::Replace;
    while (std::optional<Pending> next_folder = folders.next(hooks)) {
        const Pending& at = *next_folder;
        bool made = false;
        try {
            co_await ssh::remote_mkdir(client, at.target);
            made = true;
        } catch (const SftpError&) {
            // Already there, or not allowed: the walk goes on.
        }
        LocalFolder folder = co_await read_local_folder(pool, at.source);
        const auto& entries = folder.entries;
        const RemoteNames remote = remote_names_of(entries);
        // A folder just made holds nothing yet.
        Present present;
        if (skip_existing && !made) present = co_await remote_present(client, at.target);
        auto skipped = [&](std::size_t i) { return !entries[i].is_real_dir && present.count(remote.names[i]) > 0; };
        auto copied_next = [&](std::size_t i) {
            while (i < entries.size() && !remote.taken[i] && (entries[i].is_real_dir || skipped(i))) ++i;
            return i < entries.size() && !remote.taken[i] ? std::optional<std::size_t>(i) : std::nullopt;
        };
        // The folder's next file, opened once the current one has been read to its end; its remote
        // OPEN goes out the moment the server has confirmed the current file, unless a cancel came.
        std::optional<ssh::UploadOpen> ahead;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            check_cancel(hooks);
            std::string child_local = local_join(at.source, entries[i].name);
            if (remote.taken[i]) stop(std::string(kFileNameNotUtf8) + ": " + remote.names[i]);
            std::string child_remote = ssh::remote_join(at.target, remote.names[i]);
            if (entries[i].is_real_dir) {
                folders.push_subfolder(at, std::move(child_local), std::move(child_remote));
                continue;
            }
            if (skipped(i)) continue;
            ssh::UploadOpen open = ahead ? std::move(*ahead) : ssh::UploadOpen(child_local);
            ahead.reset();
            open.send_open(client, child_remote, if_exists);
            std::function<void()> after_last_reads, when_done;
            if (auto next = copied_next(i + 1)) {
                after_last_reads = [&ahead, path = local_join(at.source, entries[*next].name)] { ahead.emplace(path); };
                when_done = [&ahead, &hooks, client, if_exists, path = ssh::remote_join(at.target, remote.names[*next])] {
                    if (ahead && !is_cancelled(hooks)) ahead->send_open(client, path, if_exists);
                };
            }
            if (hooks.partial) open.count_into(hooks.partial);
            std::uint64_t bytes = 0;
            try {
                bytes = co_await ssh::upload_opened(std::move(open), after_last_reads, when_done);
            } catch (const ssh::TargetKept&) {
                // Made meanwhile, after the folder was read: kept, as the listing would have.
                if (hooks.partial) hooks.partial->store(0);
                continue;
            }
            file_done(hooks, bytes);
        }
        // A folder that cannot be read, or an entry after which reading failed.
        if (folder.error) stop(*folder.error);
    }
}

asio::awaitable<void> download_folder(asio::thread_pool& pool, Client client, std::string remote_root,
                                      std::string local_root, const FolderWalkHooks& hooks) {
    KeptListings kept;
    const std::size_t deepest = co_await remote_tree_depth(client, remote_root, local_root, hooks, kept);
    FolderStack folders(std::move(remote_root), std::move(local_root), deepest);
    const bool skip_existing = hooks.existing == ExistingFiles::Skip;
    // Under Skip, the last step of each copy does not replace either, whatever the listing said.
    const auto if_exists = skip_existing ? ssh::IfTargetExists::Keep : ssh::IfTargetExists::Replace;
    while (std::optional<Pending> next_folder = folders.next(hooks)) {
        const Pending& at = *next_folder;
        if (auto err = co_await make_local_folders(pool, at.target)) stop(*err);
        std::vector<FileEntry> entries = co_await kept.take(client, at.source);
        Present present;
        if (skip_existing) present = co_await local_present(pool, at.target);
        auto skipped = [&](std::size_t i) { return !entries[i].is_dir && present.count(entries[i].name) > 0; };
        // The next entry that is copied, when it is a file whose name will pass (names that would
        // not pass stop the walk at their turn; folders come first in a listing).
        auto copied_next = [&](std::size_t i) -> std::optional<std::size_t> {
            while (i < entries.size() && ssh::is_plain_remote_name(entries[i].name) && skipped(i)) ++i;
            if (i < entries.size() && !entries[i].is_dir && ssh::is_plain_remote_name(entries[i].name)) return i;
            return std::nullopt;
        };
        // The next copied entry's open (and a small file's reads) goes out with the current file's
        // last reads; dropped (its handle closed) if the walk stops first.
        std::optional<ssh::DownloadOpen> ahead;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            check_cancel(hooks);
            if (!ssh::is_plain_remote_name(e.name)) stop(std::string(kRemotePathHasNoFileName));
            std::string child_remote = ssh::remote_join(at.source, e.name);
            std::string child_local = local_join(at.target, e.name);
            if (e.is_dir) {
                folders.push_subfolder(at, std::move(child_remote), std::move(child_local));
                continue;
            }
            if (skipped(i)) continue;
            ssh::DownloadOpen open = ahead ? std::move(*ahead) : ssh::DownloadOpen(client, child_remote);
            ahead.reset();
            std::function<void()> open_next;
            if (auto next = copied_next(i + 1))
                open_next = [&ahead, &client, path = ssh::remote_join(at.source, entries[*next].name)] {
                    ahead.emplace(client, path);
                };
            if (hooks.partial) open.count_into(hooks.partial);
            std::uint64_t bytes = 0;
            try {
                bytes = co_await ssh::download_opened(std::move(open), std::move(child_local), open_next, 0666, if_exists);
            } catch (const ssh::TargetKept&) {
                // Made meanwhile, after the folder was read: kept, as the listing would have.
                if (hooks.partial) hooks.partial->store(0);
                continue;
            }
            file_done(hooks, bytes);
        }
    }
}

asio::awaitable<void> copy_folder(asio::thread_pool& pool, Client client, const CopyArgs& copy,
                                  const FolderWalkHooks& hooks) {
    FolderWalkHooks with_policy = hooks;
    with_policy.existing = copy.existing;
    if (copy.direction == CopyDirection::Upload)
        co_await upload_folder(pool, std::move(client), copy.source, copy.target(), with_policy);
    else
        co_await download_folder(pool, std::move(client), copy.source, copy.target(), with_policy);
}

}  // namespace ostrel
