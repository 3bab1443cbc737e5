#include "sftp/folder_walk.hpp"

#include "files/local_file_name.hpp"
#include "lib/command.hpp"
#include "sftp/copy_clash.hpp"
#include "sftp/local_walk.hpp"
#include "sftp/remote_kind.hpp"
#include "sftp/remote_path_bound.hpp"
#include "sftp/sftp_client_for.hpp"
#include "sftp/target_kinds.hpp"

#include "ostrel/ssh/copy_leftovers.hpp"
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

// A folder still to copy, with its receiving folder and its level (the walked folder is 1); its
// path as named to the user; and whether the receiving folder is known to be a folder already.
struct Pending {
    std::string source;
    std::string target;
    std::size_t depth;
    std::string shown;
    bool target_is_folder = false;
};

void skipped(const FolderWalkHooks& hooks, std::string text) {
    if (hooks.skipped) hooks.skipped(std::move(text));
}

// A file whose target the copy may not replace: left out, named, like a clash; the rest goes on.
void not_replaced(const FolderWalkHooks& hooks, const std::string& path, const ssh::TargetNotReplaced& refused) {
    if (hooks.partial) hooks.partial->store(0);
    skipped(hooks, clash_text(path, refused.why()));
}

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
        stack.push_back({std::move(source), std::move(target), 1, {}});
    }

    void push(std::vector<Pending>& stack, const Pending& at, std::string source, std::string target) {
        if (at.depth >= ssh::kFolderWalkMaxDepth) stop(ssh::folder_too_deep_text(source));
        held_ += held_by(source, target);
        if (held_ > max_bytes_)
            stop("the folder tree holds more than " + std::to_string(max_bytes_ >> 20) + " MiB of folder paths");
        stack.push_back({std::move(source), std::move(target), at.depth + 1, {}});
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

// A remote path of an upload that the server could not take: refused before anything is written.
void check_remote_path(const std::string& path, std::string_view name, std::ptrdiff_t extra) {
    if (auto refusal = remote_path_refusal(path, name, extra)) stop(std::move(*refusal));
}

// The depth of a local tree to upload into `remote_root`, once its bounds are checked. A folder
// that cannot be read is left to the copy, which reports it at its turn.
asio::awaitable<std::size_t> local_tree_depth(asio::thread_pool& pool, const Client& client, std::string root,
                                              std::string remote_root, const FolderWalkHooks& hooks) {
    check_local_path(root, {});
    const std::ptrdiff_t extra = co_await remote_resolved_extra(client, remote_root);
    check_remote_path(remote_root, remote_file_name(remote_root).value_or(""), extra);
    std::vector<Pending> stack;
    TreeBounds bounds(stack, std::move(root), std::move(remote_root), client->options().tree_max_path_bytes);
    while (!stack.empty()) {
        check_cancel(hooks);
        Pending at = bounds.pop(stack);
        LocalFolder folder = co_await read_local_folder(pool, at.source);
        for (const auto& e : folder.entries) {
            std::string child = local_join(at.source, e.name);
            check_local_path(child, e.name);
            const std::string name = valid_utf8(e.name);
            std::string child_remote = ssh::remote_join(at.target, name);
            check_remote_path(child_remote, name, extra);
            if (e.kind == EntryKind::Folder) bounds.push(stack, at, std::move(child), std::move(child_remote));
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
    FolderStack(std::string source, std::string target, std::string shown, std::size_t deepest) : deepest_(deepest) {
        stack_.push_back({std::move(source), std::move(target), 1, std::move(shown)});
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
    void push_subfolder(const Pending& at, std::string source, std::string target, std::string_view name,
                        bool target_is_folder) {
        if (at.depth >= deepest_) stop("the folder tree grew deeper while it was copied: " + valid_utf8(source));
        stack_.push_back({std::move(source), std::move(target), at.depth + 1, entry_path(at.shown, name),
                          target_is_folder});
    }

private:
    std::size_t deepest_;
    std::vector<Pending> stack_;
};

// A receiving folder that is not a folder (a file, a link): the folder is left out, named; the
// walked folder itself ends the copy, for nothing of it can be copied.
void folder_clash(const FolderWalkHooks& hooks, const Pending& at, EntryKind there) {
    std::string text = clash_text(at.shown, judge_copy(EntryKind::Folder, there).why);
    if (at.depth == 1) stop(std::move(text));
    skipped(hooks, std::move(text));
}

// The remote receiving folder of an upload: made (true), a folder there already (false), or
// nothing when something else is there (a clash, named). A folder that can be neither made nor
// found ends the copy with the server's answer to its making.
asio::awaitable<std::optional<bool>> remote_receiving_folder(const Client& client, const Pending& at,
                                                             const FolderWalkHooks& hooks) {
    if (at.target_is_folder) co_return false;
    std::optional<SftpError> refused;
    try {
        co_await ssh::remote_mkdir(client, at.target);
        co_return true;
    } catch (const SftpError& e) {
        refused = e;  // there already, or not allowed
    }
    const EntryKind there = co_await remote_entry_kind(client, at.target);
    if (there == EntryKind::Folder) co_return false;
    if (there == EntryKind::Missing) stop(refused->display() + ": " + valid_utf8(at.target));
    folder_clash(hooks, at, there);
    co_return std::nullopt;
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
    const std::size_t deepest = co_await local_tree_depth(pool, client, local_root, remote_root, hooks);
    co_await ssh::clean_copy_leftovers(client);
    std::string shown = valid_utf8(local_file_name(local_root).value_or(local_root));
    FolderStack folders(std::move(local_root), std::move(remote_root), std::move(shown), deepest);
    const bool skip_existing = hooks.existing == ExistingFiles::Skip;
    // Under Skip, the last step of each copy does not replace either, whatever the listing said.
    const auto if_exists = skip_existing ? ssh::IfTargetExists::Keep : ssh::IfTargetExists::Replace;
    while (std::optional<Pending> next_folder = folders.next(hooks)) {
        const std::optional<bool> made = co_await remote_receiving_folder(client, *next_folder, hooks);
        if (!made) continue;
        // The walked folder as the server spells it, so that each file's claim (TargetClaim) has
        // one spelling however the folder was given; every folder below it is a real folder.
        if (next_folder->depth == 1) next_folder->target = co_await remote_real_path(client, next_folder->target);
        const Pending& at = *next_folder;
        LocalFolder folder = co_await read_local_folder(pool, at.source);
        if (folder.denied) {
            skipped(hooks, clash_text(at.shown, "cannot be read: " + *folder.error));
            continue;
        }
        const auto& entries = folder.entries;
        const RemoteNames remote = remote_names_of(entries);
        // A folder just made holds nothing yet.
        std::vector<EntryKind> there(entries.size(), EntryKind::Missing);
        // Names whose target was seen absent just now: their OPEN goes out at once.
        std::vector<bool> clear(entries.size(), true);
        if (!*made) {
            TargetKinds kinds = co_await remote_target_kinds(client, at.target, remote.names);
            there = std::move(kinds.kinds);
            clear = kinds.listed ? std::move(kinds.clear) : std::vector<bool>(entries.size(), false);
        }
        auto seen = [&](std::size_t i) { return clear[i] ? ssh::TargetSeen::Absent : ssh::TargetSeen::Unknown; };
        std::vector<CopyVerdict> verdicts;
        verdicts.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) verdicts.push_back(judge_copy(entries[i].kind, there[i]));
        auto copied = [&](std::size_t i) {
            const CopyStep step = verdicts[i].step;
            return step == CopyStep::Copy || (step == CopyStep::Existing && !skip_existing);
        };
        auto copied_next = [&](std::size_t i) {
            while (i < entries.size() && !remote.taken[i] && !copied(i)) ++i;
            return i < entries.size() && !remote.taken[i] ? std::optional<std::size_t>(i) : std::nullopt;
        };
        // The folder's next file, opened once the current one has been read to its end, and its
        // remote OPEN sent then, unless a cancel came: it travels with the current file's writes. A
        // walk that stops before its turn drops it, which removes its new file.
        std::optional<ssh::UploadOpen> ahead;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            check_cancel(hooks);
            std::string child_local = local_join(at.source, entries[i].name);
            if (remote.taken[i]) stop(std::string(kFileNameNotUtf8) + ": " + remote.names[i]);
            std::string child_remote = ssh::remote_join(at.target, remote.names[i]);
            const CopyVerdict& verdict = verdicts[i];
            if (verdict.step == CopyStep::Make || verdict.step == CopyStep::Walk) {
                folders.push_subfolder(at, std::move(child_local), std::move(child_remote), remote.names[i],
                                       verdict.step == CopyStep::Walk);
                continue;
            }
            if (verdict.step == CopyStep::Clash) skipped(hooks, clash_text(entry_path(at.shown, remote.names[i]), verdict.why));
            if (!copied(i)) continue;
            ssh::UploadOpen open = ahead ? std::move(*ahead) : ssh::UploadOpen(child_local);
            ahead.reset();
            open.send_open(client, child_remote, if_exists, seen(i));
            std::function<void()> after_last_reads;
            const std::function<void()> when_done;
            if (auto next = copied_next(i + 1)) {
                after_last_reads = [&ahead, &hooks, client, if_exists, seen = seen(*next),
                                    path = local_join(at.source, entries[*next].name),
                                    remote_path = ssh::remote_join(at.target, remote.names[*next])] {
                    ahead.emplace(path);
                    if (!is_cancelled(hooks)) ahead->send_open(client, remote_path, if_exists, seen);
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
            } catch (const ssh::TargetNotReplaced& refused) {
                not_replaced(hooks, entry_path(at.shown, remote.names[i]), refused);
                continue;
            }
            file_done(hooks, bytes);
        }
        // An entry after which reading failed.
        if (folder.error) stop(*folder.error);
    }
}

asio::awaitable<void> download_folder(asio::thread_pool& pool, Client client, std::string remote_root,
                                      std::string local_root, const FolderWalkHooks& hooks) {
    KeptListings kept;
    const std::size_t deepest = co_await remote_tree_depth(client, remote_root, local_root, hooks, kept);
    co_await ssh::clean_copy_leftovers(client);
    std::string shown = remote_file_name(remote_root).value_or(remote_root);
    FolderStack folders(std::move(remote_root), std::move(local_root), std::move(shown), deepest);
    const bool skip_existing = hooks.existing == ExistingFiles::Skip;
    // Under Skip, the last step of each copy does not replace either, whatever the listing said.
    const auto if_exists = skip_existing ? ssh::IfTargetExists::Keep : ssh::IfTargetExists::Replace;
    while (std::optional<Pending> next_folder = folders.next(hooks)) {
        const Pending& at = *next_folder;
        // The receiving folder, made without following a link at its name; the chosen folder above
        // the walked one is made with its parents when missing.
        const LocalMade made = co_await make_local_folder(pool, at.target, at.depth == 1);
        if (!made.made && made.there != EntryKind::Folder) {
            folder_clash(hooks, at, made.there);
            continue;
        }
        std::vector<FileEntry> entries;
        std::optional<SftpError> unlisted;
        try {
            entries = co_await kept.take(client, at.source);
        } catch (const SftpError& e) {
            unlisted = e;
        }
        if (unlisted) {
            if (!co_await remote_folder_unreadable(client, at.source)) throw *unlisted;
            skipped(hooks, clash_text(at.shown, "cannot be read: " + unlisted->display()));
            continue;
        }
        // Names that would not pass stop the walk at their turn: they are not looked at here.
        std::vector<std::string> names;
        std::vector<EntryKind> kinds(entries.size(), EntryKind::File);
        names.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const bool plain = ssh::is_plain_remote_name(entries[i].name);
            names.push_back(plain ? entries[i].name : std::string());
            if (plain) kinds[i] = co_await listed_kind(client, entries[i], ssh::remote_join(at.source, entries[i].name));
        }
        std::vector<EntryKind> there(entries.size(), EntryKind::Missing);
        if (!made.made) there = (co_await local_target_kinds(pool, at.target, names)).kinds;
        std::vector<CopyVerdict> verdicts;
        verdicts.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) verdicts.push_back(judge_copy(kinds[i], there[i]));
        auto copied = [&](std::size_t i) {
            const CopyStep step = verdicts[i].step;
            return step == CopyStep::Copy || (step == CopyStep::Existing && !skip_existing);
        };
        // The next entry that is copied, when it is a file whose name will pass (names that would
        // not pass stop the walk at their turn).
        auto copied_next = [&](std::size_t i) -> std::optional<std::size_t> {
            while (i < entries.size() && ssh::is_plain_remote_name(entries[i].name) && !copied(i)) ++i;
            if (i < entries.size() && ssh::is_plain_remote_name(entries[i].name)) return i;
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
            const CopyVerdict& verdict = verdicts[i];
            if (verdict.step == CopyStep::Make || verdict.step == CopyStep::Walk) {
                folders.push_subfolder(at, std::move(child_remote), std::move(child_local), e.name,
                                       verdict.step == CopyStep::Walk);
                continue;
            }
            if (verdict.step == CopyStep::Clash) skipped(hooks, clash_text(entry_path(at.shown, e.name), verdict.why));
            if (!copied(i)) continue;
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
            } catch (const ssh::TargetNotReplaced& refused) {
                not_replaced(hooks, entry_path(at.shown, e.name), refused);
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
