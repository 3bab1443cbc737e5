#include "ssh/ssh_connect_opts.hpp"

#include "sessions/terminal_members.hpp"

namespace ostrel {

namespace jr = json_read;

ConnectOpts read_connect_opts(Json& value) {
    ConnectOpts o;
    jr::StructDecoder decoder("ConnectOpts",
                              jr::member("host", o.host),
                              jr::member("port", o.port),
                              jr::member("username", o.username),
                              jr::optional_member("password", o.password),
                              jr::optional_member("credentialId", o.credential_id),
                              jr::optional_member("acceptFingerprint", o.accept_fingerprint));
    add_terminal_members(decoder, o);
    // Read in place: the password's decoder moves the text straight out of the argument into its
    // wiping buffer and wipes what it leaves, so no copy of it outlives the call.
    jr::read_json_value_in_place(value, decoder);
    return o;
}

}  // namespace ostrel
