// run: the whole program. It reads the command line, assembles the machine
// from the title's files in a fixed order, runs the title and stops it.
#pragma once

namespace vexil {

// Returns the process's exit code: 0 a normal stop, --help or
// --list-audio-devices; 1 a fault; 2 a command-line or start-up failure.
int run(int argc, char** argv);

}  // namespace vexil
