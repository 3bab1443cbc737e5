/*
 * Tests cover four things: hex encoding and decoding, the vault envelope's pretty JSON form, the
 * compact JSON form of the credential entries, and the wiping of secret buffers when they are
 * released. The helpers in the anonymous namespace build entries and feed text through a
 * SecretBuffer, the input type that parse_vault_entries takes. The table-driven tests run every
 * case and stream a label so that a failure names its input. The release test sets a global
 * observer and clears it again before its local vector goes out of scope.
 */
#include "ostrel/vault/hex.hpp"
#include "ostrel/vault/vault_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;
using namespace ostrel::vault;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The id stays a plain string, while name, username and secret each go into their own
// SecretBuffer; this is why the id survives the wipe at the end of the file.
CredentialEntry entry(std::string id, std::string_view name, std::string_view user, std::string_view secret) {
    return {std::move(id), SecretBuffer(name), SecretBuffer(user), SecretBuffer(secret)};
}

// The text is copied into a SecretBuffer because the entry parser reads only from that type.
std::optional<CredentialMap> parse(std::string_view text) {
    SecretBuffer b(text);
    return parse_vault_entries(b);
}

// The fixed envelope's written form is compared character by character below; the salt and nonce
// are repeated-letter filler of lengths 32 and 48.
Envelope sample() {
    return {"ostrel-vault", 1, {"argon2id", 65536, 3, 1, std::string(32, 'a')}, std::string(48, 'b'), "00ff"};
}

}  // namespace

TEST(Hex, EncodesLowerCaseAndReadsPairsOrPlusDigit) {
    EXPECT_EQ(hex_encode(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(hex_encode(Bytes{}), "");

    struct Case {
        std::string_view text;
        std::optional<Bytes> bytes;
    };
    // A '+' followed by one hex digit stands for one byte, so "+f+F10" gives 0x0f, 0x0f, 0x10.
    // Pairs may mix case. Input is rejected when it has odd length, a non-hex character, a '+'
    // with no digit after it, a sign, or non-ASCII bytes.
    const Case cases[] = {
        {"", Bytes{}},
        {"00ff", Bytes{0x00, 0xff}},
        {"AbCd", Bytes{0xab, 0xcd}},
        {"+7", Bytes{0x07}},
        {"+f+F10", Bytes{0x0f, 0x0f, 0x10}},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {"0 ", std::nullopt},
        {"7+", std::nullopt},
        {"++", std::nullopt},
        {"-1", std::nullopt},
        {"\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.bytes) << c.text;
}

TEST(VaultEnvelope, WrittenAsThirteenPrettyLinesAndReadBack) {
    std::string text = write_envelope(sample());
    // The layout is exact: two-space indent, four inside kdf, one member per line, and no trailing
    // newline.
    EXPECT_EQ(text,
              "{\n"
              "  \"magic\": \"ostrel-vault\",\n"
              "  \"version\": 1,\n"
              "  \"kdf\": {\n"
              "    \"algorithm\": \"argon2id\",\n"
              "    \"m_cost_kib\": 65536,\n"
              "    \"t_cost\": 3,\n"
              "    \"p_cost\": 1,\n"
              "    \"salt_hex\": \"" + std::string(32, 'a') + "\"\n"
              "  },\n"
              "  \"nonce_hex\": \"" + std::string(48, 'b') + "\",\n"
              "  \"ciphertext_hex\": \"00ff\"\n"
              "}");
    auto back = read_envelope(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->magic, "ostrel-vault");
    EXPECT_EQ(back->version, 1u);
    EXPECT_EQ(back->kdf.m_cost_kib, 65536u);
    EXPECT_EQ(back->kdf.t_cost, 3u);
    EXPECT_EQ(back->kdf.p_cost, 1u);
    EXPECT_EQ(back->kdf.salt_hex, std::string(32, 'a'));
    EXPECT_EQ(back->ciphertext_hex, "00ff");
}

TEST(VaultEnvelope, ReadsStructureByTheRules) {
    const std::string kdf = R"("kdf":{"algorithm":"argon2id","m_cost_kib":8,"t_cost":1,"p_cost":1,"salt_hex":"00"})";
    const std::string rest = R"("nonce_hex":"n","ciphertext_hex":"c")";
    // The version token is pasted in raw, so numeric edge cases can be tried; extra is added just
    // before the closing brace.
    auto doc = [&](std::string version, std::string extra = "") {
        return "{\"magic\":\"ostrel-vault\",\"version\":" + version + "," + kdf + "," + rest + extra + "}";
    };
    struct Case {
        std::string what;
        std::string text;
        bool ok;
    };
    // The version must be a plain unsigned integer that fits 32 bits, so 4294967295 passes and
    // 4294967296 fails. The "another order" case carries magic "x" and version 2 and is still
    // accepted, so the reader does not check those values here. Unknown members of any shape are
    // skipped, but repeated or missing required members make the read fail.
    const Case cases[] = {
        {"plain", doc("1"), true},
        {"largest version", doc("4294967295"), true},
        {"whitespace around", " \t\r\n" + doc("1") + " \n\t\r", true},
        {"members in another order", R"({"ciphertext_hex":"c",)" + kdf + R"(,"version":2,"nonce_hex":"n","magic":"x"})", true},
        {"unknown member of any shape", doc("1", R"(,"extra":{"a":[1,{"b":null}],"version":[]},"more":-1.5e3)"), true},
        {"unknown member in kdf", R"({"magic":"m","version":1,"kdf":{"x":[1],"algorithm":"a","m_cost_kib":8,"t_cost":1,"p_cost":1,"salt_hex":""},)" + rest + "}", true},
        {"version too large", doc("4294967296"), false},
        {"negative version", doc("-1"), false},
        {"minus zero", doc("-0"), false},
        {"fraction", doc("1.0"), false},
        {"exponent", doc("1e0"), false},
        {"version as string", doc("\"1\""), false},
        {"version null", doc("null"), false},
        {"duplicated version", doc("1", ",\"version\":1"), false},
        {"missing kdf", R"({"magic":"ostrel-vault","version":2,)" + rest + "}", false},
        {"kdf missing salt", R"({"magic":"m","version":1,"kdf":{"algorithm":"a","m_cost_kib":8,"t_cost":1,"p_cost":1},)" + rest + "}", false},
        {"kdf not an object", R"({"magic":"m","version":1,"kdf":[],)" + rest + "}", false},
        {"key case matters", R"({"Magic":"ostrel-vault","version":1,)" + kdf + "," + rest + "}", false},
        {"byte-order mark", "\xEF\xBB\xBF" + doc("1"), false},
        {"trailing text", doc("1") + "x", false},
        {"second value", doc("1") + "{}", false},
        {"trailing NUL", doc("1") + std::string(1, '\0'), false},
        {"array root", "[]", false},
        {"empty", "", false},
        {"invalid UTF-8 in a string", doc("1", ",\"x\":\"\xff\""), false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_envelope(c.text).has_value(), c.ok) << c.what;
}

TEST(VaultEntries, WrittenCompactInIdOrderAndReadBack) {
    CredentialMap map;
    for (auto& e : {std::string("b"), std::string("a")}) map.insert_or_assign(e, entry(e, "n\"" + e, "u\\\n", "s\x01"));
    SecretBuffer text = write_vault_entries(map);
    EXPECT_EQ(text.view(),
              R"({"a":{"id":"a","name":"n\"a","username":"u\\\n","secret":"s\u0001"},)"
              R"("b":{"id":"b","name":"n\"b","username":"u\\\n","secret":"s\u0001"}})");
    auto back = parse(text.view());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at("a").secret.view(), "s\x01");
    EXPECT_EQ(back->at("b").username.view(), "u\\\n");

    // Every control character, DEL and a letter outside ASCII: escaped as the standard form does,
    // read back to the same bytes.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    controls += "\x7f\xc3\xa9/";
    CredentialMap all;
    all.insert_or_assign("c", entry("c", "n", "u", controls));
    SecretBuffer written = write_vault_entries(all);
    EXPECT_EQ(written.view(),
              R"({"c":{"id":"c","name":"n","username":"u","secret":")"
              R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000B\f\r\u000E\u000F)"
              R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001A\u001B\u001C\u001D\u001E\u001F)"
              "\x7f\xc3\xa9/\"}}");
    auto again = parse(written.view());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at("c").secret.view(), controls);

    EXPECT_EQ(write_vault_entries({}).view(), "{}");
    auto none = parse("{}");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(VaultEntries, ReadsByTheRules) {
    // A repeated top-level key is allowed, and the later entry replaces the earlier one. Inside an
    // entry, members may come in any order and unknown ones are skipped.
    auto later = parse(R"({"k":{"id":"1","name":"first","username":"u","secret":"s"},)"
                       R"( "k" : {"secret":"s2","x":{"y":[]},"username":"u2","name":"second","id":"other"}} )");
    ASSERT_TRUE(later);
    ASSERT_EQ(later->size(), 1u);
    EXPECT_EQ(later->at("k").name.view(), "second");
    EXPECT_EQ(later->at("k").id, "other");  // the key is not compared with the id

    // Each input must fail: a non-object root or entry, a missing or repeated field, a field that
    // is not a string, trailing text, empty input, or a truncated UTF-8 sequence.
    const std::string_view bad[] = {
        "[]",
        R"({"k":[]})",
        R"({"k":"x"})",
        R"({"k":{"id":"1","name":"n","username":"u"}})",
        R"({"k":{"id":"1","name":"n","username":"u","secret":"s","secret":"t"}})",
        R"({"k":{"id":1,"name":"n","username":"u","secret":"s"}})",
        R"({"k":{"id":"1","name":null,"username":"u","secret":"s"}})",
        R"({} x)",
        "",
        "{\"k\":{\"id\":\"1\",\"name\":\"\xc3\",\"username\":\"u\",\"secret\":\"s\"}}",
    };
    for (auto text : bad) EXPECT_FALSE(parse(text)) << text;
    // The explicit length keeps the NUL, which a view built from the literal alone would drop.
    EXPECT_FALSE(parse(std::string_view("{}\0", 3)));
}

TEST(VaultEntries, ReleasingAnEntryWipesItsTexts) {
    CredentialEntry e = entry("id", "name", "user", "a secret longer than a small buffer holds");
    // The reserve puts the secret in a heap buffer of known capacity, so the check below can
    // compare the whole released block.
    e.secret.reserve(200);
    char* secret = e.secret.data();
    std::size_t capacity = e.secret.capacity();
    std::vector<char> seen;
    // The observer copies the block handed over at release. The test expects the full capacity and
    // all zero bytes, so the wipe must come before the observer call.
    set_secret_release_observer([](const char* data, std::size_t n, void* ctx) {
        static_cast<std::vector<char>*>(ctx)->assign(data, data + n);
    }, &seen);
    e.secret.clear();
    set_secret_release_observer(nullptr, nullptr);
    (void)secret;
    ASSERT_EQ(seen.size(), capacity);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](char c) { return c == 0; }));
    // The three SecretBuffers are emptied and the plain id is left as it was.
    wipe_credential_entry(e);
    EXPECT_TRUE(e.name.empty() && e.username.empty() && e.secret.empty());
    EXPECT_EQ(e.id, "id");
}
