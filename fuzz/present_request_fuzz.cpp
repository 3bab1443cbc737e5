// The request line a later start sends to the running program over its socket.
//
// Input: the bytes received. Checks: an answer is a startup id with no line feed, taken from the
// first line; the request made from that id reads back as the same id.

#include "fuzz_support.hpp"
#include "host/present_request.hpp"

using namespace ostrel;
using namespace ostrel::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const auto id = parse_present_request(received);
    if (!id) return 0;
    fuzz::check(id->find('\n') == std::string::npos, "the id holds a line feed", std::string(received));
    const std::string line = id->empty() ? std::string(kPresentRequest) + "\n"
                                         : std::string(kPresentRequest) + " " + *id + "\n";
    fuzz::check(received.substr(0, line.size()) == line, "the id is not the first line's", std::string(received));
    fuzz::check(parse_present_request(line) == id, "the request made from the id reads back otherwise", line);
    return 0;
}
