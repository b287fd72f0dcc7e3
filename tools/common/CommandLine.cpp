// The tools' command lines, read one way: GNU long options on getopt_long.
#include "tools/common/CommandLine.h"

#include <getopt.h>

#include <string_view>

#include "ombrix_version.h"

namespace cli {

namespace {

// getopt_long hands back `val`; these stay clear of the short options and of
// its own '?' and ':'.
constexpr int kFirstLong = 256;

std::string_view LongName(std::string_view arg) {
    arg.remove_prefix(2);
    return arg.substr(0, arg.find('='));
}

// What getopt_long refused, in the words its own messages use. The argument
// it stopped at is the last one it stepped over.
std::string Refusal(int c, int optopt, const char* arg, const std::vector<::option>& table) {
    if (optopt >= kFirstLong) {
        const std::string name = std::string("'--") + table[static_cast<std::size_t>(optopt - kFirstLong)].name + "'";
        return "option " + name + (c == ':' ? " requires an argument" : " doesn't allow an argument");
    }
    if (optopt != 0) return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
    const std::string_view given = LongName(arg);
    std::string matches;
    int count = 0;
    for (const ::option& o : table) {
        if (o.name != nullptr && std::string_view(o.name).starts_with(given)) {
            matches += std::string(" '--") + o.name + "'";
            ++count;
        }
    }
    if (!given.empty() && count > 1) return "option '--" + std::string(given) + "' is ambiguous; possibilities:" + matches;
    return "unrecognized option '" + std::string(arg) + "'";
}

}  // namespace

std::string VersionLine(const char* program) { return std::string(program) + " " + OMBRIX_VERSION; }

int Refuse(const Program& p, const std::string& problem) {
    std::fprintf(p.err, "%s: %s\nTry '%s --help'.\n", p.name, problem.c_str(), p.name);
    return kExitUsage;
}

Parsed ParseCommandLine(const Program& p, int argc, char** argv, const std::vector<Option>& options,
                        const TakeOption& take) {
    std::vector<::option> table;
    for (std::size_t i = 0; i < options.size(); ++i) {
        table.push_back({options[i].name, options[i].takesValue ? required_argument : no_argument, nullptr,
                         kFirstLong + static_cast<int>(i)});
    }
    const int help = kFirstLong + static_cast<int>(options.size());
    const int version = help + 1;
    table.push_back({"help", no_argument, nullptr, help});
    table.push_back({"version", no_argument, nullptr, version});
    table.push_back({nullptr, 0, nullptr, 0});

    Parsed parsed;
    // 0 starts getopt afresh, forgetting a scan left half done by an earlier call.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":h", table.data(), nullptr);
        if (c == -1) break;
        if (c == 'h' || c == help) {
            std::fputs(p.usage, p.out);
            parsed.end = 0;
            return parsed;
        }
        if (c == version) {
            std::fprintf(p.out, "%s\n", VersionLine(p.name).c_str());
            parsed.end = 0;
            return parsed;
        }
        std::string problem;
        const bool known = c != '?' && c != ':';
        if (!known) problem = Refusal(c, optopt, argv[optind - 1], table);
        if (!known || !take(static_cast<std::size_t>(c - kFirstLong), optarg, problem)) {
            parsed.end = Refuse(p, problem);
            return parsed;
        }
    }
    for (int i = optind; i < argc; ++i) parsed.operands.emplace_back(argv[i]);
    return parsed;
}

}  // namespace cli
