// The remote folder operations: home, listing, make folder, rename, remove a file or a tree.
#include "ostrel/ssh/sftp_ops.hpp"

#include "sftp_answers.hpp"

#include <algorithm>
#include <deque>

namespace ostrel::ssh {

using namespace detail;
using sftp::Attrs;

std::optional<FileEntry> sftp_file_entry(const sftp::NameEntry& entry) {
    if (entry.filename == "." || entry.filename == "..") return std::nullopt;
    FileEntry e;
    e.name = entry.filename;
    e.size = entry.attrs.size.value_or(0);
    e.file_type = entry.attrs.permissions.value_or(0) & 0170000u;
    e.is_dir = e.file_type == 0040000u;
    return e;
}

std::string remote_join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (folder.empty() || folder.back() != '/') out += '/';
    out += name;
    return out;
}

std::string folder_too_deep_text(std::string_view path) {
    return "folder tree is deeper than " + std::to_string(kFolderWalkMaxDepth) + " levels: " + valid_utf8(path);
}

bool is_plain_remote_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

asio::awaitable<std::string> remote_home(Client client) {
    Encode req = [](std::uint32_t id) { return sftp::encode_path_request(sftp::kRealpath, id, "."); };
    auto a = co_await ask(client, req);
    auto* n = a.ok ? std::get_if<sftp::NameMsg>(&a.body) : nullptr;
    if (n == nullptr) fail_sftp(describe(a));
    if (n->names.empty()) fail_sftp("the server's real path answer holds no name");
    co_return n->names.front().filename;
}

asio::awaitable<std::vector<FileEntry>> remote_list(Client client, std::string path) {
    Encode req = [&path](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kOpendir, id, path);
    };
    auto opened = co_await ask(client, req);
    RemoteHandle handle(client, expect_handle(opened));
    // Each answer's entries go in front of those gathered so far. Only what is kept is gathered and
    // counted against the bounds: the entries (long names dropped), not "." and "..".
    std::deque<std::vector<FileEntry>> answers;
    const SftpOptions& limits = client->options();
    std::size_t names = 0, bytes = 0;
    for (;;) {
        Encode req = [&handle](std::uint32_t id) {
            return sftp::encode_path_request(sftp::kReaddir, id, handle.get());
        };
        auto a = co_await ask(client, req);
        if (is_status(a, sftp::kEof)) break;
        auto* n = a.ok ? std::get_if<sftp::NameMsg>(&a.body) : nullptr;
        if (n == nullptr) fail_sftp(describe(a));
        std::vector<FileEntry> kept;
        kept.reserve(n->names.size());
        for (const auto& name : n->names)
            if (auto e = sftp_file_entry(name)) {
                bytes += sizeof(FileEntry) + e->name.size();
                kept.push_back(std::move(*e));
            }
        // An answer that keeps nothing still counts as one name, so a server that answers nothing
        // (or only "." and "..") forever is stopped too.
        names += std::max<std::size_t>(kept.size(), 1);
        if (names > limits.listing_max_names)
            fail_sftp("the server's folder listing did not end within " + std::to_string(limits.listing_max_names) +
                      " names");
        if (bytes > limits.listing_max_bytes)
            fail_sftp("the server's folder listing did not end within " +
                      std::to_string(limits.listing_max_bytes >> 20) + " MiB");
        if (!kept.empty()) answers.push_front(std::move(kept));
    }
    expect_ok(co_await handle.close());
    std::vector<FileEntry> entries;
    entries.reserve(std::min(names, limits.listing_max_names));
    for (auto& kept : answers)
        for (auto& e : kept) entries.push_back(std::move(e));
    sort_listing(entries);
    co_return entries;
}

asio::awaitable<void> remote_mkdir(Client client, std::string path) {
    Encode req = [&path](std::uint32_t id) { return sftp::encode_mkdir(id, path, Attrs{}); };
    expect_ok(co_await ask(client, req));
}

asio::awaitable<void> remote_rename(Client client, std::string from, std::string to) {
    Encode req = [&](std::uint32_t id) { return sftp::encode_rename(id, from, to); };
    expect_ok(co_await ask(client, req));
}

asio::awaitable<void> remote_remove_file(Client client, std::string path) {
    Encode req = [&path](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kRemove, id, path);
    };
    expect_ok(co_await ask(client, req));
}

namespace {

// A path of the tree as the user knows it: from the removed folder's own name on.
std::string tree_relative(std::string_view root, std::string_view path) {
    std::string_view base = root;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    const auto slash = base.rfind('/');
    const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
    return valid_utf8(path.substr(std::min(cut, path.size())));
}

}  // namespace

asio::awaitable<void> remote_remove_dir(Client client, std::string path) {
    // First the whole tree is walked and its bounds checked, removing nothing: every folder found
    // is held (removed at the end, last found first); the work stack holds indexes into it with
    // their depth, so each path is held once. The files are only counted.
    std::vector<std::string> folders{path};
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 1}};
    const std::size_t max_bytes = client->options().tree_max_path_bytes;
    std::size_t held = sizeof(std::string) + path.size();
    std::uint64_t entries_found = 1;
    while (!stack.empty()) {
        auto [index, depth] = stack.back();
        stack.pop_back();
        std::string current = folders[index];
        std::vector<FileEntry> entries;
        try {
            entries = co_await remote_list(client, current);
        } catch (const SftpError& e) {
            throw SftpError(e.kind(), "could not read " + tree_relative(path, current) + ": " + e.description() +
                                          " — nothing was deleted");
        }
        entries_found += entries.size();
        for (const auto& e : entries) {
            if (!e.is_dir) continue;
            std::string child = remote_join(current, e.name);
            if (depth >= kFolderWalkMaxDepth) fail_sftp(folder_too_deep_text(child));
            held += sizeof(std::string) + sizeof stack.front() + child.size();
            if (held > max_bytes)
                fail_sftp("the folder tree holds more than " + std::to_string(max_bytes >> 20) +
                          " MiB of folder paths");
            folders.push_back(std::move(child));
            stack.emplace_back(folders.size() - 1, depth + 1);
        }
    }
    // Then each folder's files go, folder by folder in the order found (each listed again, so the
    // walk above holds no file names), and the folders last found first. A failure from here on
    // names the entry it stopped at and says how much of the tree is already gone.
    std::uint64_t deleted = 0;
    const std::string* at = &path;
    std::string file;
    try {
        for (const std::string& folder : folders) {
            at = &folder;
            auto entries = co_await remote_list(client, folder);
            for (const auto& e : entries) {
                if (e.is_dir) continue;
                file = remote_join(folder, e.name);
                at = &file;
                co_await remote_remove_file(client, file);
                ++deleted;
            }
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            at = &*it;
            Encode req = [&p = *it](std::uint32_t id) {
                return sftp::encode_path_request(sftp::kRmdir, id, p);
            };
            expect_ok(co_await ask(client, req));
            ++deleted;
        }
    } catch (const SftpError& e) {
        throw SftpError(e.kind(), "could not delete " + tree_relative(path, *at) + ": " + e.description() + " — " +
                                      std::to_string(deleted) + " of " +
                                      std::to_string(std::max(entries_found, deleted + 1)) +
                                      " entries were deleted");
    }
}

}  // namespace ostrel::ssh
