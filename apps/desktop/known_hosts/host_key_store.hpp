#pragma once
// The recorded SSH host keys in known_hosts.json: one trusted key per "host:port" id. There is no
// long-lived instance: each user loads its own copy, checks it, and records or forgets through
// host_store_remember / host_store_forget, which take one process-wide lock, re-read the file
// inside it, apply the change there and save, so concurrent changes never lose each other.
//
//   HostKeyStore store = host_store_load(known_hosts_path());   // throws StoreError
//   HostKeyCheck check = host_store_check(store, host, port, offered);
//   if (auto err = host_store_remember(store, host, port, offered)) ... // *err: OS error text

#include "lib/pending_writes.hpp"
#include "lib/store_file.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct KnownHostKey {
    std::string algorithm;
    std::string openssh;      // the OpenSSH public-key line; the only text compared
    std::string fingerprint;  // SHA256:…
    bool operator==(const KnownHostKey&) const = default;
};

struct HostKeyStore {
    // Ordered by the ids' bytes, which is also the order of a save.
    std::map<std::string, KnownHostKey> hosts;
    // Where it was loaded from; a store without a path is never written.
    std::optional<std::filesystem::path> path;
};

struct HostKeyCheck {
    enum class Kind { Unknown, Match, Changed };
    Kind kind = Kind::Unknown;
    std::optional<KnownHostKey> recorded;  // with Changed: the recorded key
};

// ASCII capitals of the host lowered, then ":" and the port: Server.Example.COM, 22 ->
// server.example.com:22; ::1, 2222 -> ::1:2222.
std::string host_key_id(std::string_view host, std::uint16_t port);

// A missing file or folder gives an empty store with the path. Throws StoreError with the OS
// error text or the reader's message " at line {} column {}".
HostKeyStore host_store_load(const std::filesystem::path& path);

// The text of a store that could not be loaded, naming its file: "host key store: {path}: {error}".
std::string host_store_error_text(const std::filesystem::path& path, const StoreError& error);

// Writes the whole store to its path (nothing without a path).
FileResult host_store_save(const HostKeyStore& store);

HostKeyCheck host_store_check(const HostKeyStore& store, std::string_view host, std::uint16_t port,
                              const KnownHostKey& presented);

// Under the process-wide lock: re-reads the file, records the key (replacing one there), saves,
// and leaves `store` holding the re-read records with the change. After a failure `store` is
// unchanged. Returns the error text, which names the file ("cannot save known_hosts.json: …",
// "cannot read known_hosts.json: …").
FileResult host_store_remember(HostKeyStore& store, std::string_view host, std::uint16_t port,
                               const KnownHostKey& key);
// The same for removing the id's record; saves also when there was none.
FileResult host_store_forget(HostKeyStore& store, std::string_view host, std::uint16_t port);

// Waits, at most `limit`, until no record or removal of a host key is being written; true when
// none is left. For the end of the process.
bool wait_for_host_key_records(std::chrono::milliseconds limit);
// A write of the store under way from now until the ticket goes, for a command that queues its
// file work (the record and removal above take one of their own).
PendingWrites::Ticket host_key_write_ticket();

}  // namespace ostrel
