#pragma once
// The command dispatcher: one table of name, way of running and body. Commands that run at once
// run on the receiving thread before dispatch returns; tasks run on the async runtime; handed
// commands take their arguments at once and pass their answer on to a worker; blocking commands
// (every one that touches a file system) run wholly on the runtime's blocking pool, so the
// receiving thread never waits on a disk. Every handled call is answered exactly once.

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "lib/responder.hpp"

#include <span>
#include <string>

namespace ostrel {

struct Invoke {
    std::string name;
    Json args;
    Responder responder;
    App* app = nullptr;
};

// The program's command table.
std::span<const CommandSpec> command_table();

// True when the name is a command (the call is then answered by the dispatcher's side); false
// when it is not, and nothing was answered.
bool dispatch_command(Invoke&& invoke);
bool dispatch_command(Invoke&& invoke, std::span<const CommandSpec> table);

// What a host does with every call of the page: dispatch, or refuse an unknown name.
void handle_invoke(Invoke&& invoke);

}  // namespace ostrel
