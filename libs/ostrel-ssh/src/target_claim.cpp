/*
 * Keeps a process-wide set of claimed copy targets, so two copies cannot write one file at once.
 * take() inserts a key under the mutex and returns a claim only if the key was not already held.
 * The claim's destructor erases that key again. Local keys use the real path of the file's folder
 * plus its name; remote keys use the server id, or the client object's address when there is none,
 * then the path.
 */
#include "ostrel/ssh/target_claim.hpp"

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/sftp_client.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace ostrel::ssh {

namespace {

struct Claims {
    std::mutex mu;
    std::unordered_set<std::string> held;
};

Claims& claims() {
    static Claims* table = new Claims();  // never destroyed: copies may end during exit
    return *table;
}

// The real path of the folder that holds `path` (resolved outside any lock), then its name.
std::string local_key(const std::string& path) {
    const auto slash = path.rfind('/');
    // "a/b.txt" gives folder "a", "/x" gives "/", and "x" gives ".".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    return std::string("L") + (real ? real.get() : folder) + '/' + name;
}

}  // namespace

std::optional<TargetClaim> TargetClaim::take(std::string key) {
    auto& c = claims();
    std::lock_guard lk(c.mu);
    // A key that is already held fails the claim at once rather than waiting.
    if (!c.held.insert(key).second) return std::nullopt;
    return TargetClaim(std::move(key));
}

std::optional<TargetClaim> TargetClaim::local(const std::string& path) { return take(local_key(path)); }

std::optional<TargetClaim> TargetClaim::remote(const SftpClient& client, const std::string& path) {
    const std::string& server = client.options().server_id;
    // The length prefix keeps a server id that holds ':' from running into the path.
    std::string key = server.empty() ? "R" + std::to_string(reinterpret_cast<std::uintptr_t>(&client)) + ':'
                                     : "S" + std::to_string(server.size()) + ':' + server + ':';
    for (char ch : path)
        if (ch != '/' || key.back() != '/') key += ch;
    return take(std::move(key));
}

std::string TargetClaim::busy_text(const std::string& path) { return "another copy is writing " + valid_utf8(path); }

TargetClaim::~TargetClaim() {
    // A claim whose key is empty has nothing in the table to release.
    if (key_.empty()) return;
    auto& c = claims();
    std::lock_guard lk(c.mu);
    c.held.erase(key_);
}

}  // namespace ostrel::ssh
