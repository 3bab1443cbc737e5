#include "local/local_connect_opts.hpp"

#include "lib/json_reader.hpp"

#include <functional>
#include <limits>
#include <memory>

namespace ostrel {

namespace {

using namespace json_read;

class BoolDecoder final : public Decoder {
public:
    explicit BoolDecoder(bool& out) : out_(out) {}
    void boolean(bool v) override { out_ = v; }
    std::string expected() const override { return "a boolean"; }

private:
    bool& out_;
};

class U32Decoder final : public Decoder {
public:
    explicit U32Decoder(std::uint32_t& out) : out_(out) {}
    void signed_integer(std::int64_t v) override {
        if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) out_of_range(std::to_string(v));
        out_ = static_cast<std::uint32_t>(v);
    }
    void unsigned_integer(std::uint64_t v) override {
        if (v > std::numeric_limits<std::uint32_t>::max()) out_of_range(std::to_string(v));
        out_ = static_cast<std::uint32_t>(v);
    }
    std::string expected() const override { return "u32"; }

private:
    [[noreturn]] static void out_of_range(const std::string& v) {
        throw JsonReadError("invalid value: integer `" + v + "`, expected u32");
    }
    std::uint32_t& out_;
};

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
