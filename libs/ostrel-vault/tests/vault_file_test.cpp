/*
 * Tests the vault file end to end: saving and reopening, the order in which opening reports
 * faults, every truncated file, crafted inner and outer documents, a save that fails or is killed
 * midway, ceilings on hostile costs, and agreement with a separate Python implementation of the
 * format. Most cases build an envelope with tiny Argon2 costs through tiny_envelope, so that many
 * files can be opened quickly. Errors are compared by the text the user sees.
 */
#include "ostrel/vault/hex.hpp"
#include "ostrel/vault/vault_crypto.hpp"
#include "ostrel/vault/vault_error.hpp"
#include "ostrel/vault/vault_file.hpp"
#include "ostrel/vault/vault_format.hpp"
#include "ostrel/testing/file_names.hpp"
#include "ostrel/testing/file_size_limit.hpp"
#include "ostrel/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

using namespace ostrel;
using namespace ostrel::vault;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

using test::TempDir;

// Binary mode, so the bytes reach the file unchanged, including a byte-order mark or a truncated
// envelope.
void write_text(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Ids run id-1000, id-1001 and so on, so for the counts used here map order and numeric order
// agree; each entry's key equals its id.
CredentialMap sample_entries(int n = 2) {
    CredentialMap m;
    for (int i = 0; i < n; ++i) {
        std::string id = "id-" + std::to_string(1000 + i);
        m.insert_or_assign(id, CredentialEntry{id, SecretBuffer("name " + std::to_string(i)), SecretBuffer("user"),
                                               SecretBuffer("secret " + std::to_string(i))});
    }
    return m;
}

// An envelope sealed with tiny costs, for tests that open many files.
Envelope tiny_envelope(std::string_view password, const CredentialMap& entries, Bytes salt = Bytes(16, 7),
                       std::uint32_t m = 8, std::uint32_t t = 1, std::uint32_t p = 1) {
    // A fixed nonce and the default salt of sixteen 7 bytes, so every call with the same entries
    // and costs seals the same bytes.
    Bytes nonce(kNonceBytes, 9);
    SecretBuffer key = derive_key(password, salt, m, t, p);
    auto sealed = seal_plaintext(key, nonce, write_vault_entries(entries));
    return {"ostrel-vault", 1, {"argon2id", m, t, p, hex_encode(salt)}, hex_encode(nonce), hex_encode(sealed)};
}

// Empty text when the file opens; otherwise the VaultError's text, so each case is compared by
// what the user would see.
std::string open_error(const fs::path& path, std::string_view password) {
    try {
        open_vault_file(path, password);
        return "";
    } catch (const VaultError& e) {
        return e.text();
    }
}

void expect_same_entries(const CredentialMap& a, const CredentialMap& b) {
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [k, e] : a) {
        auto it = b.find(k);
        ASSERT_NE(it, b.end()) << k;
        EXPECT_EQ(it->second.id, e.id);
        EXPECT_EQ(it->second.name.view(), e.name.view());
        EXPECT_EQ(it->second.username.view(), e.username.view());
        EXPECT_EQ(it->second.secret.view(), e.secret.view());
    }
}

// The texts VaultError gives for Corrupt, WrongPassword and Crypto.
constexpr const char* kCorrupt = "vault file is corrupt or not a ostrel vault";
constexpr const char* kWrong = "wrong master password or tampered vault";
constexpr const char* kCrypto = "crypto failure";

}  // namespace

TEST(VaultFile, SavesAndOpensWithFreshSaltAndNonceEachTime) {
    TempDir dir;
    fs::path path = dir.path / "new" / "deeper" / "vault.ostrel";  // folders are created
    CredentialMap entries = sample_entries();
    save_vault_file(entries, path, "correct horse");
    std::string first = read_text(path);
    save_vault_file(entries, path, "correct horse");
    std::string second = read_text(path);

    // The pretty envelope has 13 lines: the root's two braces, magic, version, the kdf opener, its
    // five members, its closing brace, nonce and ciphertext. That makes 12 line breaks, with none
    // at the end.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 12);
    EXPECT_NE(first.back(), '\n');
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The saved vault is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside the vault.
    EXPECT_EQ(test::file_names(dir.path / "new" / "deeper"), std::set<std::string>{"vault.ostrel"});

    auto a = read_envelope(first), b = read_envelope(second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->kdf.m_cost_kib, 65536u);
    EXPECT_EQ(a->kdf.t_cost, 3u);
    EXPECT_EQ(a->kdf.p_cost, 1u);
    // 16 salt bytes make 32 hex digits and 24 nonce bytes make 48; the ciphertext is the inner
    // document plus the 16-byte tag, at two digits per byte.
    EXPECT_EQ(a->kdf.salt_hex.size(), 32u);
    EXPECT_EQ(a->nonce_hex.size(), 48u);
    EXPECT_EQ(a->ciphertext_hex.size(), 2 * (write_vault_entries(entries).size() + 16));
    // Each save draws a new salt and nonce, so two saves of the same entries differ in all three
    // fields.
    EXPECT_NE(a->kdf.salt_hex, b->kdf.salt_hex);
    EXPECT_NE(a->nonce_hex, b->nonce_hex);
    EXPECT_NE(a->ciphertext_hex, b->ciphertext_hex);

    expect_same_entries(open_vault_file(path, "correct horse"), entries);
    // One changed letter in the password fails the tag, which is reported as WrongPassword.
    EXPECT_EQ(open_error(path, "correct horsE"), kWrong);
    EXPECT_EQ(open_error(dir.path / "missing.ostrel", "x"), "io error: cannot read missing.ostrel: No such file or directory (os error 2)");
}

TEST(VaultFile, AnEmptyVaultIsTwoBytesOfPlaintext) {
    TempDir dir;
    fs::path path = dir.path / "vault.ostrel";
    write_text(path, write_envelope(tiny_envelope("pw", {})));
    // The inner document "{}" is 2 bytes; with the 16-byte tag that is 18 bytes, or 36 hex digits.
    EXPECT_EQ(read_envelope(read_text(path))->ciphertext_hex.size(), 36u);
    EXPECT_TRUE(open_vault_file(path, "pw").empty());
}

TEST(VaultFile, OpeningChecksInOrder) {
    TempDir dir;
    fs::path path = dir.path / "vault.ostrel";
    const CredentialMap entries = sample_entries();
    const Envelope base = tiny_envelope("pw", entries);
    auto flip = [](std::string s) {
        // Changes the middle character to a digit it was not, so the hex stays valid.
        s[s.size() / 2] = s[s.size() / 2] == '0' ? '1' : '0';
        return s;
    };
    auto with = [&](auto change) {
        Envelope e = base;
        change(e);
        return write_envelope(e);
    };
    struct Case {
        std::string what;
        std::string text;
        std::string error;  // "" opens
    };
    const Case cases[] = {
        {"as sealed", write_envelope(base), ""},
        {"upper-case and plus-form hex",
         with([](Envelope& e) {
             std::transform(e.ciphertext_hex.begin(), e.ciphertext_hex.end(), e.ciphertext_hex.begin(), ::toupper);
             // The salt is sixteen 0x07 bytes, so "+7" in place of "07" is the same byte and the
             // file must still open.
             e.kdf.salt_hex = "+7" + e.kdf.salt_hex.substr(2);
         }),
         ""},
        {"flipped ciphertext digit", with([&](Envelope& e) { e.ciphertext_hex = flip(e.ciphertext_hex); }), kWrong},
        {"flipped nonce digit", with([&](Envelope& e) { e.nonce_hex = flip(e.nonce_hex); }), kWrong},
        {"flipped salt digit", with([&](Envelope& e) { e.kdf.salt_hex = flip(e.kdf.salt_hex); }), kWrong},
        {"changed memory cost", with([](Envelope& e) { e.kdf.m_cost_kib = 16; }), kWrong},
        {"changed passes", with([](Envelope& e) { e.kdf.t_cost = 2; }), kWrong},
        {"empty ciphertext", with([](Envelope& e) { e.ciphertext_hex.clear(); }), kWrong},
        {"ciphertext shorter than the tag", with([](Envelope& e) { e.ciphertext_hex.resize(30); }), kWrong},
        {"magic in other case", with([](Envelope& e) { e.magic = "Ostrel-vault"; }), kCorrupt},
        {"other Argon2 variant", with([](Envelope& e) { e.kdf.algorithm = "argon2i"; }), kCorrupt},
        {"byte-order mark", "\xEF\xBB\xBF" + write_envelope(base), kCorrupt},
        {"duplicated key", [&] {
             std::string t = write_envelope(base);
             // Inserted just after the opening brace, this gives the envelope a second magic
             // member.
             return t.insert(1, "\"magic\": \"ostrel-vault\",");
         }(), kCorrupt},
        {"odd hex", with([](Envelope& e) { e.ciphertext_hex += "0"; }), kCorrupt},
        {"letter g in hex", with([](Envelope& e) { e.kdf.salt_hex[3] = 'g'; }), kCorrupt},
        {"nonce of 23 bytes", with([](Envelope& e) { e.nonce_hex.resize(46); }), kCorrupt},
        {"nonce of 25 bytes", with([](Envelope& e) { e.nonce_hex += "00"; }), kCorrupt},
        {"version 2", with([](Envelope& e) { e.version = 2; }), "unsupported vault version 2"},
        {"version checked before algorithm", with([](Envelope& e) {
             e.version = 2;
             // Both faults at once; the version check comes first.
             e.kdf.algorithm = "scrypt";
         }), "unsupported vault version 2"},
        {"salt of 7 bytes", with([](Envelope& e) { e.kdf.salt_hex.resize(14); }), kCrypto},
        {"no lanes", with([](Envelope& e) { e.kdf.p_cost = 0; }), kCrypto},
        {"no passes", with([](Envelope& e) { e.kdf.t_cost = 0; }), kCrypto},
        {"memory under 8 KiB", with([](Envelope& e) { e.kdf.m_cost_kib = 7; }), kCrypto},
        {"memory under 8 KiB a lane", with([](Envelope& e) {
             e.kdf.m_cost_kib = 15;
             // 15 KiB for 2 lanes is under the 16 KiB that Argon2 needs.
             e.kdf.p_cost = 2;
         }), kCrypto},
        {"hostile memory", with([](Envelope& e) { e.kdf.m_cost_kib = 4000000000u; }), kCrypto},
        {"hostile passes", with([](Envelope& e) { e.kdf.t_cost = 4000000000u; }), kCrypto},
        {"hostile lanes", with([](Envelope& e) {
             e.kdf.p_cost = 0xFFFFFF;
             // 0xFFFFFF lanes with the largest memory gets past Argon2's own limits and is refused
             // only by the ceilings.
             e.kdf.m_cost_kib = 0xFFFFFFFFu;
         }), kCrypto},
    };
    for (const auto& c : cases) {
        write_text(path, c.text);
        // Each case overwrites the same file and must either open or give exactly its error.
        EXPECT_EQ(open_error(path, "pw"), c.error) << c.what;
    }
    write_text(path, write_envelope(base));
    // An empty password is taken as input and simply fails the tag.
    EXPECT_EQ(open_error(path, ""), kWrong);
    // A directory fails at reading and is reported as Io, in the platform's wording.
    EXPECT_EQ(open_error(dir.path, "pw"), "io error: cannot read " + dir.path.filename().string() + ": Is a directory (os error 21)");
}

TEST(VaultFile, EveryTruncationIsCorrupt) {
    TempDir dir;
    fs::path path = dir.path / "vault.ostrel";
    const std::string whole = write_envelope(tiny_envelope("pw", sample_entries(1)));
    // Every prefix, from the empty file to one byte short, breaks the envelope's JSON, so each is
    // Corrupt before any key is derived.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        write_text(path, std::string_view(whole).substr(0, n));
        ASSERT_EQ(open_error(path, "pw"), kCorrupt) << n;
    }
}

// Files crafted by someone who knows the master password (or planted beside it): each either opens
// to exactly what it holds or is corrupt; none crashes, reads out of bounds or opens to text that
// the next save could not write back.
TEST(VaultFile, CraftedDocumentsOpenOrAreCorrupt) {
    TempDir dir;
    fs::path path = dir.path / "vault.ostrel";
    const CredentialMap entries = sample_entries(1);
    const Envelope base = tiny_envelope("pw", entries);
    // Nesting is read to a depth of 1000 (the root included) and refused beyond it.
    auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // 997 levels inside the envelope or an entry stays within the reader's limit; 100000 levels
    // goes past it and is Corrupt.
    const std::string deep = nested(997);
    const std::string too_deep = nested(100'000);
    auto sealed = [&](std::string_view plaintext) {
        Envelope e = base;
        // The same password, salt, costs and nonce as tiny_envelope, so the envelope's other
        // fields still match the new ciphertext.
        SecretBuffer key = derive_key("pw", Bytes(16, 7), 8, 1, 1);
        e.ciphertext_hex = hex_encode(seal_plaintext(key, Bytes(kNonceBytes, 9), SecretBuffer(plaintext)));
        return write_envelope(e);
    };
    // The four required members of an entry, for building inner documents by hand.
    const std::string entry = R"("id":"a","name":"n","username":"u","secret":"s")";
    struct Case {
        std::string what;
        std::string file;
        std::string error;  // "" opens
    };
    const Case cases[] = {
        {"unknown envelope member nested deep",
         [&] { std::string t = write_envelope(base); return t.insert(1, "\"x\": " + deep + ","); }(), ""},
        {"unknown kdf member nested deep",
         [&] { std::string t = write_envelope(base); return t.insert(t.find("\"algorithm\""), "\"x\": " + deep + ","); }(), ""},
        {"unknown envelope member nested 100000 deep",
         [&] { std::string t = write_envelope(base); return t.insert(1, "\"x\": " + too_deep + ","); }(), kCorrupt},
        {"unknown envelope members holding numbers no double holds",
         [&] { std::string t = write_envelope(base); return t.insert(1, "\"x\": 0e400, \"y\": [1e999, 0E82],"); }(), ""},
        {"version with an exponent", [&] {
             std::string t = write_envelope(base);
             // "1e0" is a valid JSON number, but the version must be plain digits.
             return t.replace(t.find("\"version\": 1"), 12, "\"version\": 1e0");
         }(), kCorrupt},
        {"unknown entry member nested deep", sealed("{\"a\":{" + entry + ",\"x\":" + nested(997) + "}}"), ""},
        {"unknown entry member nested 100000 deep", sealed("{\"a\":{" + entry + ",\"x\":" + too_deep + "}}"), kCorrupt},
        {"unknown entry member 0e400", sealed("{\"a\":{" + entry + ",\"x\":0e400}}"), ""},
        {"unknown entry member with an exponent past 2^31", sealed("{\"a\":{" + entry + ",\"x\":0e4000000000}}"), ""},
        {"plaintext ending in a string after a UTF-8 lead byte", sealed("{\"a\":{\"id\":\"\xe2"), kCorrupt},
        {"plaintext ending after a four-byte lead byte", sealed("{\"a\":{\"id\":\"\xf0\x9f"), kCorrupt},
        {"lone trailing surrogate escape", sealed(R"({"a":{"id":"a","name":"\udc00","username":"u","secret":"s"}})"),
         kCorrupt},
        {"lone leading surrogate escape", sealed(R"({"a":{"id":"a","name":"\ud800","username":"u","secret":"s"}})"),
         kCorrupt},
        {"encoded surrogate", sealed("{\"a\":{\"id\":\"a\",\"name\":\"\xed\xb0\x80\",\"username\":\"u\",\"secret\":\"s\"}}"),
         kCorrupt},
    };
    // Unknown members are skipped unread, so numbers no double can hold and exponents past 2^31
    // still open; broken UTF-8 and lone surrogates are Corrupt.
    for (const auto& c : cases) {
        write_text(path, c.file);
        EXPECT_EQ(open_error(path, "pw"), c.error) << c.what;
    }

    // A surrogate pair is one character: it opens, and what opens is saved and opens again.
    write_text(path, sealed(R"({"a":{"id":"a","name":"\ud83d\ude00\u00e9","username":"u","secret":"s\"\\"}})"));
    CredentialMap opened = open_vault_file(path, "pw");
    EXPECT_EQ(opened.at("a").name.view(), "\xf0\x9f\x98\x80\xc3\xa9");
    EXPECT_EQ(opened.at("a").secret.view(), "s\"\\");
    // Saving writes these bytes back as they stand, escaping only the quote and the backslash, so
    // reopening gives the same entries.
    save_vault_file(opened, path, "pw", KdfCosts{8, 1, 1});
    expect_same_entries(open_vault_file(path, "pw"), opened);
}

TEST(VaultFile, AFailedSaveLeavesTheOldFileWhole) {
    TempDir dir;
    fs::path path = dir.path / "vault.ostrel";
    write_text(path, write_envelope(tiny_envelope("pw", sample_entries(1))));
    try {
        // While this limit is held the save must fail with an Io error, and the old file must
        // still open to its one entry.
        test::FileSizeLimit limit(16);
        save_vault_file(sample_entries(3), path, "pw");
        ADD_FAILURE() << "the save should fail";
    } catch (const VaultError& e) {
        EXPECT_EQ(e.kind(), VaultError::Kind::Io);
        EXPECT_EQ(e.text().rfind("io error: ", 0), 0u) << e.text();
    }
    expect_same_entries(open_vault_file(path, "pw"), sample_entries(1));
}

TEST(VaultFile, AHostileCostIsRefusedBeforeHashing) {
    // Far past the ceilings: refused at once rather than allocating or hashing.
    auto start = std::chrono::steady_clock::now();
    // 4294967295 KiB and 4294967295 passes exceed the ceilings, and 1000 lanes exceeds kMaxPCost;
    // both refusals must come within a second.
    EXPECT_THROW(derive_key("pw", Bytes(16, 1), 0xFFFFFFFFu, 0xFFFFFFFFu, 64), VaultError);
    EXPECT_THROW(derive_key("pw", Bytes(16, 1), 8 * 1024, 1, 1000), VaultError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // At the ceiling on lanes it still derives, with a few threads.
    EXPECT_EQ(derive_key("pw", Bytes(8, 1), 8 * 64, 1, 64).size(), 32u);
}

TEST(VaultFile, KilledWhileSavingNeverLeavesAnUnopenableVault) {
    // Tiny costs and many entries, so that most of each save is encrypting and writing and the
    // kills land in every step of it.
    TempDir dir;
    fs::path path = dir.path / "vault.ostrel";
    constexpr KdfCosts kTiny{8, 1, 1};
    // Alternating 5000 entries with one makes each save replace a vault of a different size.
    const CredentialMap big = sample_entries(5000);
    // A one-entry vault exists before the first kill, so there is always a file to open.
    save_vault_file(sample_entries(1), path, "pw", kTiny);
    std::mt19937 rng(std::random_device{}());
    for (int round = 0; round < 40; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child saves the two vaults in turn until it is killed; a thrown error ends it with
        // status 3, which the parent treats as a failure.
        if (child == 0) {
            for (;;) {
                try {
                    save_vault_file(big, path, "pw", kTiny);
                    save_vault_file(sample_entries(1), path, "pw", kTiny);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        // A random delay of up to 150 ms lands the kill at varying points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that ended on its own threw during a save.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own";
        CredentialMap opened = open_vault_file(path, "pw");
        // Whichever save was interrupted, the vault holds one of the two complete versions.
        EXPECT_TRUE(opened.size() == 1 || opened.size() == 5000) << opened.size();
    }
}

TEST(VaultFile, AnIndependentImplementationAgreesOnTheFormat) {
    const char* python = "/usr/bin/python3";
    const std::string script = std::string(OSTREL_VAULT_TEST_DIR) + "/independent_vault.py";
    // The other implementation needs the argon2 and Cryptodome Python modules; without them the
    // test is skipped.
    if (std::system((std::string(python) + " -c 'import argon2, Cryptodome' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-argon2 or python3-pycryptodome is not installed (scripts/setup installs them)";
    TempDir dir;
    auto run = [&](const std::string& args) {
        std::string out;
        // Runs the script with the given arguments and collects everything it prints; a non-zero
        // exit fails the test.
        FILE* p = ::popen((std::string(python) + " " + script + " " + args).c_str(), "r");
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        EXPECT_EQ(::pclose(p), 0) << args;
        return out;
    };

    // Written here, opened there.
    fs::path ours = dir.path / "ours.ostrel";
    save_vault_file(sample_entries(), ours, "m\xc3\xa4ster pw");
    // The script prints the inner document it decrypted, which must equal this library's own
    // serialisation of the entries.
    EXPECT_EQ(run("open " + ours.string() + " 'm\xc3\xa4ster pw'"), write_vault_entries(sample_entries()).view());

    // Written there (two lanes, a 20-byte salt), opened here.
    fs::path theirs = dir.path / "theirs.ostrel";
    // The inner document is passed to the script in single quotes, for the script to seal.
    run("seal " + theirs.string() + " 'their pw' '" + std::string(write_vault_entries(sample_entries(3)).view()) + "'");
    auto env = read_envelope(read_text(theirs));
    ASSERT_TRUE(env);
    // The script seals with two lanes and a 20-byte salt, a lane count and salt length the
    // program's saves do not use, so opening must follow the file's own parameters.
    EXPECT_EQ(env->kdf.p_cost, 2u);
    EXPECT_EQ(env->kdf.salt_hex.size(), 40u);
    expect_same_entries(open_vault_file(theirs, "their pw"), sample_entries(3));
}
