#include "lib/dispatcher.hpp"
#include "testing/headless_host.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace ostrel;

namespace {

Json read_all(Call& c) {
    Json out = Json::object();
    out["id"] = c.args.text("id");
    out["port"] = c.args.u16("port");
    out["cols"] = c.args.u32("cols");
    out["isDir"] = c.args.yes_no("isDir");
    auto s = c.args.optional_text("secret");
    out["secret"] = s ? Json(*s) : Json(nullptr);
    return out;
}

Json fails(Call&) { throw CommandError{"body failed"}; }

asio::awaitable<Json> task_echo(Call& c) {
    std::string id = c.args.text("id");
    co_return Json(id + "!");
}

const CommandSpec kTable[] = {
    at_once("read_all", read_all),
    at_once("fails", fails),
    task("task_echo", task_echo),
};

struct Result {
    bool handled;
    bool ok;
    Json value;
};

Result invoke(App& app, const std::string& name, Json args) {
    std::promise<std::pair<bool, std::string>> p;
    auto f = p.get_future();
    Responder r([&p](bool ok, std::string json) { p.set_value({ok, json}); });
    bool handled = dispatch_command(Invoke{name, std::move(args), r, &app}, kTable);
    if (!handled) return {false, false, nullptr};
    auto [ok, json] = f.get();
    return {true, ok, Json::parse(json)};
}

}  // namespace

TEST(Dispatcher, ReadsArgumentsByRule) {
    test::HeadlessHost host;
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
        args["extra"] = "ignored";
        auto r = invoke(host.app(), "read_all", args);
        ASSERT_TRUE(r.handled) << c.what;
        EXPECT_EQ(r.ok, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(r.value, Json(c.error)) << c.what;
        }
    }
}

TEST(Dispatcher, OptionalTextIsAbsentWhenMissingNullOrArgsNotAnObject) {
    test::HeadlessHost host;
    auto ok = invoke(host.app(), "read_all", {{"id", "a"}, {"port", 1}, {"cols", 4294967295u}, {"isDir", false}, {"secret", nullptr}});
    ASSERT_TRUE(ok.ok);
    EXPECT_TRUE(ok.value["secret"].is_null());
    EXPECT_EQ(ok.value["cols"], 4294967295u);
    auto present = invoke(host.app(), "read_all", {{"id", "a"}, {"port", 1}, {"cols", 1}, {"isDir", false}, {"secret", "s"}});
    EXPECT_EQ(present.value["secret"], "s");
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndBodyFailuresAreAnswered) {
    test::HeadlessHost host;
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
    auto bad = invoke(host.app(), "task_echo", Json::array());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "invalid args `id` for command `task_echo`: command task_echo missing required key id");
}
