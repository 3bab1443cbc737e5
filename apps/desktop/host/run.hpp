#pragma once
// Start-up: the host with its opener and clipboard, the managed states, the command handler,
// the application context built on its own 8 MiB thread, then the window's event loop. Returns
// only by ending the process.

namespace ostrel::host {

[[noreturn]] void run(int argc, char** argv);

}  // namespace ostrel::host
