/*
 * Holds every transfer's record, cancel flag and weak link to its SFTP client in one map behind
 * one mutex, and sends each record as a "transfer-update" event after every change.
 * register_transfer adds a running record and returns its id and the cancel flag the transfer's
 * task watches. The task then reports completed files, skipped entries and its single finish
 * through update, which changes the record under the lock and emits once the lock is released.
 * cancel and cancel_all only set flags; clear_finished drops the entries whose status has left
 * "running".
 */
#include "transfers/transfer_state.hpp"

#include "ostrel/new_id.hpp"

#include <algorithm>
#include <chrono>

namespace ostrel {

namespace {

// A system clock set before 1970 gives a negative count, which is clamped to 0 instead of wrapping
// in the unsigned result.
std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void emit_update(App& app, const TransferRecord& r) { app.emit("transfer-update", write_transfer_record(r)); }

}  // namespace

Json write_transfer_record(const TransferRecord& r) {
    Json o;
    o["id"] = r.id;
    o["sessionId"] = r.session_id;
    o["direction"] = r.direction;
    o["kind"] = r.kind;
    o["name"] = r.name;
    o["status"] = r.status;
    o["filesDone"] = r.files_done;
    o["bytesDone"] = r.bytes_done;
    o["error"] = r.error ? Json(*r.error) : Json(nullptr);
    o["startedAt"] = r.started_at;
    // A file transfer, or a folder transfer that skipped nothing, carries no "skipped" keys at
    // all.
    if (r.skipped_count > 0) {
        o["skipped"] = r.skipped;
        o["skippedCount"] = r.skipped_count;
    }
    return o;
}

TransferState::Registered TransferState::register_transfer(App& app, std::string session_id, std::string direction,
                                                           std::string kind, std::string name) {
    TransferRecord r;
    r.id = new_id();
    r.session_id = std::move(session_id);
    r.direction = std::move(direction);
    r.kind = std::move(kind);
    r.name = std::move(name);
    r.started_at = now_ms();
    // The same atomic is returned to the caller and kept in the entry, so cancel() and
    // cancel_all() reach the task that checks it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lk(mu_);
        // The client stays empty until note_client; an id already present would be replaced by
        // this entry.
        entries_[r.id] = Entry{r, flag, {}};
    }
    // Sent from the local copy, outside the lock, like update's events.
    emit_update(app, r);
    return {r.id, flag};
}

void TransferState::add_skipped(App& app, const std::string& id, std::string text) {
    update(app, id, [&text](TransferRecord& r) {
        r.skipped_count += 1;
        // The count always grows but the named list stops: 150 skips give skippedCount 150 and 100
        // texts.
        if (r.skipped.size() < kSkippedNamedMax) r.skipped.push_back(std::move(text));
    });
}

void TransferState::add_file(App& app, const std::string& id, std::uint64_t bytes) {
    update(app, id, [bytes](TransferRecord& r) {
        r.files_done += 1;
        r.bytes_done += bytes;
    });
}

void TransferState::set_file(App& app, const std::string& id, std::uint64_t bytes) {
    update(app, id, [bytes](TransferRecord& r) {
        // Assigned rather than added, so a file transfer reports exactly one file and its byte
        // count.
        r.files_done = 1;
        r.bytes_done = bytes;
    });
}

void TransferState::finish(App& app, const std::string& id, std::optional<std::string> error,
                           std::uint64_t unfinished_bytes) {
    update(app, id, [&error, unfinished_bytes](TransferRecord& r) {
        // Only a failed or cancelled transfer adds the partial bytes; on success set_file has
        // already counted the whole file. For example, a cancel 4096 bytes into a file adds 4096
        // to bytes_done and ends as "cancelled" with no error text.
        if (error) r.bytes_done += unfinished_bytes;
        if (!error) {
            r.status = "done";
        } else if (*error == "cancelled") {
            r.status = "cancelled";
        } else {
            r.status = "error";
            r.error = std::move(*error);
        }
    });
}

void TransferState::update(App& app, const std::string& id, const std::function<void(TransferRecord&)>& change) {
    Json payload;
    {
        std::lock_guard lk(mu_);
        auto it = entries_.find(id);
        // A cleared or unknown id changes nothing and sends no event.
        if (it == entries_.end()) return;
        change(it->second.record);
        payload = write_transfer_record(it->second.record);
    }
    // Only the transfer's own task changes its record, one step at a time, so its events still go
    // out in the order of its changes.
    app.emit("transfer-update", payload);
}

std::vector<TransferRecord> TransferState::list() const {
    std::vector<TransferRecord> out;
    {
        std::lock_guard lk(mu_);
        out.reserve(entries_.size());
        for (const auto& [id, e] : entries_) out.push_back(e.record);
    }
    // Records started in the same millisecond keep the map's iteration order.
    std::stable_sort(out.begin(), out.end(),
                     [](const TransferRecord& a, const TransferRecord& b) { return a.started_at > b.started_at; });
    return out;
}

void TransferState::cancel(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.cancel->store(true);
}

void TransferState::note_client(const std::string& id, const std::shared_ptr<ssh::SftpClient>& client) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.client = client;
}

std::vector<std::shared_ptr<ssh::SftpClient>> TransferState::cancel_all() {
    std::vector<std::shared_ptr<ssh::SftpClient>> clients;
    std::lock_guard lk(mu_);
    for (auto& [id, e] : entries_) {
        if (e.record.status != "running") continue;
        e.cancel->store(true);
        // Clients already destroyed are skipped, and a client shared by several transfers is
        // returned once.
        if (auto c = e.client.lock(); c && std::find(clients.begin(), clients.end(), c) == clients.end())
            clients.push_back(std::move(c));
    }
    return clients;
}

std::size_t TransferState::running() const {
    std::lock_guard lk(mu_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [](const auto& e) { return e.second.record.status == "running"; }));
}

void TransferState::clear_finished() {
    std::vector<Entry> dropped;  // released after the lock
    std::lock_guard lk(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.record.status != "running") {
            dropped.push_back(std::move(it->second));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace ostrel
