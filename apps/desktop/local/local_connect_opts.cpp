#include "local/local_connect_opts.hpp"

#include "lib/json_reader.hpp"

#include <functional>
#include <limits>
#include <memory>

namespace ostrel {

namespace {

using namespace json_read;

class OptsDecoder final : public Decoder {
public:
    explicit OptsDecoder(LocalConnectOpts& out)
        : log_(out.log),
          cols_(out.cols),
          rows_(out.rows),
          shell_([&out](std::string_view v) { out.shell = std::string(v); }, [&out] { out.shell.reset(); }) {}
    std::unique_ptr<Frame> object() override {
        return std::make_unique<StructFrame>(std::vector<StructFrame::Field>{
            {"log", &log_, false},
            {"cols", &cols_, true},
            {"rows", &rows_, true},
            {"shell", &shell_, false},
        });
    }
    std::string expected() const override { return "struct LocalConnectOpts"; }

private:
    BoolDecoder log_;
    U32Decoder cols_, rows_;
    TextDecoder shell_;
};

}  // namespace

LocalConnectOpts read_local_connect_opts(const Json& value) {
    LocalConnectOpts opts;
    OptsDecoder decoder(opts);
    read_json_value(value, decoder);
    return opts;
}

}  // namespace ostrel
