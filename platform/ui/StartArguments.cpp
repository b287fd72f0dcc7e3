// The program's own command line, read before the toolkit starts: --help, --version, or a refusal.
#include "platform/ui/StartArguments.h"

#include <string_view>

#include "ombrix_version.h"

namespace {

// Goes through the arguments from left to right and stops at the first one that asks for an answer
// or has to be refused. ReadStartArguments writes nothing itself: it returns the texts and the
// exit status in a StartAnswer, and Refused builds the one for status 2. AnswerStartArguments
// passes those texts to TellUser and hands the status back. An empty `end` means that the program
// goes on.
StartAnswer Refused(const std::string& problem) {
    StartAnswer a;
    a.end = 2;
    a.err = "Ombrix: " + problem + "\nTry 'Ombrix --help'.\n";
    return a;
}

}  // namespace

StartAnswer ReadStartArguments(const std::vector<std::string>& args, const std::string& usage,
                               const std::vector<ToolkitOption>& toolkit) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            if (i + 1 < args.size()) return Refused("extra operand '" + args[i + 1] + "'");
            break;
        }
        // A lone "-" and an empty argument count as operands too.
        if (arg.size() < 2 || arg[0] != '-') return Refused("extra operand '" + arg + "'");
        if (arg[1] != '-') {
            if (arg == "-h") return StartAnswer{0, usage, ""};
            return Refused(std::string("invalid option -- '") + arg[1] + "'");
        }
        // Without a "=", the huge count is cut at the end of the text, so the whole name is taken.
        const std::string_view given = std::string_view(arg).substr(2, arg.find('=') - 2);
        const bool withValue = arg.find('=') != std::string::npos;
        bool toolkits = false;
        for (const ToolkitOption& t : toolkit) {
            if (given != t.name) continue;
            toolkits = true;
            if (!t.takesValue && withValue) return Refused("option '--" + std::string(given) + "' doesn't allow an argument");
            // Only an option still lacking its value steps `i`, so the next argument is consumed
            // unread.
            if (t.takesValue && !withValue && ++i >= args.size())
                return Refused("option '--" + std::string(given) + "' requires an argument");
        }
        if (toolkits) continue;
        for (const char* own : {"help", "version"}) {
            // "--h" is enough for help; "--=x" has an empty name and falls through to the refusal.
            if (given.empty() || !std::string_view(own).starts_with(given)) continue;
            if (withValue) return Refused("option '--" + std::string(own) + "' doesn't allow an argument");
            if (own[0] == 'h') return StartAnswer{0, usage, ""};
            return StartAnswer{0, std::string("Ombrix ") + OMBRIX_VERSION + "\n", ""};
        }
        return Refused("unrecognized option '" + arg + "'");
    }
    return StartAnswer{};
}

std::optional<int> AnswerStartArguments(const std::vector<std::string>& args, const std::string& usage,
                                        const std::vector<ToolkitOption>& toolkit) {
    const StartAnswer answer = ReadStartArguments(args, usage, toolkit);
    // Tests for presence, not value: status 0 ends the program too.
    if (answer.end) {
        if (!answer.out.empty()) TellUser(answer.out, TextStream::Output);
        if (!answer.err.empty()) TellUser(answer.err, TextStream::Error);
    }
    return answer.end;
}
