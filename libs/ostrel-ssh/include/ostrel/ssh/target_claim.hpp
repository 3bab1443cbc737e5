#pragma once
// One writer per copy target: a copy holds a claim on its target (a local path, or a remote path
// on one SFTP client) while it writes, and a second copy to a target that is claimed is refused
// rather than mixing its bytes with the first's. Claims live in one table for the process.

#include <optional>
#include <string>
#include <utility>

namespace ostrel::ssh {

class SftpClient;

class TargetClaim {
public:
    // The claim on a local target, keyed by its folder's real path and its name, so that two
    // spellings of one path are one target; nothing when another copy holds it.
    static std::optional<TargetClaim> local(const std::string& path);
    // The claim on a remote path of one server (SftpOptions::server_id; one client when that is
    // not known), keyed by the path as given with repeated "/" folded: callers give the server's
    // real path of the target's folder, so that two spellings of one folder are one target.
    // Nothing when another copy holds it.
    static std::optional<TargetClaim> remote(const SftpClient& client, const std::string& path);

    // The text of the refusal: "another copy is writing {path}".
    static std::string busy_text(const std::string& path);

    TargetClaim(TargetClaim&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }
    TargetClaim& operator=(TargetClaim&& other) noexcept {
        std::swap(key_, other.key_);  // the claim held before goes with `other`
        return *this;
    }
    TargetClaim(const TargetClaim&) = delete;
    ~TargetClaim();

private:
    explicit TargetClaim(std::string key) : key_(std::move(key)) {}
    static std::optional<TargetClaim> take(std::string key);
    std::string key_;  // empty once moved from
};

}  // namespace ostrel::ssh
