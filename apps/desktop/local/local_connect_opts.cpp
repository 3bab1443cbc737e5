/*
 * Decodes local_connect's opts record: an optional shell member plus the shared terminal members,
 * read by one struct decoder into a fresh value.
 */
#include "local/local_connect_opts.hpp"

#include "sessions/terminal_members.hpp"

namespace ostrel {

namespace jr = json_read;

LocalConnectOpts read_local_connect_opts(const Json& value) {
    LocalConnectOpts o;
    jr::StructDecoder decoder("LocalConnectOpts", jr::optional_member("shell", o.shell));
    add_terminal_members(decoder, o);
    jr::read_json_value(value, decoder);
    return o;
}

}  // namespace ostrel
