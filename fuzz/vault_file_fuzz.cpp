// A whole vault file opened with the master password "fuzz master".
//
// Input, one of two kinds:
//   a file as it stands (first byte "{", as every vault file begins): mutated sealed files, which
//     mostly fail to decrypt, reach the envelope's and the key's checks;
//   any other first byte, then the header's fields and the plaintext, which the harness seals
//     itself at cheap Argon2 costs, so that most inputs are opened and reach the checks:
//       flags (bits 0-3: 14 another magic, 15 another algorithm, 13 a version byte follows, else
//       the right ones and version 1; bits 4-6 all set: the plaintext is raw bytes; bit 7 with
//       an odd value in bits 0-3: entry pieces that are no UTF-8 stay so, else their bytes above
//       0x7f read "?"),
//       [version (u8)], m_cost_kib (8 + u8 % 25),
//       t_cost (1 + u8 % 2), p_cost (1 + u8 % 2),
//       salt (piece; under 8 bytes: a fixed salt), nonce (piece; not 24 bytes: a fixed nonce),
//       the plaintext: raw, the rest of the input; else an entry count (u8) and per entry its
//       key, id, name, username and secret (pieces), written as the inner document's JSON.
// Files whose key derivation would cost more than a few milliseconds are left out, as are files
// that are no envelope at all, which vault_envelope covers. Checks: what opens is sealed again,
// opens again the same, and the rewritten file holds valid UTF-8 only; a vault sealed here with
// the master never fails as a wrong master.

#include "vault_entries_check.hpp"
#include "ostrel/secret.hpp"
#include "ostrel/vault/hex.hpp"
#include "ostrel/vault/vault_crypto.hpp"
#include "ostrel/vault/vault_error.hpp"
#include "ostrel/vault/vault_file.hpp"
#include "ostrel/vault/vault_format.hpp"

#include <array>

using namespace ostrel;
using namespace ostrel::vault;

namespace {

constexpr std::string_view kPassword = "fuzz master";
constexpr KdfCosts kCheapest{8, 1, 1};
constexpr char kFileKind = '{';

bool cheap(const KdfParams& kdf) { return kdf.m_cost_kib <= 256 && kdf.t_cost <= 2 && kdf.p_cost <= 2; }

// A JSON string holding the piece's bytes: quote, backslash and control bytes escaped, every
// other byte as it stands (so bytes that are no UTF-8 reach the reader too).
void append_string(std::string& out, std::string_view piece) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char ch : piece) {
        if (ch == '"' || ch == '\\') out += {'\\', static_cast<char>(ch)};
        else if (ch < 0x20) out += {'\\', 'u', '0', '0', kHex[ch >> 4], kHex[ch & 15]};
        else out += static_cast<char>(ch);
    }
    out += '"';
}

std::string text_of(std::string_view piece, bool keep_bytes) {
    std::string out(piece);
    if (!keep_bytes && !fuzz::is_utf8(out))
        for (char& ch : out)
            if (static_cast<unsigned char>(ch) > 0x7f) ch = '?';
    return out;
}

std::string inner_document(fuzz::Input& in, bool keep_bytes) {
    std::string doc = "{";
    const unsigned count = in.u8();
    for (unsigned i = 0; i < count && !in.empty(); ++i) {
        if (i > 0) doc += ',';
        append_string(doc, text_of(in.piece(), keep_bytes));
        doc += ":{";
        const char* names[] = {"id", "name", "username", "secret"};
        for (const char* name : names) {
            if (name != names[0]) doc += ',';
            doc += '"' + std::string(name) + "\":";
            append_string(doc, text_of(in.piece(), keep_bytes));
        }
        doc += '}';
    }
    return doc + "}";
}

// The vault file of a seal-kind input; nothing when the key cannot be derived.
std::optional<std::string> seal_from(fuzz::Input& in) {
    const std::uint8_t flags = in.u8();
    Envelope env;
    const unsigned header = flags & 15;
    env.magic = header == 14 ? "ostrel-vault2" : std::string(kVaultMagic);
    env.version = header == 13 ? in.u8() : kVaultVersion;
    env.kdf.algorithm = header == 15 ? "argon2i" : std::string(kKdfAlgorithm);
    env.kdf.m_cost_kib = 8u + in.u8() % 25;
    env.kdf.t_cost = 1u + in.u8() % 2;
    env.kdf.p_cost = 1u + in.u8() % 2;
    std::string_view salt = in.piece(), nonce = in.piece();
    const std::string fixed_salt(kSaltBytes, '\x5a'), fixed_nonce(kNonceBytes, '\xa5');
    if (salt.size() < 8) salt = fixed_salt;
    if (nonce.size() != kNonceBytes) nonce = fixed_nonce;
    env.kdf.salt_hex = hex_encode(fuzz::as_bytes(salt));
    env.nonce_hex = hex_encode(fuzz::as_bytes(nonce));
    const std::string plain =
        (flags & 0x70) == 0x70 ? std::string(in.rest()) : inner_document(in, (flags & 0x80) != 0 && header % 2 == 1);
    try {
        SecretBuffer key = derive_key(kPassword, fuzz::as_bytes(salt), env.kdf.m_cost_kib, env.kdf.t_cost,
                                      env.kdf.p_cost);
        env.ciphertext_hex = hex_encode(seal_plaintext(key, fuzz::as_bytes(nonce), SecretBuffer(plain)));
    } catch (const VaultError&) {
        return std::nullopt;
    }
    return write_envelope(env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string sealed;
    const bool sealed_here = !bytes.empty() && bytes[0] != kFileKind;
    if (sealed_here) {
        fuzz::Input in(data + 1, size - 1);
        auto made = seal_from(in);
        if (!made) return 0;
        sealed = std::move(*made);
        bytes = sealed;
    }
    auto envelope = read_envelope(bytes);
    if (!envelope || !cheap(envelope->kdf)) return 0;

    const auto path = fuzz::scratch_dir() / "vault.ostrel";
    fuzz::write_file(path, bytes);
    CredentialMap entries;
    try {
        entries = open_vault_file(path, kPassword);
    } catch (const VaultError& e) {
        // Sealed here with the right password: only the header's fields or the plaintext's shape
        // may refuse it, never the password.
        if (sealed_here)
            fuzz::check(e.kind() != VaultError::Kind::WrongPassword,
                        "a vault sealed with the master does not open with it", bytes);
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
