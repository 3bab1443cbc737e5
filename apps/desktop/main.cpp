// The program `ostrel`: the window on the embedded front end.
#include "host/run.hpp"

int main(int argc, char** argv) { ostrel::host::run(argc, argv); }
