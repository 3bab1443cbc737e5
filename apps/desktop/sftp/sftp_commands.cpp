#include "sftp/sftp_commands.hpp"

#include "files/private_temp_dir.hpp"
#include "sftp/copy_args.hpp"
#include "sftp/existing_files.hpp"
#include "sftp/folder_walk.hpp"
#include "sftp/remote_content_hash.hpp"
#include "sftp/remote_kind.hpp"
#include "sftp/sftp_client_for.hpp"

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/remote_stat.hpp"

namespace ostrel {

namespace {

using ssh::Client;
using ssh::SftpError;

// Runs an SFTP operation; its SftpError becomes the command's error text.
template <class T>
asio::awaitable<T> guarded(asio::awaitable<T> op) {
    try {
        co_return co_await std::move(op);
    } catch (const SftpError& e) {
        throw CommandError{e.display()};
    }
}

asio::awaitable<Client> client_for(Call& c, const std::string& id) {
    auto state = c.app.state<SshState>();
    co_return co_await sftp_client_for(*state, id);
}

Json copy_result(const std::string& name, std::uint64_t bytes) {
    Json out;
    out["name"] = name;
    out["bytes"] = bytes;
    return out;
}

asio::awaitable<Json> sftp_home(Call& c) {
    std::string id = c.args.text("id");
    Client client = co_await client_for(c, id);
    std::string home = co_await guarded(ssh::remote_home(client));
    co_return Json(home);
}

asio::awaitable<Json> sftp_list(Call& c) {
    std::string id = c.args.text("id");
    std::string path = c.args.text("path");
    Client client = co_await client_for(c, id);
    std::vector<FileEntry> entries = co_await guarded(ssh::remote_list(client, path));
    co_return Json::parse(file_list_body(entries));
}

// The time and size of a remote path, as local_stat answers them: a shown folder's cheap change check.
asio::awaitable<Json> sftp_stat(Call& c) {
    std::string id = c.args.text("id");
    std::string path = c.args.text("path");
    Client client = co_await client_for(c, id);
    ssh::RemoteStat st = co_await guarded(ssh::remote_stat(client, path));
    Json out;
    out["mtimeMs"] = st.mtime_ms;
    out["size"] = st.size;
    co_return out;
}

// Whether anything stands at a remote path, its last name not followed (a link that leads nowhere
// counts): what a single upload asks about before it replaces a name.
asio::awaitable<Json> sftp_exists(Call& c) {
    std::string id = c.args.text("id");
    std::string path = c.args.text("path");
    Client client = co_await client_for(c, id);
    EntryKind kind = co_await guarded(remote_entry_kind(client, path));
    co_return Json(kind != EntryKind::Missing);
}

// The hash of a remote file's contents (sftp/remote_content_hash.hpp), or null when nothing is at
// the path: what remote edit compares with what the server last got before a save replaces it.
asio::awaitable<Json> sftp_file_hash(Call& c) {
    std::string id = c.args.text("id");
    std::string path = c.args.text("path");
    Client client = co_await client_for(c, id);
    std::optional<std::string> hash =
        co_await guarded(remote_content_hash(c.app.runtime().blocking_pool(), client, path));
    co_return hash ? Json(*hash) : Json(nullptr);
}

asio::awaitable<Json> sftp_upload(Call& c) {
    const CopyArgs copy = read_copy_args(c.args, CopyDirection::Upload);
    const std::string& name = copy.named();
    Client client = co_await client_for(c, copy.session_id);
    std::string target = co_await resolved_target(client, copy.folder, name);
    std::uint64_t bytes = co_await guarded(ssh::upload_file(client, copy.source, std::move(target)));
    co_return copy_result(name, bytes);
}

asio::awaitable<Json> sftp_download(Call& c) {
    const CopyArgs copy = read_copy_args(c.args, CopyDirection::Download);
    const std::string& name = copy.named();
    std::string local = copy.target();
    Client client = co_await client_for(c, copy.session_id);
    // A remote-edit copy, in the program's own temporary folder, is private; a download is the user's.
    std::uint64_t bytes =
        co_await guarded(ssh::download_file(client, copy.source, local, creation_mode(local, false)));
    co_return copy_result(name, bytes);
}

asio::awaitable<Json> sftp_mkdir(Call& c) {
    std::string id = c.args.text("id");
    std::string path = c.args.text("path");
    Client client = co_await client_for(c, id);
    co_await guarded(ssh::remote_mkdir(client, path));
    co_return nullptr;
}

// A rename never replaces: the new name is looked up first (its last name not followed, so a link
// that leads nowhere counts), whatever the server's own rename does with an existing name (some
// replace it). Between the look and the rename the choice is the server's again.
asio::awaitable<Json> sftp_rename(Call& c) {
    std::string id = c.args.text("id");
    std::string from = c.args.text("oldPath");
    std::string to = c.args.text("newPath");
    Client client = co_await client_for(c, id);
    if (co_await guarded(remote_entry_kind(client, to)) != EntryKind::Missing)
        throw CommandError{"cannot rename: " + to + " already exists"};
    co_await guarded(ssh::remote_rename(client, from, to));
    co_return nullptr;
}

asio::awaitable<Json> sftp_delete(Call& c) {
    std::string id = c.args.text("id");
    std::string path = c.args.text("path");
    bool is_dir = c.args.yes_no("isDir");
    Client client = co_await client_for(c, id);
    if (is_dir)
        co_await guarded(ssh::remote_remove_dir(client, path));
    else
        co_await guarded(ssh::remote_remove_file(client, path));
    co_return nullptr;
}

// What a folder copy command did: its files and bytes, and each entry it left out.
struct DirCopied {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> skipped;
};

Json dir_copy_result(const std::string& name, const DirCopied& done) {
    Json out;
    out["name"] = name;
    out["files"] = done.files;
    out["bytes"] = done.bytes;
    out["skipped"] = done.skipped;
    return out;
}

// The walk's hooks for a folder copy command: no cancel; the counters of its answer.
FolderWalkHooks counting(DirCopied& done) {
    FolderWalkHooks hooks;
    hooks.file_done = [&done](std::uint64_t n) {
        ++done.files;
        done.bytes += n;
    };
    hooks.skipped = [&done](std::string text) { done.skipped.push_back(std::move(text)); };
    return hooks;
}

// Without "existing", files found at their target are left as they are.
asio::awaitable<Json> sftp_copy_dir(Call& c, CopyDirection direction) {
    CopyArgs copy = read_copy_args(c.args, direction);
    copy.existing = read_existing_files(c.args, ExistingFiles::Skip);
    const std::string& name = copy.named();
    Client client = co_await client_for(c, copy.session_id);
    DirCopied done;
    const FolderWalkHooks hooks = counting(done);
    co_await guarded(copy_folder(c.app.runtime().blocking_pool(), client, copy, hooks));
    co_return dir_copy_result(name, done);
}

asio::awaitable<Json> sftp_upload_dir(Call& c) { return sftp_copy_dir(c, CopyDirection::Upload); }

asio::awaitable<Json> sftp_download_dir(Call& c) { return sftp_copy_dir(c, CopyDirection::Download); }

// What a folder copy would meet (survey_json): "direction" ("upload" or "download"), then the
// arguments of that direction's copy.
asio::awaitable<Json> sftp_count_existing(Call& c) {
    const std::string direction = c.args.text("direction");
    if (direction != "upload" && direction != "download")
        c.args.fail("direction", "expected \"upload\" or \"download\"");
    const CopyArgs copy = read_copy_args(c.args, direction == "upload" ? CopyDirection::Upload : CopyDirection::Download);
    copy.named();
    Client client = co_await client_for(c, copy.session_id);
    CopySurvey survey = co_await guarded(survey_copy(c.app.runtime().blocking_pool(), client, copy));
    co_return survey_json(survey);
}

const CommandSpec kCommands[] = {
    task("sftp_home", sftp_home),
    task("sftp_list", sftp_list),
    task("sftp_stat", sftp_stat),
    task("sftp_exists", sftp_exists),
    task("sftp_file_hash", sftp_file_hash),
    task("sftp_upload", sftp_upload),
    task("sftp_download", sftp_download),
    task("sftp_mkdir", sftp_mkdir),
    task("sftp_rename", sftp_rename),
    task("sftp_delete", sftp_delete),
    task("sftp_upload_dir", sftp_upload_dir),
    task("sftp_download_dir", sftp_download_dir),
    task("sftp_count_existing", sftp_count_existing),
};

}  // namespace

std::span<const CommandSpec> sftp_commands() { return kCommands; }

}  // namespace ostrel
