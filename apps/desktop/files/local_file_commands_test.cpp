/*
 * Tests the local file commands by calling them by name through a headless host, and tests
 * local_file_name, local_join and remove_folder_tree directly. Each LocalCommands test gets a
 * fresh host and its own temporary folder. Several tests change process-wide state (HOME,
 * USERPROFILE, TMPDIR, XDG_RUNTIME_DIR, XDG_DATA_HOME, the umask) and unset or restore it before
 * they end. Errors are compared as whole texts, in the "text (os error N)" form the commands
 * produce.
 */
#include "files/folder_removal.hpp"
#include "files/local_file_name.hpp"
#include "files/open_with.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "testing/headless_host.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

using test::TempDir;

// The stream is a temporary, so the data is written and the file closed before touch returns; an
// existing file is truncated.
void touch(const std::string& p, const std::string& data = "") { std::ofstream(p) << data; }

// Keeps the permission bits with the setuid, setgid and sticky bits, so 01777 and 0777 read
// differently.
mode_t mode_of(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// utimes sets access and modification time alike, in seconds and microseconds; an ASSERT in a void
// helper ends only this helper, not the test.
void set_mtime(const std::string& p, time_t sec, long usec) {
    timeval tv[2] = {{sec, usec}, {sec, usec}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

class LocalCommands : public ::testing::Test {
protected:
    test::HeadlessHost host;
    TempDir dir;
};

}  // namespace

// Covers trailing slashes, a trailing ".", a drive-style prefix, paths with no last name (empty,
// ".", "/", "a/..", "//") and a last name that is not valid UTF-8, which comes back converted.
TEST(LocalFileName, Table) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"/a/b/", "b"}, {"a/b", "b"}, {"b", "b"}, {"a/b/.", "b"}, {"C:/a/b/", "b"},
        {"", std::nullopt}, {".", std::nullopt}, {"/", std::nullopt}, {"a/..", std::nullopt}, {"//", std::nullopt},
        {"x/\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(local_file_name(c.path), c.name) << c.path;
    // A slash is added only when the folder lacks one, and an empty folder gives the name alone.
    EXPECT_EQ(local_join("/a", "b"), "/a/b");
    EXPECT_EQ(local_join("/a/", "b"), "/a/b");
    EXPECT_EQ(local_join("", "b"), "b");
}

TEST_F(LocalCommands, ListsInListingOrder) {
    fs::create_directory(dir / "b");
    fs::create_directory(dir / "A");
    touch(dir / "a", "12345");
    touch(dir / std::string("bad\xFFname"));
    touch(dir / std::string("bad\xEF\xBF\xBDname"), "twin");
    // The listing stats the link itself, so this link to a folder is listed as not a folder, with
    // the length of its target as its size.
    fs::create_directory_symlink(dir / "b", dir / "link");
    auto a = host.call("local_list", {{"path", dir.path.string()}});
    ASSERT_TRUE(a.ok) << a.value;
    // The name that is not UTF-8 is shown converted and marked; its valid twin sorts equal, so the
    // two keep the order the folder gave them.
    const std::string bad = R"({"name":"bad)" "\xEF\xBF\xBD" R"(name","isDir":false,"size":0,"invalidUtf8":true},)";
    const std::string twin = R"({"name":"bad)" "\xEF\xBF\xBD" R"(name","isDir":false,"size":4},)";
    // The expected listing puts both folders before every file.
    const std::string head = R"([{"name":"A","isDir":true,"size":0},{"name":"b","isDir":true,"size":0},)"
                             R"({"name":"a","isDir":false,"size":5},)";
    const std::string tail = R"({"name":"link","isDir":false,"size":)" +
                             std::to_string(fs::read_symlink(dir / "link").string().size()) + "}]";
    const std::string got = to_compact(a.value);
    EXPECT_TRUE(got == head + bad + twin + tail || got == head + twin + bad + tail) << got;
    EXPECT_EQ(to_compact(host.call("local_list", {{"path", dir / "A"}}).value), "[]");
    // A file given as a folder fails as opendir fails, with its error text unchanged.
    EXPECT_EQ(host.call("local_list", {{"path", dir / "a"}}).error(), "Not a directory (os error 20)");
    EXPECT_EQ(host.call("local_list", {{"path", dir / "none"}}).error(), "No such file or directory (os error 2)");
    // A missing argument fails while the arguments are read, before any file is touched.
    EXPECT_NE(host.call("local_list", {}).error().find("invalid args `path`"), std::string::npos);
}

// local_is_dir uses stat, so a link to a folder counts; a dangling link or a missing path gives
// false, never an error.
TEST_F(LocalCommands, IsDirFollowsLinksAndNeverFails) {
    fs::create_directory(dir / "d");
    touch(dir / "f");
    fs::create_directory_symlink(dir / "d", dir / "to-d");
    fs::create_symlink(dir / "gone", dir / "dangling");
    const std::pair<std::string, bool> cases[] = {
        {"d", true}, {"to-d", true}, {"f", false}, {"missing", false}, {"dangling", false}};
    for (auto& [name, want] : cases) {
        auto a = host.call("local_is_dir", {{"path", dir / name}});
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.value, want) << name;
    }
}

TEST_F(LocalCommands, StatTimesAroundTheEpoch) {
    touch(dir / "f", "abc");
    struct Case {
        time_t sec;
        long usec;
        std::string want;
    };
    // Milliseconds are seconds × 1000 plus nanoseconds / 1000000: 1700000000 s and 123456 µs give
    // 1700000000000 + 123 = 1700000000123; 999 µs rounds down to 0 and 1000 µs gives 1; any
    // negative second count is refused.
    const Case cases[] = {
        {0, 0, R"({"mtimeMs":0,"size":3})"},
        {0, 999, R"({"mtimeMs":0,"size":3})"},
        {0, 1000, R"({"mtimeMs":1,"size":3})"},
        {1700000000, 123456, R"({"mtimeMs":1700000000123,"size":3})"},
        {-1, 0, "second time provided was later than self"},
        {-11644473600, 0, "second time provided was later than self"},
    };
    for (const auto& c : cases) {
        set_mtime(dir / "f", c.sec, c.usec);
        auto a = host.call("local_stat", {{"path", dir / "f"}});
        EXPECT_EQ(a.ok ? to_compact(a.value) : a.error(), c.want) << c.sec;
    }
    EXPECT_EQ(host.call("local_stat", {{"path", dir / "none"}}).error(), "No such file or directory (os error 2)");
}

TEST_F(LocalCommands, MakeRenameDelete) {
    EXPECT_TRUE(host.call("local_mkdir", {{"path", dir / "m"}}).ok);
    // local_mkdir makes one level only: an existing folder or a missing parent is an error.
    EXPECT_EQ(host.call("local_mkdir", {{"path", dir / "m"}}).error(), "File exists (os error 17)");
    EXPECT_EQ(host.call("local_mkdir", {{"path", dir / "x/y"}}).error(), "No such file or directory (os error 2)");
    // local_mkdir_all accepts a folder that exists and makes every missing level.
    EXPECT_TRUE(host.call("local_mkdir_all", {{"path", dir / "m"}}).ok);
    EXPECT_TRUE(host.call("local_mkdir_all", {{"path", dir / "p/q/r"}}).ok);
    EXPECT_TRUE(fs::is_directory(dir / "p/q/r"));
    touch(dir / "file");
    // A file standing in the path fails with the system's "Not a directory".
    EXPECT_EQ(host.call("local_mkdir_all", {{"path", dir / "file/sub"}}).error(), "Not a directory (os error 20)");

    touch(dir / "old", "new contents");
    touch(dir / "target", "old contents");
    auto contents = [&](const std::string& name) {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A rename never replaces silently: file onto file, folder onto folder, file onto folder.
    fs::create_directories(dir / "d1/x");
    fs::create_directory(dir / "d2");
    // Each target exists (d1 is not empty, holding x), so the no-replace rename fails with EEXIST
    // and the command's own text; the source stays in place.
    const std::pair<std::string, std::string> refused[] = {{"old", "target"}, {"d2", "d1"}, {"old", "d1"}};
    for (const auto& [from, to] : refused) {
        EXPECT_EQ(host.call("local_rename", {{"oldPath", dir / from}, {"newPath", dir / to}}).error(),
                  "cannot rename: " + (dir / to).string() + " already exists")
            << from;
        EXPECT_TRUE(fs::exists(dir / from)) << from;
    }
    EXPECT_EQ(contents("target"), "old contents");
    EXPECT_TRUE(fs::exists(dir / "d1/x"));
    // The user agreed: the file is replaced.
    EXPECT_TRUE(host.call("local_rename", {{"oldPath", dir / "old"}, {"newPath", dir / "target"}, {"replace", true}}).ok);
    EXPECT_FALSE(fs::exists(dir / "old"));
    EXPECT_EQ(contents("target"), "new contents");
    // A rename to a free name needs no replace.
    EXPECT_TRUE(host.call("local_rename", {{"oldPath", dir / "d2"}, {"newPath", dir / "d3"}}).ok);
    EXPECT_TRUE(fs::is_directory(dir / "d3"));

    // Deleting checks the caller's statement of the kind.
    fs::create_directories(dir / "tree/sub");
    touch(dir / "tree/sub/f");
    fs::create_directory(dir / "outside");
    touch(dir / "outside/keep");
    // A link inside the tree to a folder outside it: removing the tree must remove the link, not
    // what it points to.
    fs::create_directory_symlink(dir / "outside", dir / "tree/link");
    // isDir false on a folder: unlink refuses with EISDIR and nothing is removed.
    EXPECT_EQ(host.call("local_delete", {{"path", dir / "tree"}, {"isDir", false}}).error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(dir / "tree/sub/f"));
    // isDir true on a file: lstat finds no folder, so the command fails with ENOTDIR before
    // removing anything.
    EXPECT_EQ(host.call("local_delete", {{"path", dir / "target"}, {"isDir", true}}).error(), "Not a directory (os error 20)");
    EXPECT_TRUE(fs::exists(dir / "target"));
    // lstat sees the link, not its folder, so a link to a folder is refused as not a folder.
    EXPECT_EQ(host.call("local_delete", {{"path", dir / "tree/link"}, {"isDir", true}}).error(),
              "Not a directory (os error 20)");
    EXPECT_TRUE(host.call("local_delete", {{"path", dir / "tree"}, {"isDir", true}}).ok);
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_TRUE(fs::exists(dir / "outside/keep")) << "links inside the tree are not followed";
    EXPECT_TRUE(host.call("local_delete", {{"path", dir / "target"}, {"isDir", false}}).ok);
    // A second delete of the same file fails with unlink's own error.
    EXPECT_EQ(host.call("local_delete", {{"path", dir / "target"}, {"isDir", false}}).error(),
              "No such file or directory (os error 2)");
    // isDir has no default: leaving it out is an argument error.
    EXPECT_NE(host.call("local_delete", {{"path", dir / "x"}}).error().find("invalid args `isDir`"), std::string::npos);
}

// A folder removal the system refuses part-way (an entry in a folder the user cannot change)
// names that entry and says how much of the tree went. Run as root, the removal runs in a child
// process as nobody, so the refusal is the kernel's own.
TEST(FolderRemoval, StoppedPartWayNamesTheEntryAndTheDeletedPart) {
    TempDir dir;
    // As root the permission checks would not stop the removal, so it runs in a child process that
    // becomes nobody.
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    // The child, as nobody, reaches part through this folder, so others must be able to search it.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    fs::create_directories(dir / "part/locked");
    for (const char* name : {"part/a", "part/b", "part/c", "part/locked/inside"}) touch(dir / name, "x");
    if (root) {
        // nobody owns part and may delete its files; it owns locked too, but locked loses its
        // write bit below.
        for (const char* name : {"part", "part/a", "part/b", "part/c", "part/locked", "part/locked/inside"})
            ASSERT_EQ(::chown((dir / name).c_str(), nobody, nobody), 0);
    }
    // With no write bit on locked, no one but root can unlink inside, its owner included.
    ASSERT_EQ(::chmod((dir / "part/locked").c_str(), 0555), 0);

    std::string said;
    if (!root) {
        said = remove_folder_tree(dir / "part").value_or("");
    } else {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(out[0]);
            // Groups go first, then the group id, then the user id: once the user id is no longer
            // root the process can no longer change its groups; exit code 2 marks a failed change.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(2);
            // The child writes the result to the pipe and leaves with _exit, so the test
            // framework's exit handling copied from the parent does not run in it.
            const std::string text = remove_folder_tree(dir / "part").value_or("");
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(out[1]);
        // The parent closed its write end above, so read returns 0 once the child has exited and
        // its end is closed.
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
    }
    // The folder's files go in the order the folder lists them; the count does not depend on it.
    EXPECT_EQ(said, "could not delete part/locked/inside: Permission denied (os error 13) — 3 of 6 entries were deleted");
    // Total 6 is part plus a, b, c, locked and locked/inside; a, b and c go as files of part (3
    // deleted), then the recursion into locked fails on inside, so inside, locked and part remain.
    EXPECT_FALSE(fs::exists(dir / "part/a"));
    EXPECT_TRUE(fs::exists(dir / "part/locked/inside"));
    ::chmod((dir / "part/locked").c_str(), 0755);
}

// The page asks after each write of its storage how much room the disk that holds it has left:
// the user's data folder, or the nearest folder above it that exists.
TEST_F(LocalCommands, PageStorageRoomIsTheRoomOfTheDataFoldersDisk) {
    ::setenv("XDG_DATA_HOME", (dir / "not-yet" / "share").c_str(), 1);
    // The data folder does not exist yet, so the command walks up to the nearest folder that does,
    // here the test's own.
    auto a = host.call("page_storage_room");
    ASSERT_TRUE(a.ok) << a.error();
    // The path reported is the data folder asked for, not the folder whose disk was measured.
    EXPECT_EQ(a.value["path"], (dir / "not-yet" / "share").string());
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir.path.c_str(), &vfs), 0);
    EXPECT_GT(a.value["freeBytes"].get<std::uint64_t>(), 0u);
    // The free room can never exceed the size of the whole file system.
    EXPECT_LE(a.value["freeBytes"].get<std::uint64_t>(), static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize);
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(LocalCommands, Home) {
    ::setenv("USERPROFILE", "/profile", 1);
    ::setenv("HOME", "/home/me", 1);
    // USERPROFILE is tried before HOME.
    EXPECT_EQ(host.call("local_home").value, "/profile");
    ::setenv("USERPROFILE", "bad\xFF", 1);
    // A value that is not valid UTF-8 counts as unset, so HOME is used.
    EXPECT_EQ(host.call("local_home").value, "/home/me");
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOME");
    // With neither set the home is ".".
    EXPECT_EQ(host.call("local_home").value, ".");
}

// Remote-edit copies live below this folder: the program's own, created closed to others; the
// folders above it and one the program did not create keep their modes.
TEST_F(LocalCommands, TempIsAPrivateFolderOfTheProgramsOwn) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    // With XDG_RUNTIME_DIR unset the folder sits under TMPDIR, named with the effective user id.
    const std::string own = dir / ("ostrel-" + std::to_string(::geteuid()));
    EXPECT_EQ(host.call("local_temp_dir").value, own);
    EXPECT_EQ(mode_of(own), 0700u);
    ASSERT_EQ(::chmod(own.c_str(), 0750), 0);
    EXPECT_EQ(host.call("local_temp_dir").value, own);
    // 0750 lets no one else write, so the folder is accepted and its mode kept as it is.
    EXPECT_EQ(mode_of(own), 0750u) << "a mode the user chose is the user's";

    const std::string runtime = dir / "run-user";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
    // mkdir's mode passes through the umask, so chmod sets 0755 exactly.
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // In the runtime folder the program's folder is plain "ostrel", with no user id.
    EXPECT_EQ(host.call("local_temp_dir").value, runtime + "/ostrel");
    EXPECT_EQ(mode_of(runtime + "/ostrel"), 0700u);
    EXPECT_EQ(mode_of(runtime), 0755u) << "the runtime folder is not the program's";
    // A relative value is ignored.
    ::setenv("XDG_RUNTIME_DIR", "run", 1);
    // A relative XDG_RUNTIME_DIR falls back to the TMPDIR folder.
    EXPECT_EQ(host.call("local_temp_dir").value, own);
    ::unsetenv("XDG_RUNTIME_DIR");

    // What stands at the place is refused, never used: a link (even to a private folder of the
    // user's own), a file, another user's folder (only root can plant that here), the user's own
    // folder that the group or everyone can write (others could put their files and sockets in it).
    const std::string link_text = "the temporary folder " + own + " is a link or not a folder; it is not used";
    const std::string other_text = "the temporary folder " + own + " belongs to another user; it is not used";
    const std::string open_text = "the temporary folder " + own + " can be written by other users; it is not used";
    const auto own_folder = [&](mode_t mode) {
        ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
        // chmod after mkdir because the umask would clear the group and other bits the mode asks
        // for.
        ASSERT_EQ(::chmod(own.c_str(), mode), 0);
    };
    // The chown to nobody needs root, so without root its expected text is empty and the loop
    // skips it.
    const std::pair<std::function<void()>, std::string> planted[] = {
        {[&] { fs::create_symlink(runtime, own); }, link_text},
        {[&] { touch(own, "x"); }, link_text},
        {[&] { ASSERT_EQ(::mkdir(own.c_str(), 0700), 0); ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0); },
         ::geteuid() == 0 ? other_text : ""},
        {[&] { own_folder(0777); }, open_text},
        {[&] { own_folder(01777); }, open_text},
        {[&] { own_folder(0770); }, open_text},
        {[&] { own_folder(0702); }, open_text},
    };
    for (const auto& [plant, refusal] : planted) {
        if (refusal.empty()) continue;
        // The place is cleared before each planting, so each case starts from nothing there.
        fs::remove_all(own);
        plant();
        EXPECT_EQ(host.call("local_temp_dir").error(), refusal);
    }
    // The folder in the runtime folder is checked alike.
    fs::remove_all(runtime + "/ostrel");
    // A link planted in the runtime folder is refused like one under TMPDIR.
    fs::create_symlink(dir.path, runtime + "/ostrel");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(host.call("local_temp_dir").error(),
              "the temporary folder " + runtime + "/ostrel is a link or not a folder; it is not used");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
}

// Under the user's mask: a folder the user makes is the mask's; folders made for remote-edit
// copies inside the program's temporary folder are private.
TEST_F(LocalCommands, FoldersTakeTheUsersMaskOutsideTheProgramsOwn) {
    // Under umask 022 a request for 0777 gives 0755.
    const mode_t old = ::umask(022);
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string temp = host.call("local_temp_dir").value.get<std::string>();
    EXPECT_TRUE(host.call("local_mkdir", {{"path", dir / "made"}}).ok);
    EXPECT_TRUE(host.call("local_mkdir_all", {{"path", dir / "all/the/way"}}).ok);
    // This path is under the program's temporary folder, so every level made for it is made 0700.
    EXPECT_TRUE(host.call("local_mkdir_all", {{"path", temp + "/ostrel-edit/s1/home/me"}}).ok);
    ::umask(old);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(mode_of(dir / "made"), 0755u);
    EXPECT_EQ(mode_of(dir / "all"), 0755u);
    EXPECT_EQ(mode_of(dir / "all/the/way"), 0755u);
    for (const char* sub : {"/ostrel-edit", "/ostrel-edit/s1", "/ostrel-edit/s1/home/me"})
        EXPECT_EQ(mode_of(temp + sub), 0700u) << sub;
}

TEST_F(LocalCommands, OpenWithHandsThePathToTheChooser) {
    std::string seen;
    // The starter replaces the real chooser: it records the path it gets and reports success.
    set_open_with_starter([&](const std::string& p) -> std::optional<std::string> {
        seen = p;
        return std::nullopt;
    });
    EXPECT_TRUE(host.call("local_open_with", {{"path", "/some/file.txt"}}).ok);
    EXPECT_EQ(seen, "/some/file.txt");
    set_open_with_starter([](const std::string&) -> std::optional<std::string> { return "cannot start"; });
    // The starter's error text becomes the command's error unchanged.
    EXPECT_EQ(host.call("local_open_with", {{"path", "/x"}}).error(), "cannot start");

    // No whole file path: an error, and no chooser.
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {
        {"", "no file to open: the path is empty"},
        {"file.txt", "no file to open: file.txt is not an absolute path"},
        {"./dir/file.txt", "no file to open: ./dir/file.txt is not an absolute path"},
    };
    seen.clear();
    set_open_with_starter([&](const std::string& p) -> std::optional<std::string> {
        seen = p;
        return std::nullopt;
    });
    for (const auto& c : cases) EXPECT_EQ(host.call("local_open_with", {{"path", c.path}}).error(), c.error) << c.path;
    // The path checks fail before the starter is called, so it saw none of these paths.
    EXPECT_EQ(seen, "");
}
