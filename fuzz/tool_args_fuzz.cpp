// Fuzzes the command lines of the tools and the reader they share: any argument
// list parses without harm, to a known outcome, into values within bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/comm/comm_names.h"
#include "tools/board/BoardArguments.h"
#include "tools/capture/Options.h"
#include "tools/common/ComNumber.h"
#include "tools/common/CommandLine.h"
#include "tools/port/Arguments.h"

namespace {

using Args = std::vector<std::string>;

// The message goes out before the abort, so a finding shows which property broke; the abort is
// what makes the fuzzer keep the input.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// compare cuts the range to what s holds, so an s shorter than the prefix simply compares unequal.
// An empty prefix matches everything, which callers have to rule out themselves.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool EndsWith(const std::string& s, const std::string& suffix) {
    // The size test comes first: with a longer suffix the unsigned subtraction would wrap and
    // compare would throw.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The option name a long argument gives: "--sc=3" gives "sc"; empty for
// anything else.
std::string LongName(const std::string& arg) {
    if (!StartsWith(arg, "--") || arg.size() == 2) return "";
    // In "--sc=3" the '=' sits at 4, so 4 - 2 = 2 characters are taken. "--=3" gives an empty
    // name, the same answer as for no long option.
    return arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
}

// Some argument could have asked for the long option `name` (abbreviations
// count) or, with `letter`, for that short option.
bool Asked(const Args& args, const std::string& name, char letter = 0) {
    for (const auto& a : args) {
        const std::string given = LongName(a);
        // The test runs from the option to the argument: "--ver" counts for "version" because
        // "version" starts with "ver". An empty name would match every option, hence the check
        // before it.
        if (!given.empty() && StartsWith(name, given)) return true;
        // The letter may stand anywhere after a single dash, as in "-xh", even where it belongs to
        // a value. The answer errs towards yes, so a doubtful case does not become a false
        // finding.
        if (letter != 0 && a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find(letter) != std::string::npos)
            return true;
    }
    return false;
}

// An empty `end` means the command line was accepted and the tool would go on to run; otherwise it
// holds the exit status. The texts are complete, as both streams are closed before they are
// copied.
struct Run {
    std::optional<int> end;
    std::string out;
    std::string err;
};

// Runs `parse` on PROG and `args` with its output caught.
Run Catch(const char* program, const Args& args, const std::function<std::optional<int>(int, char**, std::FILE*, std::FILE*)>& parse) {
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `store`, so it must not grow or move from here until
    // parse has returned.
    for (auto& a : store) argv.push_back(a.data());
    // The null closes the list as it does for main; argc is taken from `store` and leaves it out.
    argv.push_back(nullptr);

    Run r;
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    if (out == nullptr || err == nullptr) std::abort();
    r.end = parse(static_cast<int>(store.size()), argv.data(), out, err);
    // A memory stream settles its pointer and size on a flush or close, so closing has to come
    // before the copies. The buffers then belong to this function, which frees them.
    std::fclose(out);
    std::fclose(err);
    // Copied by size rather than up to a NUL.
    r.out.assign(outText, outSize);
    r.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return r;
}

// What every tool does with its command line: runs silently, answers --help
// or --version on stdout alone, or refuses on stderr alone, naming itself and
// pointing to --help. False when it is to run.
bool CheckOutcome(const char* program, const Args& args, const Run& r) {
    const std::string name = program;
    if (!r.end) {
        Check(r.out.empty() && r.err.empty(), "a command line taken prints nothing");
        return false;
    }
    Check(*r.end == 0 || *r.end == 2, "the status is 0 or 2");
    if (*r.end == 0) {
        Check(r.err.empty(), "help and version go to stdout alone");
        // The exact version line tells the two status 0 answers apart; anything else printed there
        // must be the usage.
        if (r.out == cli::VersionLine(program) + "\n") {
            Check(Asked(args, "version"), "the version only when asked for");
        } else {
            Check(StartsWith(r.out, "usage: " + name), "help is the usage");
            bool asked = Asked(args, "help", 'h');
            // The bare word "help" is accepted as a request here for each tool, not just the
            // dashed forms.
            for (const auto& a : args) asked = asked || a == "help";
            Check(asked, "help only when asked for");
        }
        return true;
    }
    Check(r.out.empty(), "a refusal writes nothing to stdout");
    Check(StartsWith(r.err, name + ": ") && EndsWith(r.err, "\nTry '" + name + " --help'.\n"),
          "a refusal says why, then where to look");
    return true;
}

// ---- the shared reader, on a table of its own ----

const std::vector<cli::Option> kTable = {{"alpha", true}, {"beta", false}, {"alphabet", true}, {"gamma", true}};

// What one reading gave: `taken` holds the index into kTable and the value of each accepted
// option, in the order the reader reported them.
struct Reading {
    Run run;
    std::vector<std::pair<std::size_t, std::string>> taken;
    Args operands;
};

Reading Read(const Args& args) {
    Reading reading;
    reading.run = Catch("prog", args, [&](int argc, char** argv, std::FILE* out, std::FILE* err) {
        const cli::Program p{"prog", "usage: prog [options]\n", out, err};
        const cli::Parsed parsed = cli::ParseCommandLine(p, argc, argv, kTable, [&](std::size_t i, const char* v, std::string& problem) {
            // The index is proved before the next check uses it on the table.
            Check(i < kTable.size(), "reader: an option of the table");
            Check((v != nullptr) == kTable[i].takesValue, "reader: a value exactly for an option that takes one");
            // A flag is recorded with an empty text, the same as an option given an empty value;
            // takesValue tells them apart later.
            const std::string value = v != nullptr ? v : "";
            // A value the program turns down, to see its words come through.
            if (value == "no") {
                problem = std::string("--") + kTable[i].name + " turns down 'no'";
                return false;
            }
            reading.taken.emplace_back(i, value);
            return true;
        });
        // Copied whatever the outcome; CheckReader looks at the operands only when the command
        // line was accepted.
        reading.operands = parsed.operands;
        return parsed.end;
    });
    return reading;
}

// The quoted text of a message, what it names: from the first quote to the
// next one, or with `whole` to the last one (the text may hold quotes itself).
std::string Quoted(const std::string& line, bool whole = false) {
    const auto open = line.find('\'');
    // For "option '--a'b'" the plain search ends at the second quote and gives "--a", while
    // `whole` gives "--a'b". With a single quote, rfind lands on the opening one, and the result
    // is empty.
    const auto close = open == std::string::npos ? std::string::npos : whole ? line.rfind('\'') : line.find('\'', open + 1);
    return close == std::string::npos || close <= open ? "" : line.substr(open + 1, close - open - 1);
}

// Checks a refusal by finding the argument it names, and an accepted line by writing it out again
// and comparing the two readings. Help and version need nothing beyond CheckOutcome.
void CheckReader(const Args& args) {
    const Reading r = Read(args);
    if (CheckOutcome("prog", args, r.run)) {
        if (*r.run.end != 2) return;
        // The refusal names what it refused: the argument itself, the option
        // the argument stood for, or the letter.
        const std::string line = r.run.err.substr(0, r.run.err.rfind("\nTry '"));
        const std::string named = Quoted(line);
        bool found = false;
        // These are the words the callback in Read wrote, so seeing them come through is enough.
        if (StartsWith(line, "prog: --") && EndsWith(line, " turns down 'no'")) {
            found = true;
        } else if (StartsWith(line, "prog: unrecognized option '")) {
            // The argument is repeated in full and may hold quotes, so the text up to the last
            // quote is compared.
            for (const auto& a : args) found = found || a == Quoted(line, true);
        } else if (StartsWith(line, "prog: invalid option -- '")) {
            // The letter is taken by position, so it is found even when it is itself a quote.
            const std::string letter = line.substr(std::string("prog: invalid option -- '").size(), 1);
            for (const auto& a : args) found = found || (StartsWith(a, "-") && a.find(letter) != std::string::npos);
        } else if (line.find("is ambiguous") != std::string::npos) {
            // "--alp" could be alpha or alphabet. The message is matched against the name as
            // typed, without any "=value".
            for (const auto& a : args) found = found || (!LongName(a).empty() && "--" + LongName(a) == named);
        } else {
            // Here the message may give the full name for a shortened argument: "--gam" is
            // accepted for a message naming '--gamma'.
            for (const auto& a : args) found = found || (!LongName(a).empty() && StartsWith(named, "--" + LongName(a)));
        }
        Check(found, "reader: a refusal names what it refused");
        return;
    }
    for (const auto& [i, value] : r.taken) {
        if (!kTable[i].takesValue) continue;
        bool given = false;
        // A value is either an argument of its own or the tail behind a '='. An empty value is
        // matched by an empty argument or by one ending in '='.
        for (const auto& a : args) given = given || a == value || EndsWith(a, "=" + value);
        Check(given, "reader: a value is one given");
    }
    // Written out in either form, the options read back as they were.
    for (bool joined : {false, true}) {
        Args plain;
        for (const auto& [i, value] : r.taken) {
            const std::string name = std::string("--") + kTable[i].name;
            if (!kTable[i].takesValue)
                plain.push_back(name);
            else if (joined)
                plain.push_back(name + "=" + value);
            else
                plain.insert(plain.end(), {name, value});
        }
        // Without this, an operand that begins with a dash would be read back as an option.
        plain.push_back("--");
        plain.insert(plain.end(), r.operands.begin(), r.operands.end());
        const Reading again = Read(plain);
        // The lists are compared in order, so repeated options must come back as often and in the
        // same sequence.
        Check(!again.run.end && again.taken == r.taken && again.operands == r.operands,
              "reader: both forms read back as they were");
    }
}

// ---- ombrix-capture ----

struct Captured {
    Run run;
    CaptureOptions options;
};

Captured ParseCapture(const Args& args) {
    Captured c;
    c.run = Catch("ombrix-capture", args, [&](int argc, char** argv, std::FILE* out, std::FILE* err) {
        return ParseCaptureOptions(argc, argv, c.options, out, err);
    });
    return c;
}

// The round trip sees just the fields named here; a new option needs a line here and one where
// CheckCapture writes the options out.
bool Same(const CaptureOptions& a, const CaptureOptions& b) {
    return a.port == b.port && a.frames == b.frames && a.out == b.out && a.pgm16 == b.pgm16 && a.tiff16 == b.tiff16 &&
           a.scale == b.scale;
}

void CheckCapture(const Args& args) {
    const Captured p = ParseCapture(args);
    if (CheckOutcome("ombrix-capture", args, p.run)) return;

    const CaptureOptions& o = p.options;
    Check(o.frames >= 0 && o.frames <= kMostFrames, "capture: frames in range");
    Check(o.scale >= 1 && o.scale <= kMostScale, "capture: scale in range");
    // A scale of 1 is also what the writing-out below treats as not given.
    Check(!(o.pgm16 || o.tiff16) || o.scale == 1, "capture: no scale with pgm16 or tiff16");
    Check(!(o.pgm16 && o.tiff16), "capture: one format");
    Check(!o.out || !o.out->empty(), "capture: --out is never empty");

    // The port is a COM number that was given, to an option that could be --port.
    const auto names = [&](const std::string& text) {
        const auto n = cli::ParseComNumber(text);
        // The port is kept as bare digits: "COM3" parses to 3 and must equal "3".
        return n && std::to_string(*n) == o.port;
    };
    bool given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string name = LongName(args[i]);
        // A shortened name counts too, since "port" starts with "po".
        if (name.empty() || !StartsWith("port", name)) continue;
        const std::string joined = "--" + name + "=";
        // One fitting argument is enough, in the joined form or with the number in the next
        // argument. Which of several repeated ports wins is left open.
        given = given || (args[i].rfind(joined, 0) == 0 && names(args[i].substr(joined.size()))) ||
                (args[i] == "--" + name && i + 1 < args.size() && names(args[i + 1]));
    }
    Check(given, "capture: the port is a COM number given");

    // Written out plainly, in either form, the options parse to themselves.
    for (bool joined : {false, true}) {
        Args plain;
        const auto add = [&](const char* name, const std::string& value) {
            if (joined)
                plain.push_back(std::string(name) + "=" + value);
            else
                plain.insert(plain.end(), {name, value});
        };
        add("--port", o.port);
        // Values that are zero, unset or 1 for the scale are left out, so the comparison also
        // proves that the defaults give them back.
        if (o.frames > 0) add("--frames", std::to_string(o.frames));
        if (o.out) add("--out", *o.out);
        if (o.pgm16) add("--format", "pgm16");
        if (o.tiff16) add("--format", "tiff16");
        if (o.scale != 1) add("--scale", std::to_string(o.scale));
        const Captured again = ParseCapture(plain);
        Check(!again.run.end && Same(again.options, o), "capture: the options written out parse to themselves");
    }
}

// ---- ombrix-board ----

struct Boarded {
    Run run;
    BoardArguments arguments;
};

Boarded ParseBoard(const Args& args) {
    Boarded b;
    b.run = Catch("ombrix-board", args, [&](int argc, char** argv, std::FILE* out, std::FILE* err) {
        return ParseBoardArguments(argc, argv, b.arguments, out, err);
    });
    return b;
}

// Compares the link, the replay and each listed board setting; a setting missing here would go
// unchecked by the round trip.
bool Same(const BoardArguments& a, const BoardArguments& b) {
    const BoardOptions& x = a.options;
    const BoardOptions& y = b.options;
    return a.link == b.link && a.replay == b.replay && x.paced == y.paced && x.fault == y.fault && x.afterFrames == y.afterFrames &&
           x.noiseBytes == y.noiseBytes && x.lateMs == y.lateMs && x.trickleMs == y.trickleMs &&
           x.linePauseMs == y.linePauseMs && x.seed == y.seed;
}

void CheckBoard(const Args& args) {
    const Boarded b = ParseBoard(args);
    if (CheckOutcome("ombrix-board", args, b.run)) return;

    const BoardOptions& o = b.arguments.options;
    Check(o.afterFrames >= 0 && o.afterFrames <= 1'000'000'000, "board: --after in range");
    Check(o.noiseBytes >= 0 && o.noiseBytes <= 1'000'000, "board: --noise in range");
    for (int ms : {o.lateMs, o.trickleMs, o.linePauseMs}) Check(ms >= 0 && ms <= 3'600'000, "board: times in range");
    // Counts the fault settings above zero: a late time of 5 alone gives 1, and the fault must
    // then be Late.
    const int set = int{o.noiseBytes > 0} + int{o.lateMs > 0} + int{o.trickleMs > 0} + int{o.linePauseMs > 0};
    if (set > 0 && !Asked(args, "fault")) {
        // Alone, a fault's own option selects its fault.
        Check(set == 1, "board: fault settings together need --fault");
        Check((o.noiseBytes > 0 && o.fault == BoardFault::NoiseBeforeStart) || (o.lateMs > 0 && o.fault == BoardFault::Late) ||
                  (o.trickleMs > 0 && o.fault == BoardFault::Trickle) || (o.linePauseMs > 0 && o.fault == BoardFault::LinePause),
              "board: a fault's own option alone selects it");
    }
    // If some argument could be --unpaced, either result passes, because that text may have been
    // another option's value.
    Check(!Asked(args, "unpaced") ? o.paced : true, "board: unpaced only when asked for");

    // Written out plainly, in either form, the arguments parse to themselves.
    for (bool joined : {false, true}) {
        Args plain;
        const auto add = [&](const char* name, const std::string& value) {
            if (joined)
                plain.push_back(std::string(name) + "=" + value);
            else
                plain.insert(plain.end(), {name, value});
        };
        if (!b.arguments.link.empty()) add("--link", b.arguments.link);
        if (!b.arguments.replay.empty()) add("--replay", b.arguments.replay);
        // A flag takes no value, so it goes in directly and looks the same in both forms.
        if (!o.paced) plain.push_back("--unpaced");
        add("--seed", std::to_string(o.seed));
        // The fault is written out each time; several fault settings together would otherwise be
        // refused on the second reading.
        add("--fault", BoardFaultName(o.fault));
        add("--after", std::to_string(o.afterFrames));
        if (o.noiseBytes > 0) add("--noise", std::to_string(o.noiseBytes));
        if (o.lateMs > 0) add("--late", std::to_string(o.lateMs));
        if (o.trickleMs > 0) add("--trickle", std::to_string(o.trickleMs));
        if (o.linePauseMs > 0) add("--line-pause", std::to_string(o.linePauseMs));
        const Boarded again = ParseBoard(plain);
        Check(!again.run.end && Same(again.arguments, b.arguments), "board: the arguments written out parse to themselves");
    }
}

// ---- ombrix-port ----

void CheckComNumber(const std::string& text) {
    const auto n = cli::ParseComNumber(text);
    if (!n) return;
    Check(*n >= 1 && *n <= comm::kMaxComNumber, "port: COM number in range");
    std::string lower;
    // Lowers A to Z by hand, independent of the locale.
    for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    const std::string digits = std::to_string(*n);
    // Rebuilding the text from the number catches loose parsing: "COM07" read as 7 would give
    // "com07", which is neither "7" nor "com7".
    Check(lower == digits || lower == "com" + digits, "port: the number is written N or COMN");
}

struct Commanded {
    Run run;
    PortCommand command;
};

Commanded ParsePort(const Args& args) {
    Commanded c;
    c.run = Catch("ombrix-port", args, [&](int argc, char** argv, std::FILE* out, std::FILE* err) {
        return ReadPortCommand(argc, argv, c.command, out, err);
    });
    return c;
}

void CheckPort(const Args& args) {
    // Each argument is tried as a COM number, whatever the command line as a whole turns out to
    // be.
    for (const auto& a : args) CheckComNumber(a);
    const Commanded p = ParsePort(args);
    if (CheckOutcome("ombrix-port", args, p.run)) return;

    using Kind = PortCommand::Kind;
    const PortCommand& c = p.command;
    const auto present = [&](const std::string& word) {
        for (const auto& a : args) {
            if (a == word) return true;
        }
        return false;
    };
    Args plain;
    switch (c.kind) {
    case Kind::List:
        Check(present("list"), "port: list only when asked for");
        plain = {"list"};
        break;
    case Kind::Assign:
        Check(present("assign") && !c.device.empty() && present(c.device), "port: assign a device given");
        // The "--" keeps a device name with a leading dash from being read as an option.
        plain = {"assign", std::to_string(c.number), "--", c.device};
        break;
    case Kind::Unassign:
        Check(present("unassign"), "port: unassign only when asked for");
        plain = {"unassign", std::to_string(c.number)};
        break;
    }
    if (c.kind != Kind::List) {
        Check(c.number >= 1 && c.number <= comm::kMaxComNumber, "port: COM number in range");
        bool named = false;
        // An argument that is no COM number gives an empty optional, which equals no number.
        for (const auto& a : args) named = named || cli::ParseComNumber(a) == c.number;
        Check(named, "port: the COM number is one given");
    }
    const Commanded again = ParsePort(plain);
    // Number and device are compared for a list as well, so both must be what a bare "list"
    // leaves.
    Check(!again.run.end && again.command.kind == c.kind && again.command.number == c.number &&
              again.command.device == c.device,
          "port: the command written out parses to itself");
}

}  // namespace

// The input is the argument list, the arguments separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Args args;
    // Non-empty input starts with one open argument and each NUL opens another: "a", NUL, "b"
    // gives two, and a trailing NUL adds an empty one. Empty input gives no arguments at all.
    if (size > 0) args.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    // Bounds the work for one input, as the list is parsed several times over by the checks below.
    if (args.size() > 64) return 0;
    CheckReader(args);
    CheckCapture(args);
    CheckBoard(args);
    CheckPort(args);
    return 0;
}
