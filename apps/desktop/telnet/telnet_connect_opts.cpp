#include "telnet/telnet_connect_opts.hpp"

#include "lib/json_reader.hpp"

namespace ostrel {

namespace jr = json_read;

TelnetConnectOpts read_telnet_connect_opts(const Json& value) {
    TelnetConnectOpts o;
    jr::StructDecoder decoder("TelnetConnectOpts",
                              jr::member("host", o.host),
                              jr::member("port", o.port),
                              jr::optional_member("log", o.log),
                              jr::member("cols", o.cols),
                              jr::member("rows", o.rows));
    jr::read_json_value(value, decoder);
    return o;
}

}  // namespace ostrel
