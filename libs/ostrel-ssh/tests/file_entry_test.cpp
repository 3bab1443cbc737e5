/*
 * Checks listing order, listing keys, the JSON body of a listing, the conversion of SFTP name
 * entries to FileEntry, and remote name helpers. Each test feeds literal inputs and compares exact
 * outputs.
 */
#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/sftp_ops.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Appending "/" to folders lets expected lists show where folders sort.
std::vector<std::string> names_in_order(std::vector<FileEntry> v) {
    sort_listing(v);
    std::vector<std::string> out;
    for (auto& e : v) out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
}

// Builds a file entry with size 0.
FileEntry f(std::string n) { return {std::move(n), false, 0}; }
FileEntry d(std::string n) { return {std::move(n), true, 0}; }

}  // namespace

TEST(ListingOrder, Table) {
    struct Case {
        const char* what;
        std::vector<FileEntry> in;
        std::vector<std::string> out;
    };
    // Byte order decides after lower-casing: "file10" comes before "file2" because '1' is below
    // '2', and '1' (0x31) is below '_' (0x5F), which is below 'a'. Names with the same key keep
    // their input order, so the sort is stable.
    const Case cases[] = {
        {"folders first, then case-free", {d("b"), f("a"), d("A")}, {"A/", "b/", "a"}},
        {"no natural digit order", {f("file2"), f("file10")}, {"file10", "file2"}},
        {"lower-cased names", {f("Zeta"), f("alpha"), f("Beta")}, {"alpha", "Beta", "Zeta"}},
        {"bytes after lower-casing", {f("abc"), f("_x"), f("1.txt")}, {"1.txt", "_x", "abc"}},
        {"non-ASCII after ASCII letters", {f("\xC3\x89t\xC3\xA9"), f("zz"), f("Ea")}, {"Ea", "zz", "\xC3\x89t\xC3\xA9"}},
        {"equal keys keep their order", {f("b.txt"), f("B.txt"), f("a")}, {"a", "b.txt", "B.txt"}},
        {"equal keys keep their order (reversed)", {f("B.txt"), f("b.txt")}, {"B.txt", "b.txt"}},
        {"a prefix sorts first", {f("ab"), f("a")}, {"a", "ab"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_in_order(c.in), c.out) << c.what;
}

TEST(ListingOrder, FullUnicodeLowerCase) {
    // U+0130 lowers to "i" + U+0307 (no Turkish rule); a final capital sigma becomes a final sigma.
    EXPECT_EQ(listing_key("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(listing_key("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");
    EXPECT_EQ(listing_key("\xCE\xA3\xCE\x9F"), "\xCF\x83\xCE\xBF");
    // Only letters change: the underscore stays.
    EXPECT_EQ(listing_key("ABC_d"), "abc_d");
}

TEST(ListingBody, CompactJson) {
    // An empty list gives "[]". A quote in a name is escaped, and a size above 2^32 is written in
    // full.
    EXPECT_EQ(file_list_body({}), "[]");
    EXPECT_EQ(file_list_body({{"a\"b", true, 0}, {"c", false, 5368709120ull}}),
              R"([{"name":"a\"b","isDir":true,"size":0},{"name":"c","isDir":false,"size":5368709120}])");
    // Bytes that are not UTF-8 are written as U+FFFD, never thrown, and the entry is marked, so it
    // is not taken for the entry whose real name is the converted one.
    EXPECT_EQ(file_list_body({{"x\xFFy", false, 1}, {"x\xEF\xBF\xBDy", false, 2}}),
              "[{\"name\":\"x\xEF\xBF\xBDy\",\"isDir\":false,\"size\":1,\"invalidUtf8\":true},"
              "{\"name\":\"x\xEF\xBF\xBDy\",\"isDir\":false,\"size\":2}]");
    // Each invalid byte becomes U+FFFD, while the valid two-byte sequence after it is kept.
    EXPECT_EQ(valid_utf8("a\xFF\xC3\xA9"), "a\xEF\xBF\xBD\xC3\xA9");
}

TEST(RemoteEntry, FromNameEntry) {
    using ostrel::ssh::sftp_file_entry;
    ssh::sftp::NameEntry e;
    e.filename = ".";
    // "." and ".." give no entry; "..." is an ordinary name.
    EXPECT_FALSE(sftp_file_entry(e));
    e.filename = "..";
    EXPECT_FALSE(sftp_file_entry(e));
    e.filename = "...";
    EXPECT_EQ(sftp_file_entry(e), (FileEntry{"...", false, 0}));
    e.filename = ".profile";
    e.attrs.size = 7;
    e.attrs.permissions = 0100644;
    // file_type keeps only the type bits of the permissions: 0100644 gives 0100000.
    EXPECT_EQ(sftp_file_entry(e), (FileEntry{".profile", false, 7, 0100000}));
    e.attrs.permissions = 040755;
    EXPECT_TRUE(sftp_file_entry(e)->is_dir);
    e.attrs.permissions = 0120777;  // a link, whatever it points to
    EXPECT_FALSE(sftp_file_entry(e)->is_dir);
    EXPECT_EQ(sftp_file_entry(e)->file_type, 0120000u);
    e.attrs.permissions.reset();  // no permissions: not a folder
    EXPECT_FALSE(sftp_file_entry(e)->is_dir);
}

TEST(RemoteNames, JoinAndPlainNames) {
    using namespace ostrel::ssh;
    // A "/" is added only when the base lacks one; an empty base joins at the root.
    EXPECT_EQ(remote_join("a/", "x"), "a/x");
    EXPECT_EQ(remote_join("a", "x"), "a/x");
    EXPECT_EQ(remote_join("", "x"), "/x");
    EXPECT_EQ(remote_join("/", "x"), "/x");
    // A plain name must be non-empty, must not be "." or "..", and must contain no '/' or NUL.
    // Backslashes, colons and leading dots are allowed.
    for (const char* bad : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(is_plain_remote_name(bad)) << bad;
    EXPECT_FALSE(is_plain_remote_name(std::string("a\0b", 3)));
    for (const char* good : {"...", ".x", "a b", "\xC3\x89", "a\\b", "c:d", "2024-01-01T12:00:00.log", "..\\x"})
        EXPECT_TRUE(is_plain_remote_name(good)) << good;
}
