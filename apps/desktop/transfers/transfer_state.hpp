#pragma once
// The background transfers: each one's record and cancel flag, behind one lock held for short
// steps only. Events about a record are sent after the lock is released.

#include "lib/app.hpp"

#include "ostrel/ssh/sftp_client.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel {

struct TransferRecord {
    std::string id;
    std::string session_id;
    std::string direction;  // "upload" | "download"
    std::string kind;       // "file" | "dir"
    std::string name;
    std::string status = "running";  // then "done" | "cancelled" | "error"
    std::uint64_t files_done = 0;
    std::uint64_t bytes_done = 0;
    std::optional<std::string> error;
    std::uint64_t started_at = 0;  // ms since 1970
    // The entries a folder transfer left out, each "{path}: {why}" (the first kSkippedNamedMax),
    // and how many in all; written as "skipped" and "skippedCount" only when there are any.
    std::vector<std::string> skipped;
    std::uint64_t skipped_count = 0;
};

inline constexpr std::size_t kSkippedNamedMax = 100;

Json write_transfer_record(const TransferRecord& r);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class TransferState {
public:
    struct Registered {
        std::string id;
        CancelFlag cancel;
    };
    Registered register_transfer(App& app, std::string session_id, std::string direction, std::string kind,
                                 std::string name);
    // One more completed file.
    void add_file(App& app, const std::string& id, std::uint64_t bytes);
    // One more entry left out, named.
    void add_skipped(App& app, const std::string& id, std::string text);
    // The single file of a file transfer.
    void set_file(App& app, const std::string& id, std::uint64_t bytes);
    // Success (nothing) or the error text; "cancelled" ends as cancelled. A transfer that did not
    // succeed adds `unfinished_bytes`, what was done of the file it stopped in.
    void finish(App& app, const std::string& id, std::optional<std::string> error, std::uint64_t unfinished_bytes = 0);

    std::vector<TransferRecord> list() const;  // newest first
    void cancel(const std::string& id);
    // The SFTP client a transfer copies over, once it has one.
    void note_client(const std::string& id, const std::shared_ptr<ssh::SftpClient>& client);
    // Cancels every running transfer; returns the clients they copy over.
    std::vector<std::shared_ptr<ssh::SftpClient>> cancel_all();
    std::size_t running() const;
    void clear_finished();

private:
    // Changes one record under the lock, then sends it; an unknown id changes nothing.
    void update(App& app, const std::string& id, const std::function<void(TransferRecord&)>& change);

    struct Entry {
        TransferRecord record;
        CancelFlag cancel;
        std::weak_ptr<ssh::SftpClient> client;
    };
    mutable std::mutex mu_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace ostrel
