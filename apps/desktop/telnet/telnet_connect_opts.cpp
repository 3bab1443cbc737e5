#include "telnet/telnet_connect_opts.hpp"

#include "lib/json_reader.hpp"

#include <memory>

namespace ostrel {

namespace jr = json_read;

namespace {

class TelnetConnectOptsDecoder final : public jr::Decoder {
public:
    explicit TelnetConnectOptsDecoder(TelnetConnectOpts& o)
        : host_([&o](std::string_view v) { o.host = v; }),
          port_([&o](std::uint16_t v) { o.port = v; }),
          log_(o.log),
          cols_(o.cols),
          rows_(o.rows) {}
    std::unique_ptr<jr::Frame> object() override {
        return std::make_unique<jr::StructFrame>(std::vector<jr::StructFrame::Field>{
            {"host", &host_, true},
            {"port", &port_, true},
            {"log", &log_, false},
            {"cols", &cols_, true},
            {"rows", &rows_, true},
        });
    }
    std::string expected() const override { return "struct TelnetConnectOpts"; }

private:
    jr::TextDecoder host_;
    jr::U16Decoder port_;
    jr::BoolDecoder log_;
    jr::U32Decoder cols_, rows_;
};

}  // namespace

TelnetConnectOpts read_telnet_connect_opts(const Json& value) {
    TelnetConnectOpts opts;
    TelnetConnectOptsDecoder decoder(opts);
    jr::read_json_value(value, decoder);
    return opts;
}

}  // namespace ostrel
