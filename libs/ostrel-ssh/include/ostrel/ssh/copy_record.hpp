#pragma once
// The durable record of what one copy may leave beside its target, so that a copy that ends
// without its end (its connection cut, the program killed) is put right later, and nothing else
// ever is.
//
// A copy writes its record, a small file "{id}.json" (the copy's own id, temp_name.hpp) in the
// program's records folder (keep_copy_records_in), before any file it names can exist, and holds
// a lock on it (flock) for as long as the copy or a request of it runs. The record names the side
// (local, or a remote server by its identity, SftpOptions::server_id), the target, the temporary
// file and, for a remote replace that may step the old file aside, the aside name. As the copy
// confirms a name gone (or in the target's place), it marks it; once the copy has let go of the
// record and nothing it names may be left, the file goes. Otherwise it stays, unlocked, for a
// later copy: take_left() hands out the records that no running copy, of this program or of
// another, holds (copy_leftovers.hpp acts on them).
//
// Written under a hidden name and renamed into place with its lock taken, so a record is never
// seen half written or unlocked while its copy runs. It is not synced to the disk: it is to
// outlive the program, not the machine; a record lost with the machine leaves what it named where
// it is, never touched. Where no folder is kept, or the record cannot be written (a full disk),
// the copy goes on without one: a copy cut off then leaves its files where they are.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::ssh {

// Where records are kept: `folder()` (made 0700 when missing) is asked at each write and each
// look; no records while it is unset or gives an empty path.
void keep_copy_records_in(std::function<std::filesystem::path()> folder);

class CopyRecord {
public:
    enum Part : unsigned { kTemp = 1, kAside = 2 };
    struct Names {
        bool remote = false;
        std::string server;  // remote: the server's identity; a remote copy without one keeps no record
        std::string target;
        std::string temp;
        std::string aside;  // "" when the copy never steps the old file aside
    };

    // The record of a copy with the id `id`, written now; one that keeps nothing (kept() false)
    // where none can be.
    static std::shared_ptr<CopyRecord> write(const std::string& id, Names names);

    // The records of one side (remote: of the server `server`) that no running copy holds, each
    // locked for the caller, every name in it marked as possibly left. A record that cannot be
    // read goes.
    static std::vector<std::shared_ptr<CopyRecord>> take_left(bool remote, const std::string& server);

    CopyRecord(const CopyRecord&) = delete;
    CopyRecord& operator=(const CopyRecord&) = delete;
    ~CopyRecord();

    bool kept() const { return fd_ >= 0; }
    const Names& names() const { return names_; }
    const std::filesystem::path& path() const { return path_; }

    // The part may be on the disk or the server from now on; it is gone (or in the target's place).
    void may_leave(Part part) { left_.fetch_or(part); }
    void gone(Part part) { left_.fetch_and(~static_cast<unsigned>(part)); }
    bool leaves_nothing() const { return left_.load() == 0; }

private:
    CopyRecord(int fd, std::filesystem::path path, Names names, unsigned left)
        : fd_(fd), path_(std::move(path)), names_(std::move(names)), left_(left) {}
    int fd_;
    std::filesystem::path path_;
    Names names_;
    std::atomic<unsigned> left_;
};

}  // namespace ostrel::ssh
