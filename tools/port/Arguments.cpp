// The command line of ombrix-port: which command, and the COM numbers it names.
#include "tools/port/Arguments.h"

#include <vector>

#include "tools/common/ComNumber.h"
#include "tools/common/CommandLine.h"

namespace {

// The 256 here is plain text, while NotAComNumber takes its limit from comm::kMaxComNumber: change
// both together.
constexpr const char* kUsage =
    "usage: ombrix-port list\n"
    "       ombrix-port assign N DEVICE\n"
    "       ombrix-port unassign N\n"
    "\n"
    "COMn in Ombrix opens the entry comn of the device directory when there is\n"
    "one, else /dev/ttyS(n-1). The device directory is $OMBRIX_DOSDEVICES, or\n"
    "${XDG_CONFIG_HOME:-$HOME/.config}/ombrix/dosdevices.\n"
    "\n"
    "  list             the serial devices present (with a built-in port's top\n"
    "                   speed) and the COM assignments; opens none of them\n"
    "  assign N DEVICE  COMn opens DEVICE from now on (N = 1 to 256, or COMn);\n"
    "                   prefer the stable /dev/serial/by-id names for USB adapters\n"
    "  unassign N       COMn goes back to /dev/ttyS(n-1)\n"
    "  --help, help     this text\n"
    "  --version        the program's version\n";

}  // namespace

std::optional<int> ReadPortCommand(int argc, char** argv, PortCommand& c, std::FILE* out, std::FILE* err) {
    const cli::Program program{"ombrix-port", kUsage, out, err};
    // With an empty option table the callback is never reached: --help, -h and --version end the
    // parse before it, and other options are refused.
    const cli::Parsed parsed =
        cli::ParseCommandLine(program, argc, argv, {}, [](std::size_t, const char*, std::string&) { return true; });
    // Tests that a status is set, not its value: --help ends with 0 and must stop here too.
    if (parsed.end) return parsed.end;
    const std::vector<std::string>& args = parsed.operands;
    if (args.empty()) return cli::Refuse(program, "no command given");

    const std::string& command = args[0];
    // Counts the command word itself, so "assign 3 /dev/ttyS0" makes 3.
    std::size_t wanted = 0;
    if (command == "help") {
        wanted = 1;
    } else if (command == "list") {
        c.kind = PortCommand::Kind::List;
        wanted = 1;
    } else if (command == "assign") {
        c.kind = PortCommand::Kind::Assign;
        wanted = 3;
    } else if (command == "unassign") {
        c.kind = PortCommand::Kind::Unassign;
        wanted = 2;
    } else {
        return cli::Refuse(program, "unknown command '" + command + "'");
    }
    // args[wanted] is the first surplus operand: for "list x", args[1].
    if (args.size() > wanted) return cli::Refuse(program, "extra operand '" + args[wanted] + "'");
    // Only 2 or 3 can fall short, since args holds at least the command.
    if (args.size() < wanted)
        return cli::Refuse(program, command + (wanted == 3 ? " needs N and DEVICE" : " needs N"));
    // Comes after the count checks, so "help x" is refused instead of printing the usage.
    if (command == "help") {
        std::fputs(kUsage, out);
        return 0;
    }
    if (wanted >= 2) {
        const auto n = cli::ParseComNumber(args[1]);
        // c.kind is already set by now, so after a refusal `c` is half filled and not to be used.
        if (!n) return cli::Refuse(program, cli::NotAComNumber(args[1]));
        c.number = *n;
    }
    if (wanted == 3) {
        // An empty quoted argument still counts as an operand and passes the count checks.
        if (args[2].empty()) return cli::Refuse(program, "no device given");
        c.device = args[2];
    }
    return std::nullopt;
}
