/*
 * Finds what already stands at each name a copy would write into one receiving folder, local or
 * remote. Both functions start every name as Missing and first try a single listing of the folder.
 * They match names against that listing through a map whose string_view keys point into the
 * listing, so nothing is copied. When the listing is refused they set listed to false and look up
 * each non-empty name on its own. Only the remote listed path fills clear.
 */
#include "sftp/target_kinds.hpp"

#include "files/local_file_name.hpp"
#include "lib/command.hpp"
#include "sftp/local_walk.hpp"
#include "sftp/remote_kind.hpp"

#include <optional>
#include <unordered_map>

namespace ostrel {

asio::awaitable<TargetKinds> local_target_kinds(asio::thread_pool& pool, std::string folder,
                                                const std::vector<std::string>& names) {
    TargetKinds out{std::vector<EntryKind>(names.size(), EntryKind::Missing), true, {}};
    // A denied listing falls through to the per-name look-ups below; any other listing error
    // throws with its text, so a folder read only part-way is never treated as complete.
    LocalFolder listed = co_await read_local_folder(pool, folder);
    if (!listed.denied) {
        if (listed.error) throw CommandError{*listed.error};
        // The keys view the names held in listed.entries, which outlives the map; on a duplicate
        // name, emplace keeps the first entry.
        std::unordered_map<std::string_view, EntryKind> by_name;
        for (const auto& e : listed.entries) by_name.emplace(e.name, e.kind);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (auto it = by_name.find(names[i]); it != by_name.end()) out.kinds[i] = it->second;
        co_return out;
    }
    out.listed = false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty()) out.kinds[i] = co_await local_entry_kind(pool, local_join(folder, names[i]));
    co_return out;
}

asio::awaitable<TargetKinds> remote_target_kinds(ssh::Client client, std::string folder,
                                                 const std::vector<std::string>& names) {
    TargetKinds out{std::vector<EntryKind>(names.size(), EntryKind::Missing), true, {}};
    std::optional<std::vector<FileEntry>> listed;
    try {
        listed = co_await ssh::remote_list(client, folder);
    } catch (const ssh::SftpError&) {
        // Not listable: each name is looked up below (a lost connection fails there).
    }
    if (listed) {
        std::unordered_map<std::string_view, const FileEntry*> by_name;
        for (const auto& e : *listed) by_name.emplace(e.name, &e);
        // clear exists only on this path: for names {"a", ""} and an empty listing, kinds is
        // {Missing, Missing} and clear is {true, false}.
        out.clear.assign(names.size(), false);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (auto it = by_name.find(names[i]); it != by_name.end())
                out.kinds[i] = co_await listed_kind(client, *it->second, ssh::remote_join(folder, names[i]));
            else
                out.clear[i] = !names[i].empty();
        }
        co_return out;
    }
    out.listed = false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty()) out.kinds[i] = co_await remote_entry_kind(client, ssh::remote_join(folder, names[i]));
    co_return out;
}

}  // namespace ostrel
