/*
 * Decodes the telnet_connect options record into TelnetConnectOpts, reading host and port here and
 * the shared terminal members through add_terminal_members.
 */
#include "telnet/telnet_connect_opts.hpp"

#include "sessions/terminal_members.hpp"

namespace ostrel {

namespace jr = json_read;

TelnetConnectOpts read_telnet_connect_opts(const Json& value) {
    TelnetConnectOpts o;
    jr::StructDecoder decoder("TelnetConnectOpts", jr::member("host", o.host), jr::member("port", o.port));
    add_terminal_members(decoder, o);
    jr::read_json_value(value, decoder);
    return o;
}

}  // namespace ostrel
