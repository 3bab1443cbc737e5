/*
 * Keeps the known-hosts records as a JSON file that maps each lowercased "host:port" id to one
 * key, and decides whether an offered key is new, matches or differs. Loading binds a map decoder
 * to the store's hosts, and saving writes that map back in its own order; both go through the
 * shared store-file helpers. Remember and forget both pass through one change routine. It takes a
 * pending-write ticket and a process-wide mutex, re-reads the file, edits that fresh copy and
 * saves it, and only then moves the result into the caller's store.
 */
#include "known_hosts/host_key_store.hpp"

#include "lib/json_reader.hpp"
#include "lib/pending_writes.hpp"

#include <functional>
#include <mutex>

namespace ostrel {

namespace jr = json_read;

namespace {

// Maps the three JSON members of one record onto a KnownHostKey; host_store_load uses it for each
// value of the hosts map.
class KnownHostKeyDecoder final : public jr::StructDecoder {
public:
    explicit KnownHostKeyDecoder(KnownHostKey& out)
        : StructDecoder("KnownHostKey",
                        jr::member("algorithm", out.algorithm),
                        jr::member("openssh", out.openssh),
                        jr::member("fingerprint", out.fingerprint)) {}
};

// Serialises every load-change-save cycle of the process.
std::mutex& cycle_lock() {
    // A function-local static is built on first use and shared by every caller in the process.
    static std::mutex mu;
    return mu;
}

// The end of the process waits for these (wait_for_host_key_records).
PendingWrites& record_writes() {
    static PendingWrites writes;
    return writes;
}

// Re-reads the file, applies the change there and saves it. Only a change that is on disk
// reaches the caller's copy: after a failure the copy is as it was.
FileResult change(HostKeyStore& store, const std::function<void(HostKeyStore&)>& apply) {
    // A store without a path is never written, so the edit applies only to the in-memory copy and
    // counts as success.
    if (!store.path) {
        apply(store);
        return std::nullopt;
    }
    // The ticket is taken before the lock and destroyed after it, so a change still waiting on the
    // lock already counts as pending for wait_for_host_key_records.
    auto ticket = record_writes().take();
    std::lock_guard lk(cycle_lock());
    // The edit goes to a fresh read rather than the caller's copy, so records other threads saved
    // since this caller loaded are kept; the concurrency test relies on this.
    HostKeyStore fresh;
    try {
        fresh = host_store_load(*store.path);
    } catch (const StoreError& e) {
        // Only the file's name appears here, as in "cannot read known_hosts.json: ...".
        return "cannot read " + store.path->filename().string() + ": " + e.what();
    }
    apply(fresh);
    // A failed save returns before store.hosts is touched, which leaves the caller's copy as it
    // was.
    if (auto error = host_store_save(fresh)) return error;
    // Only the hosts are moved over; the caller's path stays as it is.
    store.hosts = std::move(fresh.hosts);
    return std::nullopt;
}

}  // namespace

std::string host_key_id(std::string_view host, std::uint16_t port) {
    std::string id(host);
    // Lowers byte by byte with no locale, so bytes outside A to Z, including every byte of a
    // multi-byte character, pass through.
    for (char& c : id)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return id + ":" + std::to_string(port);
}

HostKeyStore host_store_load(const std::filesystem::path& path) {
    HostKeyStore store;
    store.path = path;
    jr::StructDecoder decoder(
        "HostKeyStore", jr::member("hosts", std::make_unique<jr::MapDecoder<KnownHostKey, KnownHostKeyDecoder>>(store.hosts)));
    load_store_file(path, decoder);
    return store;
}

std::string host_store_error_text(const std::filesystem::path& path, const StoreError& error) {
    return "host key store: " + path.string() + ": " + error.what();
}

FileResult host_store_save(const HostKeyStore& store) {
    if (!store.path) return std::nullopt;
    Json hosts = Json::object();
    for (const auto& [id, key] : store.hosts)
        hosts[id] = Json{{"algorithm", key.algorithm}, {"openssh", key.openssh}, {"fingerprint", key.fingerprint}};
    return save_store_file(*store.path, Json{{"hosts", std::move(hosts)}});
}

HostKeyCheck host_store_check(const HostKeyStore& store, std::string_view host, std::uint16_t port,
                              const KnownHostKey& presented) {
    // The lookup uses the lowered id, so a record whose id in the file has capitals is never found
    // here.
    auto it = store.hosts.find(host_key_id(host, port));
    if (it == store.hosts.end()) return {HostKeyCheck::Kind::Unknown, std::nullopt};
    if (it->second.openssh == presented.openssh) return {HostKeyCheck::Kind::Match, std::nullopt};
    // Changed carries a copy of the recorded key.
    return {HostKeyCheck::Kind::Changed, it->second};
}

FileResult host_store_remember(HostKeyStore& store, std::string_view host, std::uint16_t port,
                               const KnownHostKey& key) {
    const std::string id = host_key_id(host, port);
    // change runs the lambda before it returns, so the captures of id and key by reference are
    // still valid when it runs.
    return change(store, [&](HostKeyStore& s) { s.hosts.insert_or_assign(id, key); });
}

FileResult host_store_forget(HostKeyStore& store, std::string_view host, std::uint16_t port) {
    const std::string id = host_key_id(host, port);
    // Erasing an id that is absent does nothing, and the file is still saved.
    return change(store, [&](HostKeyStore& s) { s.hosts.erase(id); });
}

bool wait_for_host_key_records(std::chrono::milliseconds limit) { return record_writes().wait_idle(limit); }

// The ticket comes from the same counter that change uses, so wait_for_host_key_records also waits
// for a command's queued write.
PendingWrites::Ticket host_key_write_ticket() { return record_writes().take(); }

}  // namespace ostrel
