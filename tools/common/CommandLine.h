// The tools' command lines, read one way: GNU long options on getopt_long.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kExitFailure = 1;  // the command was understood but could not be carried out
inline constexpr int kExitUsage = 2;    // the command line was refused

struct Option {
    const char* name;  // without the leading "--"
    bool takesValue;   // given as "--name value" or "--name=value"
};

struct Program {
    const char* name;   // as messages name it: "ombrix-capture"
    const char* usage;  // what --help prints
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// Takes one option of the table (its index) with its value (nullptr for an
// option without one): true when taken, else false with what is wrong in
// `problem`, e.g. "--frames takes a number from 1".
using TakeOption = std::function<bool(std::size_t option, const char* value, std::string& problem)>;

struct Parsed {
    std::optional<int> end;             // set: the program ends now with this status
    std::vector<std::string> operands;  // the arguments that are no options, in order
};

// Reads argv[1] to argv[argc - 1]. --help (and -h) and --version come with
// every table: they print the usage or "PROG VERSION" on p.out and end with 0.
// Unique abbreviations of option names are taken, "--" ends the options, and
// operands may stand between options. The first refusal ends it with
// kExitUsage after "PROG: problem" and "Try 'PROG --help'." on p.err.
Parsed ParseCommandLine(const Program& p, int argc, char** argv, const std::vector<Option>& options,
                        const TakeOption& take);

// A refusal found once the options are read (a required option missing, an
// operand too many), said as ParseCommandLine says one: kExitUsage.
int Refuse(const Program& p, const std::string& problem);

// "PROG VERSION", the line --version prints, without its newline.
std::string VersionLine(const char* program);

}  // namespace cli
