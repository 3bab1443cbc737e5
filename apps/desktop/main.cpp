// The program `ostrel`: the window on the embedded front end.
#include <csignal>
#include "host/run.hpp"

int main(int argc, char** argv) {
    // A peer that goes away mid-write is an error on that connection, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    ostrel::host::run(argc, argv);
}
