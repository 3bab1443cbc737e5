// The arguments of every command as the page sends them: the call's text parsed as the window's
// host parses it, then each argument read by its key, as the command's body reads it.
//
// Input: a byte that picks the command, then the text of the arguments. The table below lists
// each command's arguments in reading order; it must name exactly the program's commands.
// Checks, against the rules of the arguments rather than the readers' code: a plain argument is
// accepted exactly when its JSON value has the right type and range, and then holds that value;
// every failure has the form "invalid args `{key}` for command `{name}`: ..."; a secret leaves no
// copy in the arguments; records give valid UTF-8 texts, and a node reads back from its own form.

#include "connections/connection_tree.hpp"
#include "fuzz_support.hpp"
#include "lib/base64.hpp"
#include "lib/dispatcher.hpp"
#include "local/local_connect_opts.hpp"
#include "ssh/ssh_connect_opts.hpp"
#include "telnet/telnet_connect_opts.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

using namespace ostrel;

namespace {

// Picks the reader and the checks for an argument: Text and Base64 go through args.text, U16 and
// U32 through the number readers, YesNo through yes_no, the two secret kinds through the secret
// readers, and the option and node kinds through args.record with their parsers.
enum class Kind { Text, U16, U32, YesNo, Secret, OptionalSecret, Base64, SshOpts, TelnetOpts, LocalOpts, Node };

// One argument: its key in the arguments object and how the command's body reads it.
struct Arg {
    std::string_view key;
    Kind kind;
};

// A command's name as the dispatcher lists it, and its arguments in the order its body reads them.
struct CommandArgs {
    std::string_view name;
    std::vector<Arg> args;
};

// Built once as a function-local static. The first input byte indexes it modulo its size, so
// reordering entries changes which command a stored input reaches.
const std::vector<CommandArgs>& commands() {
    using K = Kind;
    // A run stops at the first refused argument, so a later argument is reached only when every
    // earlier one of its command was accepted.
    static const std::vector<CommandArgs> table = {
        {"ssh_connect", {{"opts", K::SshOpts}}},
        {"ssh_write", {{"id", K::Text}, {"dataB64", K::Base64}}},
        {"ssh_broadcast", {{"dataB64", K::Base64}}},
        {"ssh_resize", {{"id", K::Text}, {"cols", K::U32}, {"rows", K::U32}}},
        {"ssh_disconnect", {{"id", K::Text}}},
        {"telnet_connect", {{"opts", K::TelnetOpts}}},
        {"telnet_write", {{"id", K::Text}, {"dataB64", K::Base64}}},
        {"telnet_resize", {{"id", K::Text}, {"cols", K::U32}, {"rows", K::U32}}},
        {"telnet_disconnect", {{"id", K::Text}}},
        {"local_connect", {{"opts", K::LocalOpts}}},
        {"local_write", {{"id", K::Text}, {"dataB64", K::Base64}}},
        {"local_resize", {{"id", K::Text}, {"cols", K::U32}, {"rows", K::U32}}},
        {"local_disconnect", {{"id", K::Text}}},
        {"vault_status", {}},
        {"vault_list", {}},
        {"vault_lock", {}},
        {"vault_reset", {}},
        {"vault_create", {{"master", K::Secret}}},
        {"vault_unlock", {{"master", K::Secret}}},
        {"vault_change_master", {{"current", K::Secret}, {"newMaster", K::Secret}}},
        {"vault_add", {{"name", K::Secret}, {"username", K::Secret}, {"secret", K::Secret}}},
        {"vault_update",
         {{"id", K::Text}, {"name", K::Secret}, {"username", K::Secret}, {"secret", K::OptionalSecret}}},
        {"vault_remove", {{"id", K::Text}}},
        {"connections_load", {}},
        {"connections_upsert", {{"node", K::Node}}},
        {"connections_remove", {{"id", K::Text}}},
        {"hostkey_forget", {{"host", K::Text}, {"port", K::U16}}},
        {"logs_dir", {}},
        {"read_log", {{"path", K::Text}}},
        {"local_home", {}},
        {"local_temp_dir", {}},
        {"page_storage_room", {}},
        {"local_list", {{"path", K::Text}}},
        {"local_is_dir", {{"path", K::Text}}},
        {"local_stat", {{"path", K::Text}}},
        {"local_file_hash", {{"path", K::Text}}},
        {"local_mkdir", {{"path", K::Text}}},
        {"local_mkdir_all", {{"path", K::Text}}},
        {"local_rename", {{"oldPath", K::Text}, {"newPath", K::Text}}},
        {"local_delete", {{"path", K::Text}, {"isDir", K::YesNo}}},
        {"local_open_with", {{"path", K::Text}}},
        {"sftp_home", {{"id", K::Text}}},
        {"sftp_list", {{"id", K::Text}, {"path", K::Text}}},
        {"sftp_upload", {{"id", K::Text}, {"localPath", K::Text}, {"remoteDir", K::Text}}},
        {"sftp_download", {{"id", K::Text}, {"remotePath", K::Text}, {"localDir", K::Text}}},
        {"sftp_mkdir", {{"id", K::Text}, {"path", K::Text}}},
        {"sftp_rename", {{"id", K::Text}, {"oldPath", K::Text}, {"newPath", K::Text}}},
        {"sftp_delete", {{"id", K::Text}, {"path", K::Text}, {"isDir", K::YesNo}}},
        {"sftp_upload_dir", {{"id", K::Text}, {"localPath", K::Text}, {"remoteDir", K::Text}}},
        {"sftp_download_dir", {{"id", K::Text}, {"remotePath", K::Text}, {"localDir", K::Text}}},
        {"sftp_stat", {{"id", K::Text}, {"path", K::Text}}},
        {"sftp_exists", {{"id", K::Text}, {"path", K::Text}}},
        {"sftp_file_hash", {{"id", K::Text}, {"path", K::Text}}},
        {"sftp_count_existing", {{"direction", K::Text}, {"id", K::Text}, {"remotePath", K::Text}, {"localDir", K::Text}}},
        {"transfer_start_upload", {{"id", K::Text}, {"localPath", K::Text}, {"remoteDir", K::Text}, {"isDir", K::YesNo}}},
        {"transfer_start_download",
         {{"id", K::Text}, {"remotePath", K::Text}, {"localDir", K::Text}, {"isDir", K::YesNo}}},
        {"transfer_list", {}},
        {"transfer_cancel", {{"transferId", K::Text}}},
        {"transfer_clear_finished", {}},
    };
    return table;
}

// The table must follow the program's commands.
void check_table_names() {
    // Compared as sets, so order does not matter; a name in one set but not the other fails the
    // check.
    std::set<std::string_view> ours, program;
    for (const auto& c : commands()) ours.insert(c.name);
    for (const auto& spec : command_table()) program.insert(spec.name);
    fuzz::check(ours == program, "the harness's table does not list the program's commands");
}

// Accepts an integer in 0..max of U, whether stored signed or unsigned; anything else, floats and
// texts included, is out. For U16: 65535 passes, while 65536 and -1 fail.
template <class U>
bool in_range(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::numeric_limits<U>::max();
    // A signed value must also be non-negative before it is compared with the maximum.
    if (v.is_number_integer()) return v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= std::numeric_limits<U>::max();
    return false;
}

template <class U>
void check_number(Args& args, std::string_view key, const Json* v, U (Args::*read)(std::string_view)) {
    // The expectation is worked out from the JSON before the reader runs, apart from the reader's
    // code.
    const bool ok = v && in_range<U>(*v);
    const auto expect = ok ? static_cast<U>(v->get<std::uint64_t>()) : U{};
    // When the reader refuses, it throws and the checks below are skipped; the caller then checks
    // the error's form. Reaching the next line means the value was accepted, so it must have been
    // in range.
    U got = (args.*read)(key);  // throws CommandError when refused
    fuzz::check(ok, "a number out of type or range was accepted", v ? v->dump() : "missing");
    fuzz::check(got == expect, "a number changed on reading", v->dump());
}

void check_text(const std::string& got, const Json* v) {
    // Accepted text must have come from a JSON string, and it must come back unchanged.
    fuzz::check(v && v->is_string(), "a value that is no string was accepted as text", v ? v->dump() : "missing");
    fuzz::check(got == v->get<std::string>(), "a text changed on reading", got);
}

void check_utf8(const std::optional<std::string>& s) {
    // An absent optional text is not checked.
    if (s) fuzz::check(fuzz::is_utf8(*s), "a record's text is not valid UTF-8", *s);
}

// Reads one argument as its command's body does; throws CommandError when it is refused.
void read_arg(Args& args, Json& object, const Arg& arg) {
    // v stays null when the arguments are not an object or lack the key; the checks look at v, the
    // reader looks at args.
    const Json* v = nullptr;
    if (object.is_object() && object.contains(arg.key)) v = &object[std::string(arg.key)];
    switch (arg.kind) {
        case Kind::Text: check_text(args.text(arg.key), v); break;
        case Kind::Base64: {
            std::string text = args.text(arg.key);
            check_text(text, v);
            (void)base64_decode(text);
            break;
        }
        case Kind::U16: check_number<std::uint16_t>(args, arg.key, v, &Args::u16); break;
        case Kind::U32: check_number<std::uint32_t>(args, arg.key, v, &Args::u32); break;
        case Kind::YesNo: {
            bool got = args.yes_no(arg.key);
            fuzz::check(v && v->is_boolean() && got == v->get<bool>(), "a boolean was misread");
            break;
        }
        case Kind::Secret:
        case Kind::OptionalSecret: {
            // A null counts as absent, so optional_secret may give nothing. The text is copied
            // before the read because the reader must leave the string in the arguments empty.
            const bool present = v && !v->is_null();
            const std::string before = present && v->is_string() ? v->get<std::string>() : "";
            std::optional<SecretBuffer> got;
            if (arg.kind == Kind::Secret) got = args.secret(arg.key);
            else got = args.optional_secret(arg.key);
            // A secret may come only from a string; a missing or null value gives no secret or a
            // refusal.
            fuzz::check(!got || (v && v->is_string()), "a value that is no string was accepted as a secret");
            if (got) {
                fuzz::check(got->view() == before, "a secret changed on reading");
                // v points into object, the value the reader took the secret from, so this sees
                // whether the copy there was emptied.
                fuzz::check(v->get_ref<const std::string&>().empty(), "a secret's copy stayed in the arguments");
            }
            break;
        }
        case Kind::SshOpts: {
            ConnectOpts o = args.record(arg.key, read_connect_opts);
            // Only the optional texts that were present are checked for UTF-8.
            check_utf8(o.host), check_utf8(o.username), check_utf8(o.credential_id), check_utf8(o.accept_fingerprint);
            // When a password was read, the string inside the options in object must be empty
            // afterwards.
            if (o.password) fuzz::check(object[std::string(arg.key)]["password"].get_ref<const std::string&>().empty(),
                                        "the password's copy stayed in the arguments");
            break;
        }
        case Kind::TelnetOpts: check_utf8(args.record(arg.key, read_telnet_connect_opts).host); break;
        case Kind::LocalOpts: check_utf8(args.record(arg.key, read_local_connect_opts).shell); break;
        case Kind::Node: {
            TreeNode node = args.record(arg.key, [](Json& j) { return read_tree_node(j); });
            for (const auto* s : {&node.id, &node.name}) check_utf8(*s);
            for (const auto* s : {&node.host, &node.username, &node.credential_id, &node.pre_connect_commands,
                                  &node.post_connect_commands, &node.parent_id, &node.protocol})
                check_utf8(*s);
            // Round trip: the node is written in its JSON form and read again, and it must compare
            // equal to what was read from the input.
            Json form = tree_node_json(node);
            fuzz::check(read_tree_node(form) == node, "a node does not read back from its own form", form.dump());
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static's initialiser runs the table check once, on the first input.
    static const bool checked = (check_table_names(), true);
    (void)checked;
    fuzz::Input in(data, size);
    // The first byte, modulo the table's size, picks the command; the rest of the input is the
    // arguments' text.
    const CommandArgs& command = commands()[in.u8() % commands().size()];
    const std::string_view text = in.rest();

    // As the host: a text that does not parse is no call; anything else is the arguments.
    Json object = Json::parse(text, nullptr, false);
    if (object.is_discarded()) return 0;
    Args args(command.name, object);
    // Arguments are read in the table's order, as the body reads them.
    for (const Arg& arg : command.args) {
        try {
            read_arg(args, object, arg);
        } catch (const CommandError& e) {
            const std::string head =
                "invalid args `" + std::string(arg.key) + "` for command `" + std::string(command.name) + "`: ";
            // The text must begin with the head naming this key and command, and some reason must
            // follow it.
            fuzz::check(e.text.starts_with(head) && e.text.size() > head.size(), "a refusal lost its form", e.text);
            break;  // the body stops at its first refused argument
        } catch (const std::exception& e) {
            // Any other exception escaped the readers' error type, which counts as a failure.
            fuzz::fail("an argument failed outside the readers' errors", e.what());
        }
    }
    return 0;
}
