#include "sftp/folder_walk.hpp"

#include "files/local_file_name.hpp"
#include "lib/command.hpp"
#include "sftp/local_walk.hpp"
#include "sftp/sftp_client_for.hpp"

#include "ostrel/ssh/file_entry.hpp"

#include <optional>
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

// The folders a walk has still to copy, last pushed first.
class FolderStack {
public:
    FolderStack(std::string source, std::string target) { stack_.push_back({std::move(source), std::move(target), 1}); }

    // The next folder, once no cancel has come; nothing when all are copied.
    std::optional<Pending> next(const FolderWalkHooks& hooks) {
        if (stack_.empty()) return std::nullopt;
        Pending at = std::move(stack_.back());
        stack_.pop_back();
        check_cancel(hooks);
        return at;
    }

    // A subfolder of `at` is pushed when it is no deeper than the bound.
    void push_subfolder(const Pending& at, std::string source, std::string target) {
        if (at.depth >= ssh::kFolderWalkMaxDepth) stop(ssh::folder_too_deep_text(source));
        stack_.push_back({std::move(source), std::move(target), at.depth + 1});
    }

private:
    std::vector<Pending> stack_;
};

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
    FolderStack folders(std::move(local_root), std::move(remote_root));
    while (std::optional<Pending> next_folder = folders.next(hooks)) {
        const Pending& at = *next_folder;
        try {
            co_await ssh::remote_mkdir(client, at.target);
        } catch (const SftpError&) {
            // Already there, or not allowed: the walk goes on.
        }
        LocalFolder folder = co_await read_local_folder(pool, at.source);
        const auto& entries = folder.entries;
        const RemoteNames remote = remote_names_of(entries);
        auto copied_next = [&](std::size_t i) {
            while (i < entries.size() && entries[i].is_real_dir) ++i;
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
            ssh::UploadOpen open = ahead ? std::move(*ahead) : ssh::UploadOpen(child_local);
            ahead.reset();
            open.send_open(client, child_remote);
            std::function<void()> after_last_reads, when_done;
            if (auto next = copied_next(i + 1)) {
                after_last_reads = [&ahead, path = local_join(at.source, entries[*next].name)] { ahead.emplace(path); };
                when_done = [&ahead, &hooks, client, path = ssh::remote_join(at.target, remote.names[*next])] {
                    if (ahead && !is_cancelled(hooks)) ahead->send_open(client, path);
                };
            }
            if (hooks.partial) open.count_into(hooks.partial);
            std::uint64_t bytes = co_await ssh::upload_opened(std::move(open), after_last_reads, when_done);
            file_done(hooks, bytes);
        }
        // A folder that cannot be read, or an entry after which reading failed.
        if (folder.error) stop(*folder.error);
    }
}

asio::awaitable<void> download_folder(asio::thread_pool& pool, Client client, std::string remote_root,
                                      std::string local_root, const FolderWalkHooks& hooks) {
    FolderStack folders(std::move(remote_root), std::move(local_root));
    while (std::optional<Pending> next_folder = folders.next(hooks)) {
        const Pending& at = *next_folder;
        if (auto err = co_await make_local_folders(pool, at.target)) stop(*err);
        std::vector<FileEntry> entries = co_await ssh::remote_list(client, at.source);
        // A remote name is used locally only as one plain component.
        auto copied = [&](std::size_t i) {
            return i < entries.size() && !entries[i].is_dir && ssh::is_plain_remote_name(entries[i].name);
        };
        // The next entry's open (and a small file's reads) goes out with the current file's last
        // reads when that entry is a file whose name will pass; dropped (its handle closed) if the
        // walk stops first.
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
            ssh::DownloadOpen open = ahead ? std::move(*ahead) : ssh::DownloadOpen(client, child_remote);
            ahead.reset();
            std::function<void()> open_next;
            if (copied(i + 1))
                open_next = [&ahead, &client, path = ssh::remote_join(at.source, entries[i + 1].name)] {
                    ahead.emplace(client, path);
                };
            if (hooks.partial) open.count_into(hooks.partial);
            std::uint64_t bytes = co_await ssh::download_opened(std::move(open), std::move(child_local), open_next);
            file_done(hooks, bytes);
        }
    }
}

asio::awaitable<void> copy_folder(asio::thread_pool& pool, Client client, const CopyArgs& copy,
                                  const FolderWalkHooks& hooks) {
    if (copy.direction == CopyDirection::Upload)
        return upload_folder(pool, std::move(client), copy.source, copy.target(), hooks);
    return download_folder(pool, std::move(client), copy.source, copy.target(), hooks);
}

}  // namespace ostrel
