/*
 * Puts right what copies that ended without finishing left behind: their temporary files and, for
 * remote copies, the old files they stepped aside. It works only from the records that
 * CopyRecord::take_left hands back, which are those no running copy holds locked. For each one it
 * first takes the target's claim, so a target that a copy in this process is writing is never
 * touched. A name is marked gone on the record once it is removed or found absent, and a record it
 * could not finish is remembered for the rest of the run and skipped.
 */
#include "ostrel/ssh/copy_leftovers.hpp"

#include "sftp_answers.hpp"

#include "ostrel/ssh/copy_record.hpp"
#include "ostrel/ssh/target_claim.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

namespace ostrel::ssh {

using namespace detail;

namespace {

// Records that could not be put right in this run: left for a later one.
struct Tried {
    std::mutex mu;
    // Keyed by the record file's path, so the same record met again in a later pass of this run is
    // skipped.
    std::unordered_set<std::string> paths;
};

Tried& tried() {
    static Tried* t = new Tried();  // never destroyed: copies may end during exit
    return *t;
}

bool was_tried(const CopyRecord& r) {
    auto& t = tried();
    std::lock_guard lk(t.mu);
    return t.paths.contains(r.path().string());
}

void note_tried(const CopyRecord& r) {
    auto& t = tried();
    std::lock_guard lk(t.mu);
    t.paths.insert(r.path().string());
}

// For REMOVE and RENAME, OK and NO_SUCH_FILE both mean the name needs nothing more: it went now,
// or it was already gone.
bool settled(const SftpAnswer& a) { return is_status(a, sftp::kOk) || is_status(a, sftp::kNoSuchFile); }

// The POSIX file-type mask and regular-file value of a mode, as SFTP attributes carry them in
// `permissions`.
constexpr std::uint32_t kTypeBits = 0170000u;
constexpr std::uint32_t kRegularType = 0100000u;

// False when the connection is gone: nothing more is tried through it.
asio::awaitable<bool> clean_remote(std::shared_ptr<SftpClient> client, CopyRecord& record) {
    const CopyRecord::Names& n = record.names();
    Encode remove_temp = [&n](std::uint32_t id) { return sftp::encode_path_request(sftp::kRemove, id, n.temp); };
    const SftpAnswer temp = co_await ask(client, remove_temp);
    // `ok` false means no answer came at all, unlike a status answer such as a refused REMOVE,
    // which only leaves the name on the record.
    if (!temp.ok) co_return false;
    if (settled(temp)) record.gone(CopyRecord::kTemp);
    if (!n.aside.empty()) {
        // Back to the target only where nothing is there: a plain rename never replaces.
        Encode back = [&n](std::uint32_t id) { return sftp::encode_rename(id, n.aside, n.target); };
        const SftpAnswer moved = co_await ask(client, back);
        if (!moved.ok) co_return false;
        // OK means the old file is back under the target's name; NO_SUCH_FILE means there was no
        // aside file to move.
        if (settled(moved)) {
            record.gone(CopyRecord::kAside);
        } else {
            // The target holds a file again: the new one took its place, and the old one goes.
            Encode look = [&n](std::uint32_t id) { return sftp::encode_path_request(sftp::kLstat, id, n.target); };
            const SftpAnswer there = co_await ask(client, look);
            if (!there.ok) co_return false;
            const auto* attrs = std::get_if<sftp::AttrsMsg>(&there.body);
            // Only a regular file at the target counts as the new copy in place; missing
            // permissions, or a folder or link there, keep the aside file and the record.
            if (attrs != nullptr && attrs->attrs.permissions &&
                (*attrs->attrs.permissions & kTypeBits) == kRegularType) {
                Encode remove_aside = [&n](std::uint32_t id) {
                    return sftp::encode_path_request(sftp::kRemove, id, n.aside);
                };
                const SftpAnswer removed = co_await ask(client, remove_aside);
                if (!removed.ok) co_return false;
                if (settled(removed)) record.gone(CopyRecord::kAside);
            }
        }
    }
    // A record with a name still left is not tried again in this run; its file stays for a later
    // one.
    if (!record.leaves_nothing()) note_tried(record);
    co_return true;
}

}  // namespace

void clean_local_copy_leftovers() {
    for (const auto& record : CopyRecord::take_left(false, {})) {
        if (was_tried(*record)) continue;
        const CopyRecord::Names& n = record->names();
        const std::optional<TargetClaim> claim = TargetClaim::local(n.target);
        if (!claim) continue;
        // Only the temporary file is handled locally: a missing file counts as removed, and any
        // other unlink error leaves the record noted as tried.
        if (::unlink(n.temp.c_str()) == 0 || errno == ENOENT) record->gone(CopyRecord::kTemp);
        else note_tried(*record);
    }
}

asio::awaitable<void> clean_copy_leftovers(std::shared_ptr<SftpClient> client) {
    clean_local_copy_leftovers();
    const std::string& server = client->options().server_id;
    // Without a server id, remote records cannot be matched to this server, so only the local pass
    // runs.
    if (server.empty()) co_return;
    for (const auto& record : CopyRecord::take_left(true, server)) {
        if (was_tried(*record)) continue;
        const std::optional<TargetClaim> claim = TargetClaim::remote(*client, record->names().target);
        if (!claim) continue;
        try {
            // A lost connection or an SftpError ends the whole pass; the records not reached yet
            // are released and stay for a later run.
            if (!co_await clean_remote(client, *record)) co_return;
        } catch (const SftpError&) {
            co_return;
        }
    }
}

}  // namespace ostrel::ssh
