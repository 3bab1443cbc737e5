// Folder copies, both ways, over OpenSSH's real sftp-server, onto trees that hold what a copy must
// not write through or count wrong: a link standing for a folder, a folder that may be written but
// not listed, a file where the source has a folder and the reverse, source links to a folder and to
// nowhere, a remote path too long for the server, and files the user named as a copy names its
// own temporary and aside files. Each row is asked of the survey (what the
// question says), then copied with "skip", "overwrite" and no answer at all (the command's default).
#include "sftp/sftp_test_session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;

namespace {

void link(const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); }

// The folders a row makes 0333 (written and entered, never listed), opened again after the row.
struct Locked {
    std::vector<fs::path> folders;
    void lock(const fs::path& p) {
        fs::permissions(p, fs::perms(0333));
        folders.push_back(p);
    }
    ~Locked() {
        for (const auto& p : folders) fs::permissions(p, fs::perms(0755));
    }
};

struct Survey {
    std::uint64_t existing;
    std::vector<std::string> cannot_copy;  // each text's start
    std::vector<std::string> unlisted;
};

struct Outcome {
    std::uint64_t files;
    std::function<void(const fs::path& dir)> check;
};

struct Row {
    const char* name;
    // Makes src/tree (the source), dst (the receiving folder) and outside under `dir`.
    std::function<void(const fs::path& dir, Locked& locked)> make;
    Survey survey;
    Outcome skip;
    Outcome overwrite;
    // The skipped texts of a copy (each text's start); the same under either answer.
    std::vector<std::string> skipped;
    // The copy ends with an error that starts with this, naming the walked folder.
    const char* refused = nullptr;
};

void expect_starts(const Json& texts, const std::vector<std::string>& starts, const std::string& what) {
    ASSERT_TRUE(texts.is_array()) << what << ": " << texts;
    ASSERT_EQ(texts.size(), starts.size()) << what << ": " << texts;
    std::vector<std::string> got;
    for (const auto& t : texts) got.push_back(t.get<std::string>());
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = starts;
    std::sort(want.begin(), want.end());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(want[i])) << what << ": " << got[i];
}

const std::string kSecret = "secret";

// The folder outside the copy's target is exactly as it was: one file, unchanged.
void outside_untouched(const fs::path& dir) {
    EXPECT_EQ(read_file(dir / "outside/secret.txt"), kSecret);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
}

// The receiving folder of the look-alike row holds exactly these files and the user's own.
void holds_with_the_users_own(const fs::path& dir, std::map<std::string, std::string> copied) {
    copied.insert({{"a.txt.ostrel-old", "theirs a"},
                   {"b.txt.ostrel-old", "theirs b"},
                   {"b.txt.0123456789abcdef.ostrel-old", "theirs b2"},
                   {".c.txt.0123456789abcdef.part", "theirs c"}});
    std::map<std::string, std::string> there;
    for (const auto& e : fs::directory_iterator(dir / "dst/tree")) there[e.path().filename().string()] = read_file(e.path());
    EXPECT_EQ(there, copied);
}

const Row kRows[] = {
    {"a link standing for a folder at the target",
     [](const fs::path& dir, Locked&) {
         make_tree(dir, {{"src/tree/f1", "new1"}, {"src/tree/sub/secret.txt", "new secret"},
                         {"src/tree/sub/other.txt", "other"}, {"dst/tree/f1", "old1"}});
         link(dir / "outside", dir / "dst/tree/sub");
     },
     {1, {"tree/sub: a link to a folder is there, which is not followed"}, {}},
     {0, [](const fs::path& dir) {
          EXPECT_EQ(read_file(dir / "dst/tree/f1"), "old1");
          outside_untouched(dir);
      }},
     {1, [](const fs::path& dir) {
          EXPECT_EQ(read_file(dir / "dst/tree/f1"), "new1");
          outside_untouched(dir);
          EXPECT_TRUE(fs::is_symlink(dir / "dst/tree/sub"));
      }},
     {"tree/sub: a link to a folder is there"}},
    {"the walked folder's target is a link to a folder",
     [](const fs::path& dir, Locked&) {
         make_tree(dir, {{"src/tree/secret.txt", "new secret"}, {"dst/", ""}});
         link(dir / "outside", dir / "dst/tree");
     },
     {0, {}, {}},
     {0, outside_untouched},
     {0, outside_untouched},
     {},
     "tree: a link to a folder is there, which is not followed"},
    {"a folder that may be written but not listed",
     [](const fs::path& dir, Locked& locked) {
         make_tree(dir, {{"src/tree/drop/f1", "new1"}, {"src/tree/drop/f2", "new2"}, {"dst/tree/drop/f1", "old1"}});
         locked.lock(dir / "dst/tree/drop");
     },
     {1, {}, {"tree/drop"}},
     {1, [](const fs::path& dir) {
          EXPECT_EQ(read_file(dir / "dst/tree/drop/f1"), "old1");
          EXPECT_EQ(read_file(dir / "dst/tree/drop/f2"), "new2");
      }},
     {2, [](const fs::path& dir) {
          EXPECT_EQ(read_file(dir / "dst/tree/drop/f1"), "new1");
          EXPECT_EQ(read_file(dir / "dst/tree/drop/f2"), "new2");
      }},
     {}},
    {"a source folder that may not be read",
     [](const fs::path& dir, Locked& locked) {
         make_tree(dir, {{"src/tree/locked/f", "hidden"}, {"src/tree/ok.txt", "ok"}, {"dst/", ""}});
         locked.lock(dir / "src/tree/locked");
     },
     {0, {"tree/locked: cannot be read"}, {}},
     {1, [](const fs::path& dir) {
          EXPECT_EQ(read_file(dir / "dst/tree/ok.txt"), "ok");
          EXPECT_FALSE(fs::exists(dir / "dst/tree/locked/f"));
      }},
     {1, [](const fs::path& dir) { EXPECT_EQ(read_file(dir / "dst/tree/ok.txt"), "ok"); }},
     {"tree/locked: cannot be read"}},
    {"a file where the source has a folder, and the reverse",
     [](const fs::path& dir, Locked&) {
         make_tree(dir, {{"src/tree/a", "A"}, {"src/tree/b/x", "X"}, {"src/tree/c", "new c"}, {"src/tree/d/y", "Y"},
                         {"dst/tree/a/keep", "kept"}, {"dst/tree/b", "old b"}, {"dst/tree/c", "old c"}});
     },
     {1, {"tree/a: a folder is there, not a file", "tree/b: a file is there, not a folder"}, {}},
     {1, [](const fs::path& dir) {
          EXPECT_EQ(read_file(dir / "dst/tree/a/keep"), "kept");
          EXPECT_EQ(read_file(dir / "dst/tree/b"), "old b");
          EXPECT_EQ(read_file(dir / "dst/tree/c"), "old c");
          EXPECT_EQ(read_file(dir / "dst/tree/d/y"), "Y");
      }},
     {2, [](const fs::path& dir) {
          EXPECT_EQ(read_file(dir / "dst/tree/a/keep"), "kept");
          EXPECT_EQ(read_file(dir / "dst/tree/b"), "old b");
          EXPECT_EQ(read_file(dir / "dst/tree/c"), "new c");
          EXPECT_EQ(read_file(dir / "dst/tree/d/y"), "Y");
      }},
     {"tree/a: a folder is there", "tree/b: a file is there"}},
    {"source links to a folder and to nowhere",
     [](const fs::path& dir, Locked&) {
         make_tree(dir, {{"src/tree/f", "F"}, {"src/tree/z", "Z"}, {"dst/", ""}});
         link(dir / "outside", dir / "src/tree/folder-link");
         link(dir / "nowhere", dir / "src/tree/dangling");
         link(dir / "src/tree/f", dir / "src/tree/file-link");
     },
     {0, {"tree/folder-link: it is a link to a folder", "tree/dangling: it is a link that leads nowhere"}, {}},
     {3, [](const fs::path& dir) {
          EXPECT_EQ(read_file(dir / "dst/tree/z"), "Z");
          EXPECT_EQ(read_file(dir / "dst/tree/file-link"), "F");  // a link to a file copies the file
          EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dst/tree/folder-link")));
          EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dst/tree/dangling")));
      }},
     {3, [](const fs::path& dir) { EXPECT_EQ(read_file(dir / "dst/tree/z"), "Z"); }},
     {"tree/folder-link: it is a link to a folder", "tree/dangling: it is a link that leads nowhere"}},
    {"the user's files named like a copy's own",
     [](const fs::path& dir, Locked&) {
         make_tree(dir, {{"src/tree/a.txt", "new a"}, {"src/tree/b.txt", "new b"}, {"src/tree/c.txt", "new c"},
                         {"dst/tree/b.txt", "old b"}, {"dst/tree/c.txt", "old c"},
                         {"dst/tree/a.txt.ostrel-old", "theirs a"}, {"dst/tree/b.txt.ostrel-old", "theirs b"},
                         {"dst/tree/b.txt.0123456789abcdef.ostrel-old", "theirs b2"},
                         {"dst/tree/.c.txt.0123456789abcdef.part", "theirs c"}});
     },
     {2, {}, {}},
     {1, [](const fs::path& dir) {
          holds_with_the_users_own(dir, {{"a.txt", "new a"}, {"b.txt", "old b"}, {"c.txt", "old c"}});
      }},
     {3, [](const fs::path& dir) {
          holds_with_the_users_own(dir, {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}});
      }},
     {}},
};

struct Direction {
    const char* name;
    bool up;
};
const Direction kDirections[] = {{"upload", true}, {"download", false}};

Json copy_args(const SftpSession& s, bool up, const fs::path& dir) {
    if (up) return {{"id", s.id}, {"localPath", (dir / "src/tree").string()}, {"remoteDir", (dir / "dst").string()}};
    return {{"id", s.id}, {"remotePath", (dir / "src/tree").string()}, {"localDir", (dir / "dst").string()}};
}

}  // namespace

TEST(FolderCopyClashes, SurveyAndCopyBothWaysUnderEachAnswer) {
    for (const auto& row : kRows) {
        for (const auto& direction : kDirections) {
            for (const char* answer : {"skip", "overwrite", ""}) {
                SCOPED_TRACE(std::string(row.name) + ", " + direction.name + ", " + (*answer ? answer : "not asked"));
                TempDir dir;
                make_tree(dir.path, {{"outside/secret.txt", kSecret}});
                Locked locked;
                row.make(dir.path, locked);
                ModesBind bind;
                SftpSession s(bound_server());

                Json survey_args = copy_args(s, direction.up, dir.path);
                survey_args["direction"] = direction.name;
                auto survey = s.host.call("sftp_count_existing", survey_args);
                ASSERT_TRUE(survey.ok) << survey.value;
                EXPECT_EQ(survey.value["existing"], row.survey.existing) << survey.value;
                EXPECT_EQ(survey.value["cannotCopy"], row.survey.cannot_copy.size()) << survey.value;
                expect_starts(survey.value["cannotCopyTexts"], row.survey.cannot_copy, "the survey's entries not copied");
                expect_starts(survey.value["unlistedPaths"], row.survey.unlisted, "the survey's folders not listed");
                EXPECT_EQ(survey.value["refused"], row.refused ? Json(row.refused) : Json(nullptr));

                Json args = copy_args(s, direction.up, dir.path);
                if (*answer) args["existing"] = answer;
                auto copied = s.host.call(direction.up ? "sftp_upload_dir" : "sftp_download_dir", args);
                const Outcome& outcome = std::string_view(answer) == "overwrite" ? row.overwrite : row.skip;
                if (row.refused) {
                    EXPECT_EQ(copied.error(), row.refused) << copied.value;
                } else {
                    ASSERT_TRUE(copied.ok) << copied.value;
                    EXPECT_EQ(copied.value["files"], outcome.files) << copied.value;
                    expect_starts(copied.value["skipped"], row.skipped, "the copy's entries left out");
                }
                outcome.check(dir.path);
            }
        }
    }
}

// An upload whose remote paths would pass what the server can open is refused before anything is
// written, naming the path; so is a name longer than a server's names may be.
TEST(FolderCopyClashes, UploadPastTheServersPathBoundIsRefusedFirst) {
    SftpSession s;
    TempDir dir;
    // The receiving folder lies 3,900 bytes deep; the tree adds two levels of 100 bytes.
    fs::path deep = dir / "dst";
    while (deep.string().size() < 3900) deep /= std::string(std::min<std::size_t>(200, 3900 - deep.string().size()), 'd');
    fs::create_directories(deep);
    const std::string level(100, 'n');
    make_tree(dir.path, {{"src/tree/first", "1"}, {"src/tree/" + level + "/" + level + "/last", "2"}});
    const Json args = {{"id", s.id}, {"localPath", (dir / "src/tree").string()}, {"remoteDir", deep.string()}};
    Json survey_args = args;
    survey_args["direction"] = "upload";
    // The survey says so first, and the question is never asked.
    EXPECT_TRUE(s.host.call("sftp_count_existing", survey_args).value["refused"].get<std::string>().starts_with(
        "the remote path is longer than 4095 bytes: " + deep.string() + "/tree/"));
    auto up = s.host.call("sftp_upload_dir", args);
    EXPECT_TRUE(up.error().starts_with("the remote path is longer than 4095 bytes: " + deep.string() + "/tree/"))
        << up.value;
    EXPECT_FALSE(fs::exists(deep / "tree")) << "nothing was written";

    // The same through a short spelling of that folder (a link to it): the server's real path counts.
    fs::create_directory_symlink(deep, dir / "short");
    auto linked = s.host.call("sftp_upload_dir", {{"id", s.id}, {"localPath", (dir / "src/tree").string()}, {"remoteDir", (dir / "short").string()}});
    EXPECT_TRUE(linked.error().starts_with("the remote path is longer than 4095 bytes: " + (dir / "short/tree/").string()))
        << linked.value;
    EXPECT_FALSE(fs::exists(deep / "tree")) << "nothing was written";
}
