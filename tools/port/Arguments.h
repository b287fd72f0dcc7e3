// The command line of ombrix-port: which command, and the COM numbers it names.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct PortCommand {
    enum class Kind { Help, List, Assign, Unassign, Usage };
    Kind kind = Kind::Usage;
    std::string number;  // assign, unassign: as given, checked by ParseComNumber
    std::string device;  // assign
};

// The arguments after the program name. Anything but the three commands with
// their exact number of arguments (or a request for help) is Usage.
PortCommand ReadPortCommand(const std::vector<std::string>& args);

// "7", "COM7" and "com7" all name COM7; the rules are those of the port names.
std::optional<unsigned> ParseComNumber(const std::string& text);
