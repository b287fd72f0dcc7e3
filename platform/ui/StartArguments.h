// The program's own command line, read before the toolkit starts: --help, --version, or a refusal.
#pragma once

#include <optional>
#include <string>
#include <vector>

// An option the toolkit takes itself (GTK's --display=DISPLAY), let through
// as given. Taken whole only: "--name=value" or "--name value".
struct ToolkitOption {
    const char* name;  // without the leading "--"
    bool takesValue;
};

struct StartAnswer {
    std::optional<int> end;  // set: the program ends now with this status, before any window
    std::string out;         // for standard output: the usage or the version line
    std::string err;         // for standard error: the refusal, then the pointer to --help
};

// `args` are the arguments after the program's name. --help (-h) and
// --version, or a unique beginning of either, answer at once, as the tools
// do; anything else that looks like an option, and any operand, is refused
// with status 2 as the tools refuse it. "--" ends the options.
StartAnswer ReadStartArguments(const std::vector<std::string>& args, const std::string& usage,
                               const std::vector<ToolkitOption>& toolkit);

enum class TextStream { Output, Error };

// Each side's: writes `text` (UTF-8, lines ended by "\n") where the one who
// started the program sees it.
void TellUser(const std::string& text, TextStream stream);

// The arguments read as ReadStartArguments reads them, and the answer told
// the user: the status to end with now, or nothing when the program goes on.
std::optional<int> AnswerStartArguments(const std::vector<std::string>& args, const std::string& usage,
                                        const std::vector<ToolkitOption>& toolkit);
