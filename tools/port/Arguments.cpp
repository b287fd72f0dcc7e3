// The command line of ombrix-port: which command, and the COM numbers it names.
#include "tools/port/Arguments.h"

#include "platform/comm/comm_names.h"

PortCommand ReadPortCommand(const std::vector<std::string>& args) {
    PortCommand c;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        c.kind = PortCommand::Kind::Help;
    } else if (args.size() == 1 && args[0] == "list") {
        c.kind = PortCommand::Kind::List;
    } else if (args.size() == 3 && args[0] == "assign") {
        c.kind = PortCommand::Kind::Assign;
        c.number = args[1];
        c.device = args[2];
    } else if (args.size() == 2 && args[0] == "unassign") {
        c.kind = PortCommand::Kind::Unassign;
        c.number = args[1];
    }
    return c;
}

std::optional<unsigned> ParseComNumber(const std::string& text) {
    std::wstring name;
    const bool hasPrefix = text.size() >= 3 && (text[0] == 'c' || text[0] == 'C') &&
                           (text[1] == 'o' || text[1] == 'O') && (text[2] == 'm' || text[2] == 'M');
    if (!hasPrefix) name = L"COM";
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        name.push_back(static_cast<wchar_t>(c));
    }
    return comm::ParseComName(name);
}
