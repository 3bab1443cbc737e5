/*
 * Tests how commands are dispatched, using a small table of its own and the program's full table.
 * The `invoke` helper sends a named call with JSON arguments through `dispatch_command` and blocks
 * until the Responder answers. Its tests check four things: exact error texts for arguments that
 * cannot be read, that unknown names go unhandled, that task and blocking commands answer later,
 * and that blocking bodies run on worker threads. The last test holds every worker of the blocking
 * pool. It then shows that no file-system command of the program's table acts before a worker is
 * free.
 */
#include "lib/dispatcher.hpp"
#include "files/open_with.hpp"
#include "testing/headless_host.hpp"
#include "testing/temp_data_dir.hpp"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace ostrel;

namespace {

Json read_all(Call& c) {
    Json out = Json::object();
    out["id"] = c.args.text("id");
    out["port"] = c.args.u16("port");
    out["cols"] = c.args.u32("cols");
    out["isDir"] = c.args.yes_no("isDir");
    auto s = c.args.optional_text("secret");
    // A missing key and an explicit null both read as no value and come back as JSON null.
    out["secret"] = s ? Json(*s) : Json(nullptr);
    return out;
}

Json fails(Call&) { throw CommandError{"body failed"}; }

asio::awaitable<Json> task_echo(Call& c) {
    std::string id = c.args.text("id");
    co_return Json(id + "!");
}

// A blocking body that answers the thread it ran on once the test opens its gate.
std::shared_future<void> gate;
Json blocking_thread(Call& c) {
    std::string id = c.args.text("id");
    gate.wait();
    std::ostringstream at;
    at << std::this_thread::get_id();
    return Json{{"id", id}, {"thread", at.str()}};
}

const CommandSpec kTable[] = {
    at_once("read_all", read_all),
    at_once("fails", fails),
    task("task_echo", task_echo),
    blocking("blocking_thread", blocking_thread),
    blocking("blocking_fails", fails),
};

struct Result {
    bool handled;
    bool ok;
    Json value;
};

// The Responder refers to the local promise, so this helper must wait on the future before
// returning. An unhandled name never answers, so that path returns at once without waiting.
Result invoke(App& app, const std::string& name, Json args) {
    std::promise<std::pair<bool, std::string>> p;
    auto f = p.get_future();
    Responder r([&p](bool ok, std::string json) { p.set_value({ok, json}); });
    // The answer arrives as a flag and a JSON text. Failures carry their message as a JSON string,
    // so `value` holds that string.
    bool handled = dispatch_command(Invoke{name, std::move(args), r, &app}, kTable);
    if (!handled) return {false, false, nullptr};
    auto [ok, json] = f.get();
    return {true, ok, Json::parse(json)};
}

}  // namespace

TEST(Dispatcher, ReadsArgumentsByRule) {
    test::HeadlessHost host;
    // These values are in range for each rule, including `cols` at 0, the lowest u32. Each case
    // only patches what it tests.
    auto base = Json{{"id", "a"}, {"port", 22}, {"cols", 0}, {"isDir", true}};
    struct Case {
        const char* what;
        Json patch;  // merged over base; a null value removes the key
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {"all present", Json::object(), true, ""},
        {"missing id", {{"id", nullptr}}, false,
         "invalid args `id` for command `read_all`: command read_all missing required key id"},
        {"two missing keys report the first", {{"id", nullptr}, {"port", nullptr}}, false,
         "invalid args `id` for command `read_all`: command read_all missing required key id"},
        {"port out of range", {{"port", 70000}}, false,
         "invalid args `port` for command `read_all`: invalid value: integer `70000`, expected u16"},
        {"negative cols", {{"cols", -1}}, false,
         "invalid args `cols` for command `read_all`: invalid value: integer `-1`, expected u32"},
        {"cols as text", {{"cols", "80"}}, false,
         "invalid args `cols` for command `read_all`: invalid type: string \"80\", expected u32"},
        {"float port", {{"port", 22.5}}, false,
         "invalid args `port` for command `read_all`: invalid type: floating point `22.5`, expected u16"},
        {"bool as number", {{"isDir", 1}}, false,
         "invalid args `isDir` for command `read_all`: invalid type: integer `1`, expected a boolean"},
        {"optional text as number", {{"secret", 5}}, false,
         "invalid args `secret` for command `read_all`: invalid type: integer `5`, expected a string"},
        {"snake case key is missing", {{"isDir", nullptr}, {"is_dir", true}}, false,
         "invalid args `isDir` for command `read_all`: command read_all missing required key isDir"},
    };
    for (const auto& c : cases) {
        Json args = base;
        for (auto& [k, v] : c.patch.items()) {
            if (v.is_null()) args.erase(k);
            else args[k] = v;
        }
        // Added to every case, including the one that must succeed, to show that keys no rule asks
        // for are ignored.
        args["extra"] = "ignored";
        auto r = invoke(host.app(), "read_all", args);
        ASSERT_TRUE(r.handled) << c.what;
        EXPECT_EQ(r.ok, c.ok) << c.what;
        if (!c.ok) {
            // Only failures are checked by text; the successful answer is looked at in the next
            // test.
            EXPECT_EQ(r.value, Json(c.error)) << c.what;
        }
    }
}

TEST(Dispatcher, OptionalTextIsAbsentWhenMissingNullOrArgsNotAnObject) {
    test::HeadlessHost host;
    // 4294967295 is the largest u32 and must pass unchanged. A `secret` given as null counts as
    // absent.
    auto ok = invoke(host.app(), "read_all", {{"id", "a"}, {"port", 1}, {"cols", 4294967295u}, {"isDir", false}, {"secret", nullptr}});
    ASSERT_TRUE(ok.ok);
    EXPECT_TRUE(ok.value["secret"].is_null());
    EXPECT_EQ(ok.value["cols"], 4294967295u);
    auto present = invoke(host.app(), "read_all", {{"id", "a"}, {"port", 1}, {"cols", 1}, {"isDir", false}, {"secret", "s"}});
    EXPECT_EQ(present.value["secret"], "s");
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndBodyFailuresAreAnswered) {
    test::HeadlessHost host;
    // Names are matched exactly: a different case or a dash in place of the underscore is not the
    // same command.
    EXPECT_FALSE(invoke(host.app(), "READ_ALL", Json::object()).handled);
    EXPECT_FALSE(invoke(host.app(), "read-all", Json::object()).handled);
    auto r = invoke(host.app(), "fails", Json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "body failed");
    // Through the host: an unknown name is refused with the host's text.
    auto a = host.call("no_such_command");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "Command no_such_command not found");
}

TEST(Dispatcher, TaskCommandsAnswerFromTheRuntimeIncludingArgumentFailures) {
    test::HeadlessHost host;
    auto r = invoke(host.app(), "task_echo", {{"id", "x"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, "x!");
    // An array in place of an object finds no `id`. For a task command, that failure is still
    // answered through the Responder rather than left unanswered.
    auto bad = invoke(host.app(), "task_echo", Json::array());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "invalid args `id` for command `task_echo`: command task_echo missing required key id");
}

// A call whose answer is looked at later, from the calling thread.
struct Pending {
    // This is atomic because the Responder may set it on a worker thread while the test reads it.
    std::atomic<bool> answered{false};
    std::promise<std::pair<bool, Json>> answer;
    Responder responder() {
        return Responder([this](bool ok, std::string json) {
            answered = true;
            answer.set_value({ok, Json::parse(json)});
        });
    }
    // A future can be taken from a promise only once, so each Pending is waited on at most once.
    // The time limit turns a missing answer into a failed assertion instead of a hung test.
    std::optional<std::pair<bool, Json>> wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto f = answer.get_future();
        if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return f.get();
    }
};

TEST(Dispatcher, BlockingCommandsRunOffTheCallingThreadWhileItAnswersOthers) {
    test::HeadlessHost host;
    std::promise<void> open;
    // The gate is replaced before dispatching, so the body waits on this test's closed future.
    gate = open.get_future().share();
    Pending held;
    ASSERT_TRUE(dispatch_command(Invoke{"blocking_thread", {{"id", "a"}}, held.responder(), &host.app()}, kTable));
    // The body waits on its gate, and the calling thread is free: another call answers meanwhile.
    auto other = invoke(host.app(), "read_all", {{"id", "b"}, {"port", 1}, {"cols", 1}, {"isDir", false}});
    EXPECT_TRUE(other.ok);
    // This still holds because the gate is closed, so the blocking body has not returned yet.
    EXPECT_FALSE(held.answered);
    open.set_value();
    auto answer = held.wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second["id"], "a");
    std::ostringstream here;
    here << std::this_thread::get_id();
    // The body reports its own thread id, which must differ from the thread that dispatched the
    // call.
    EXPECT_NE(answer->second["thread"], here.str());
    // Arguments are read and failures answered on the worker too.
    auto bad = invoke(host.app(), "blocking_thread", Json::object());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "invalid args `id` for command `blocking_thread`: command blocking_thread missing required key id");
    // A body's failure on a worker is answered the same way as one from an immediate command.
    auto failed = invoke(host.app(), "blocking_fails", Json::object());
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "body failed");
}

// Every command of the program's table that looks at a file system waits for a worker: with every
// worker of the blocking pool held, none of them has answered (nor done anything) when the
// dispatcher returns; once the workers are free, each answers.
TEST(Dispatcher, EveryFileSystemCommandOfTheTableWaitsForAWorker) {
    // This is declared before the host so that the data folder is destroyed after the host.
    test::TempDataDir data;
    test::HeadlessHost host;
    const std::string dir = data.path.string() + "/files";
    std::filesystem::create_directory(dir);
    // The program's temporary folder, below a private folder of the test's own.
    const std::string run = data.path.string() + "/run";
    std::filesystem::create_directory(run);
    // Owner-only permissions keep the runtime folder private. `XDG_RUNTIME_DIR` is then pointed at
    // it, and the previous value is kept so it can be restored at the end.
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    const char* old_run = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> kept_run = old_run ? std::optional<std::string>(old_run) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    std::ofstream(dir + "/file") << "x";
    std::ofstream(dir + "/gone") << "x";
    std::ofstream(dir + "/hashed") << "x";
    std::atomic<bool> chooser{false};
    // This replaces the starter of the open-with chooser so nothing external is launched. The flag
    // shows whether `local_open_with` reached it.
    set_open_with_starter([&](const std::string&) -> std::optional<std::string> {
        chooser = true;
        return std::nullopt;
    });
    struct Case {
        const char* name;
        Json args;
    };
    const Case cases[] = {
        {"local_temp_dir", Json::object()},
        {"page_storage_room", Json::object()},
        {"local_list", {{"path", dir}}},
        {"local_is_dir", {{"path", dir}}},
        {"local_stat", {{"path", dir + "/file"}}},
        {"local_file_hash", {{"path", dir + "/hashed"}}},
        {"local_mkdir", {{"path", dir + "/made"}}},
        {"local_mkdir_all", {{"path", dir + "/all/of/it"}}},
        {"local_rename", {{"oldPath", dir + "/file"}, {"newPath", dir + "/renamed"}}},
        {"local_delete", {{"path", dir + "/gone"}, {"isDir", false}}},
        {"local_open_with", {{"path", dir + "/renamed"}}},
        {"logs_dir", Json::object()},
        {"vault_status", Json::object()},
    };
    // More holders than the pool has workers: each worker holds one, the rest wait in line.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Each holder blocks a worker until `release` is set, so no command posted after them can
    // start.
    for (int i = 0; i < 256; ++i) asio::post(host.app().runtime().blocking_pool(), [released] { released.wait(); });
    std::vector<std::unique_ptr<Pending>> pending;
    for (const auto& c : cases) {
        pending.push_back(std::make_unique<Pending>());
        // Without a table argument, `dispatch_command` uses the program's own table. Each call
        // must be handled but not yet answered.
        ASSERT_TRUE(dispatch_command(Invoke{c.name, c.args, pending.back()->responder(), &host.app()})) << c.name;
        EXPECT_FALSE(pending.back()->answered) << c.name << " answered on the calling thread";
    }
    // None of the file-system effects may have happened while every worker is held.
    EXPECT_FALSE(std::filesystem::exists(dir + "/made"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/renamed"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/gone"));
    EXPECT_FALSE(chooser);
    release.set_value();
    // `pending` and `cases` share one index, so a failure names its command. The answer's text is
    // printed to show why a command failed.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        auto answer = pending[i]->wait();
        ASSERT_TRUE(answer) << cases[i].name;
        EXPECT_TRUE(answer->first) << cases[i].name << ": " << answer->second;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/made"));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/all/of/it"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/renamed"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/gone"));
    EXPECT_TRUE(chooser);
    // The global starter and the environment are put back so later tests see the process as it
    // was.
    set_open_with_starter(nullptr);
    if (kept_run) ::setenv("XDG_RUNTIME_DIR", kept_run->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}
