#pragma once
// What the page may call of the host itself, beside the program's commands: one table of name,
// facility and handler (host_commands.cpp). The opener opens an address or a path and reveals items; the clipboard
// reads and writes text. A call name with a ':' names a host command; any other name goes to the
// program's dispatcher.

#include "lib/command.hpp"
#include "lib/responder.hpp"

#include <string>
#include <string_view>

namespace ostrel::host {

// What the window adds to the page's reach; a host command runs only when its facility is added.
enum class Facility : unsigned { Opener = 1, Clipboard = 2 };

class Facilities {
public:
    void add(Facility f) { bits_ |= static_cast<unsigned>(f); }
    bool has(Facility f) const { return (bits_ & static_cast<unsigned>(f)) != 0; }

private:
    unsigned bits_ = 0;
};

inline bool is_host_command_name(std::string_view name) { return name.find(':') != std::string_view::npos; }

// Runs a host command call on the window thread: "host command {name} is not allowed" unless the
// table holds the name and its facility is added; a refused argument or a failure answers its
// text.
void run_host_command(const std::string& name, Json& args, const Responder& responder, const Facilities& added);

}  // namespace ostrel::host
