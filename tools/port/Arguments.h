// The command line of ombrix-port: which command, and the COM numbers it names.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct PortCommand {
    enum class Kind { List, Assign, Unassign };
    Kind kind = Kind::List;
    unsigned number = 0;  // assign, unassign: 1 to 256
    std::string device;   // assign: as given, never empty
};

// Empty when the program is to carry out `c`; else the status it ends with
// now: 0 after --help, help or --version (written to `out`), 2 after a
// refusal (said on `err`): no command, an unknown one, the wrong number of
// operands, a number that names no COM port, an empty DEVICE.
std::optional<int> ReadPortCommand(int argc, char** argv, PortCommand& c, std::FILE* out = stdout,
                                   std::FILE* err = stderr);
