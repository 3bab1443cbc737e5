/*
 * Checks the typed JSON reader against a small Sample struct whose name is required and whose port
 * and tags may be absent or null. Text goes through read_json, and read_error turns the outcome
 * into the positioned message or "ok", so most checks compare a single string. The tests cover
 * decoded values, skipped unknown members, the exact message and position of each error, numbers
 * that are never converted, and the depth limit on both text and Json values. They also cover
 * reading command arguments with and without positions, and in place so that a secret is moved out
 * of its argument.
 */
#include "lib/json_reader.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::json_read;

namespace {

// {"name": text, "port": optional u16, "tags": [text...]} with skipped unknown members.
struct Sample {
    // Required: "{}" fails with "missing field `name`", reported at the closing brace.
    std::string name;
    // Null leaves it empty; 65536, -1, 22.5, "22" and true are each refused with their own message
    // in the case table.
    std::optional<std::uint16_t> port;
    // Optional; an object here is "invalid type: map, expected a sequence".
    std::vector<std::string> tags;
};

// The members are listed in this order, which is the order StructFrame checks for a missing
// required one. The name "Sample" shows up in messages as "struct Sample".
class SampleDecoder final : public StructDecoder {
public:
    explicit SampleDecoder(Sample& s)
        : StructDecoder("Sample", member("name", s.name), optional_member("port", s.port),
                        optional_member("tags", s.tags)) {}
};

// A fresh Sample and decoder on each call, so no value or seen flag carries over between cases.
std::string read_error(std::string_view text) {
    Sample s;
    SampleDecoder d(s);
    auto f = read_json(text, d);
    return f ? f->with_position() : "ok";
}

}  // namespace

// The text has whitespace before, inside (\r\n\t) and after the value, and members in an order
// other than the listed one. It also has an unknown member holding nested arrays, objects and
// null, all taken by SkipDecoder.
TEST(JsonReader, ReadsValuesSkipsUnknownMembersAndAcceptsNullForOptional) {
    Sample s;
    SampleDecoder d(s);
    auto f = read_json(" {\"x\": {\"deep\": [1, {\"a\": null}]}, \"tags\": [\"a\", \"\\u00e9\\n\"],\r\n\t"
                       "\"port\": 65535, \"name\": \"\"} \n",
                       d);
    // The streamed with_position runs only when the assertion fails, which is when f holds a
    // failure.
    ASSERT_FALSE(f) << f->with_position();
    // An empty string counts as present, so the required name is satisfied.
    EXPECT_EQ(s.name, "");
    // 65535 is the largest u16, so the top of the range is accepted.
    EXPECT_EQ(s.port, 65535);
    EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "\xc3\xa9\n"}));

    Sample n;
    SampleDecoder dn(n);
    // Null goes to OptionalDecoder::null, which resets the optional rather than reading through
    // the u16 decoder.
    ASSERT_FALSE(read_json(R"({"name": "x", "port": null})", dn));
    EXPECT_FALSE(n.port.has_value());
}

TEST(JsonReader, MessagesAndPositions) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xef\xbb\xbf{\"name\": \"x\"}", "expected value at line 1 column 1"},
        {"{\"name\": \"x\"} x", "trailing characters at line 1 column 15"},
        {"{\"name\": \"x\"}{}", "trailing characters at line 1 column 14"},
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\n  \"name\": \"a\",\n  \"name\": \"b\"\n}", "duplicate field `name` at line 3 column 8"},
        {"{\"name\": 5}", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"{\"name\": null}", "invalid type: null, expected a string at line 1 column 13"},
        {"{\"name\": \"x\", \"port\": 65536}", "invalid value: integer `65536`, expected u16 at line 1 column 27"},
        {"{\"name\": \"x\", \"port\": -1}", "invalid value: integer `-1`, expected u16 at line 1 column 24"},
        {"{\"name\": \"x\", \"port\": 22.5}", "invalid type: floating point `22.5`, expected u16 at line 1 column 26"},
        {"{\"name\": \"x\", \"port\": \"22\"}", "invalid type: string \"22\", expected u16 at line 1 column 26"},
        {"{\"name\": \"x\", \"port\": true}", "invalid type: boolean `true`, expected u16 at line 1 column 26"},
        {"{\"name\": \"x\", \"tags\": {}}", "invalid type: map, expected a sequence at line 1 column 23"},
        {"[]", "invalid type: sequence, expected struct Sample at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {"{\"name\": \"x\"", "EOF while parsing an object at line 1 column 12"},
        {"{\"name\": ", "EOF while parsing a value at line 1 column 9"},
        {"{\"name\": \"x", "EOF while parsing a string at line 1 column 11"},
        {"{\"name\" \"x\"}", "expected `:` at line 1 column 9"},
        {"{\"name\": \"x\" \"y\"}", "expected `,` or `}` at line 1 column 14"},
        {"{\"tags\": [\"a\" \"b\"]}", "expected `,` or `]` at line 1 column 15"},
        {"{name: 1}", "key must be a string at line 1 column 2"},
        {"{\"name\": \"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        {"{\"name\": \"\xff\"}", "invalid unicode code point at line 1 column 11"},
        {"{\"name\": \"x\", \"tags\": [\"a\",]}", "trailing comma at line 1 column 28"},
        {"{\"name\": \"x\",}", "trailing comma at line 1 column 14"},
        {"{\"name\": \"x\", \"tags\": [", "EOF while parsing a list at line 1 column 23"},
        {"{\"name\": \"x\", \"tags\": [\"a\",", "EOF while parsing a value at line 1 column 27"},
        {"{\"name\": \"x\", \"tags\": [\"a\"", "EOF while parsing a list at line 1 column 26"},
        {"{\"name\": tru}", "expected value at line 1 column 13"},
        {"{\"name\": \"x\", \"port\": 1e999}", "number out of range at line 1 column 23"},
        {"{\"name\": \"x\", \"port\": 0e400}", "invalid type: floating point `0.0`, expected u16 at line 1 column 27"},
        {"{\"name\": \"x\", \"port\": 1e4000000000}", "number out of range at line 1 column 23"},
        {"{\"name\": \"e1234567890\", \"port\": 1e4000000000}", "number out of range at line 1 column 33"},
        // Escapes are shown at their backslash; a surrogate without its partner at its own escape.
        {"{\"name\": \"\\ud800\"}", "lone leading surrogate in hex escape at line 1 column 11"},
        {"{\"name\": \"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 11"},
        {"{\"name\": \"\\ud800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 11"},
        {"{\"name\": \"\\ud800\\n\"}", "lone leading surrogate in hex escape at line 1 column 11"},
        {"{\"name\": \"ok\\u00e9\\udbff\\udfff\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 31"},
        {"{\"name\": \"\\u12\"}", "invalid escape at line 1 column 11"},
        {"{\"name\": \"\\ud800\\u12\"}", "invalid escape at line 1 column 11"},
        {"{\"name\": \"h\\u\"00\"}", "invalid escape at line 1 column 12"},
        {"{\"name\": \"\\u00\x01\"}", "invalid escape at line 1 column 11"},
        {"\"\\u12", "invalid escape at line 1 column 2"},
        {"\"a\\", "invalid escape at line 1 column 3"},
        // A missing ":" or "," reads as such whatever token follows the gap.
        {"{\"nodes\" 1}", "expected `:` at line 1 column 10"},
        {"{\"name\" -1}", "expected `:` at line 1 column 9"},
        {"{\"name\" true}", "expected `:` at line 1 column 9"},
        {"{\"name\" nul}", "expected `:` at line 1 column 9"},
        {"{\"name\": \"x\" null}", "expected `,` or `}` at line 1 column 14"},
        {"{\"name\": \"x\", \"port\": 1 -2}", "expected `,` or `}` at line 1 column 25"},
        {"{\"name\": \"x\", \"port\": 1 NaN}", "expected `,` or `}` at line 1 column 25"},
        {"{\"x\": [1 2]}", "expected `,` or `]` at line 1 column 10"},
        {"{\"x\": [true false]}", "expected `,` or `]` at line 1 column 13"},
        {"{\"x\": [{} 1.5]}", "expected `,` or `]` at line 1 column 11"},
        {"{\"tags\": [\"a\" 1e5]}", "expected `,` or `]` at line 1 column 15"},
        // Invalid literals are shown at their first byte that no value can hold.
        {"{\"name\": NaN}", "expected value at line 1 column 10"},
        {"{\"name\": \"x\", \"port\": +1}", "expected value at line 1 column 23"},
        {"{\"name\": trux}", "expected value at line 1 column 13"},
        {"{\"name\": -}", "expected value at line 1 column 11"},
        {"{\"name\": -Infinity}", "expected value at line 1 column 11"},
        {"{\"name\": .5}", "expected value at line 1 column 10"},
        {"{\n  \"name\":\n    nul}", "expected value at line 3 column 8"},
        {"{\"x\": [Infinity]}", "expected value at line 1 column 8"},
        {"{\"name\": \"x\", \"port\": 1.}", "invalid number at line 1 column 25"},
        {"{\"name\": \"x\", \"port\": -", "EOF while parsing a value at line 1 column 23"},
        {"{\"name\": \"\\q\"}", "invalid escape at line 1 column 11"},
    };
    // The `<< text` names the failing input in the test output.
    for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

// Numbers in the unknown members x and y reach SkipDecoder::number, which does nothing, so no
// conversion can fail or overflow. The same 0e400 given to port is converted and shown as 0.0 in
// the case table.
TEST(JsonReader, NumbersOfSkippedMembersAreNeverConverted) {
    // Valid numbers that no double holds, or that a converter gets wrong, in unknown members.
    const std::string numbers[] = {"0e400", "0E82", "1e999", "-1e-999", "1" + std::string(400, '0'), "-0.0e-0",
                                   "0e4000000000", "1.5E+99999999999999999999", "0.000001e-99999999999999999999"};
    for (const auto& n : numbers) {
        Sample s;
        SampleDecoder d(s);
        auto f = read_json("{\"x\": " + n + ", \"y\": [" + n + "], \"name\": \"n\", \"port\": 22}", d);
        EXPECT_FALSE(f) << n << ": " << f->with_position();
        // Port 22 after the skipped numbers shows that reading went on past them.
        EXPECT_EQ(s.port, 22) << n;
    }
}

// A skipped member is used because SkipDecoder accepts any depth, so only kMaxJsonDepth can stop
// it.
TEST(JsonReader, NestingDeeperThanTheLimitIsRefusedWithoutRecursion) {
    // Inside a skipped member, so only the limit can stop it.
    std::string ok = "{\"name\": \"x\", \"deep\": " + std::string(kMaxJsonDepth - 1, '[') +
                     std::string(kMaxJsonDepth - 1, ']') + "}";
    // With the outer object, kMaxJsonDepth - 1 brackets make exactly kMaxJsonDepth levels, which
    // is allowed.
    EXPECT_EQ(read_error(ok), "ok");
    std::string deep = "{\"name\": \"x\", \"deep\": " + std::string(kMaxJsonDepth, '[');
    // The prefix is 22 bytes, so with 128 brackets they fill columns 23 to 150. The error is at
    // column 150, the bracket that would open level 129.
    EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column " + std::to_string(22 + kMaxJsonDepth));
    std::string huge = "{\"deep\": " + std::string(1'000'000, '[');
    // A million brackets must end in the same message; only its presence is checked.
    EXPECT_NE(read_error(huge).find("recursion limit exceeded"), std::string::npos);
}

// read_json_value throws instead of returning a ReadFailure, and the message carries no line or
// column.
TEST(JsonReader, ArgumentValuesGetMessagesWithoutPosition) {
    Sample s;
    SampleDecoder d(s);
    try {
        // Port is listed before name and holds 70000, which is more than 65535.
        read_json_value(Json{{"port", 70000}, {"name", "x"}}, d);
        FAIL() << "accepted";
    } catch (const JsonReadError& e) {
        EXPECT_STREQ(e.what(), "invalid value: integer `70000`, expected u16");
    }
    Sample t;
    SampleDecoder dt(t);
    // The unknown x member holds a large double, a null and a boolean, all skipped; name is not
    // required to be valid UTF-8 to be read.
    read_json_value(Json{{"name", "n\xff"}, {"tags", {"a"}}, {"x", {{"y", 1e300}, {"z", {nullptr, true}}}}}, dt);
    EXPECT_EQ(t.name, "n\xef\xbf\xbd");  // as the writer would write it
    EXPECT_EQ(t.tags, std::vector<std::string>{"a"});
}

// Two paths for the same arguments: in place, a SecretDecoder takes the string out of the Json,
// while a plain read copies it.
TEST(JsonReader, ArgumentsReadInPlaceGiveUpTheirSecretsAndNothingElse) {
    struct Login {
        std::string user;
        std::optional<SecretBuffer> password;
    };
    auto read = [](Json& args, bool in_place) {
        Login l;
        StructDecoder d("Login", member("user", l.user), optional_member("password", l.password));
        if (in_place) read_json_value_in_place(args, d);
        else read_json_value(args, d);
        return l;
    };
    Json args = {{"user", "u\xff"}, {"password", "pw"}};
    Login moved = read(args, true);
    // SecretDecoder::string_in_place moved the text in with SecretBuffer::take.
    EXPECT_EQ(moved.password->view(), "pw");
    EXPECT_EQ(args["password"], "");  // moved out, its copy wiped
    EXPECT_EQ(moved.user, "u\xef\xbf\xbd");  // as the writer would write it
    // StringDecoder has no string_in_place of its own, so the default passes the text to
    // string(v), which copies it. The argument therefore keeps the same text as the field.
    EXPECT_EQ(args["user"], "u\xef\xbf\xbd");

    Json kept = {{"user", "u"}, {"password", "pw"}};
    // Without in-place reading, SecretDecoder::string builds a new buffer from a view, so the
    // argument still holds "pw".
    EXPECT_EQ(read(kept, false).password->view(), "pw");
    EXPECT_EQ(kept["password"], "pw");
    Json none = {{"user", "u"}, {"password", nullptr}};
    // Null reaches OptionalDecoder::null in place too, so the password stays empty.
    EXPECT_FALSE(read(none, true).password);
}

TEST(JsonReader, ArgumentValuesNestedDeeperThanTheStackAreRefusedWithoutRecursion) {
    // Each pass moves the previous array into a new outer one, giving a million levels built
    // without walking the nested value.
    Json deep = Json::array();
    for (int i = 0; i < 1'000'000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    Json args = Json::object();
    args["name"] = "n";
    args["x"] = std::move(deep);  // moved, never copied: a copy would recurse
    Sample s;
    SampleDecoder d(s);
    try {
        // Only the depth limit stops this; the message is bare because the value is an argument.
        read_json_value(args, d);
        FAIL() << "accepted";
    } catch (const JsonReadError& e) {
        EXPECT_STREQ(e.what(), "recursion limit exceeded");
    }
}
