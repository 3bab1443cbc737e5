#include "local/local_connect_opts.hpp"

#include "lib/json_reader.hpp"

namespace ostrel {

namespace jr = json_read;

LocalConnectOpts read_local_connect_opts(const Json& value) {
    LocalConnectOpts o;
    jr::StructDecoder decoder("LocalConnectOpts",
                              jr::optional_member("log", o.log),
                              jr::member("cols", o.cols),
                              jr::member("rows", o.rows),
                              jr::optional_member("shell", o.shell));
    jr::read_json_value(value, decoder);
    return o;
}

}  // namespace ostrel
