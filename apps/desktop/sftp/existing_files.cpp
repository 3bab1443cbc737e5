#include "sftp/existing_files.hpp"

#include "files/local_file_name.hpp"
#include "sftp/local_walk.hpp"

#include "ostrel/ssh/file_entry.hpp"

#include <unordered_map>
#include <vector>

namespace ostrel {

namespace {

// One folder's entries by name: true for a folder that is not a link.
using Names = std::unordered_map<std::string, bool>;

asio::awaitable<Names> local_names(asio::thread_pool& pool, std::string path) {
    LocalFolder folder = co_await read_local_folder(pool, std::move(path));
    Names out;
    for (auto& e : folder.entries) out.emplace(std::move(e.name), e.is_real_dir);
    co_return out;
}

asio::awaitable<Names> remote_names(ssh::Client client, std::string path) {
    Names out;
    try {
        for (auto& e : co_await ssh::remote_list(std::move(client), std::move(path)))
            out.emplace(std::move(e.name), e.is_dir);
    } catch (const ssh::SftpError&) {
        // Not there, or not readable: nothing there to replace.
    }
    co_return out;
}

struct Pair {
    std::string source;
    std::string target;
    std::size_t depth;
};

}  // namespace

ExistingFiles read_existing_files(Args& args, ExistingFiles absent) {
    auto v = args.optional_text("existing");
    if (!v) return absent;
    if (*v == "overwrite") return ExistingFiles::Overwrite;
    if (*v == "skip") return ExistingFiles::Skip;
    args.fail("existing", "expected \"overwrite\" or \"skip\"");
}

asio::awaitable<std::uint64_t> count_existing_files(asio::thread_pool& pool, ssh::Client client, const CopyArgs& copy) {
    const bool up = copy.direction == CopyDirection::Upload;
    std::uint64_t found = 0;
    std::vector<Pair> stack{{copy.source, copy.target(), 1}};
    while (!stack.empty()) {
        Pair at = std::move(stack.back());
        stack.pop_back();
        // The target first: where it holds nothing, the source is not read.
        Names target, source;
        if (up) target = co_await remote_names(client, at.target);
        else target = co_await local_names(pool, at.target);
        if (target.empty()) continue;
        if (up) source = co_await local_names(pool, at.source);
        else source = co_await remote_names(client, at.source);
        for (const auto& [name, is_dir] : source) {
            auto there = target.find(up ? valid_utf8(name) : name);
            if (there == target.end()) continue;
            if (!is_dir) {
                ++found;
            } else if (there->second && at.depth < ssh::kFolderWalkMaxDepth) {
                stack.push_back({up ? local_join(at.source, name) : ssh::remote_join(at.source, name),
                                 up ? ssh::remote_join(at.target, valid_utf8(name)) : local_join(at.target, name),
                                 at.depth + 1});
            }
        }
    }
    co_return found;
}

}  // namespace ostrel
