// A whole vault file opened with the master password "fuzz master".
//
// Input: the file. Files whose key derivation would cost more than a few milliseconds are left
// out (the seeds use m_cost_kib 8, t_cost 1, p_cost 1), as are files that are no envelope at all,
// which vault_envelope covers. Checks: what opens is sealed again, opens again the same, and the
// rewritten file holds valid UTF-8 only.

#include "vault_entries_check.hpp"
#include "ostrel/vault/vault_error.hpp"
#include "ostrel/vault/vault_file.hpp"

using namespace ostrel;
using namespace ostrel::vault;

namespace {

constexpr std::string_view kPassword = "fuzz master";
constexpr KdfCosts kCheapest{8, 1, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto envelope = read_envelope(bytes);
    if (!envelope || envelope->kdf.m_cost_kib > 256 || envelope->kdf.t_cost > 2 || envelope->kdf.p_cost > 2) return 0;

    const auto path = fuzz::scratch_dir() / "vault.ostrel";
    fuzz::write_file(path, bytes);
    CredentialMap entries;
    try {
        entries = open_vault_file(path, kPassword);
    } catch (const VaultError&) {
        return 0;
    }
    fuzz::check_entries_round_trip(entries);
    save_vault_file(entries, path, kPassword, kCheapest);
    const std::string saved = fuzz::read_file(path);
    fuzz::check(fuzz::is_utf8(saved), "the saved vault is not valid UTF-8", saved);
    try {
        fuzz::check(fuzz::same_entries(open_vault_file(path, kPassword), entries), "the saved vault opens different");
    } catch (const VaultError& e) {
        fuzz::fail(std::string("the saved vault does not open: ") + e.what());
    }
    return 0;
}
