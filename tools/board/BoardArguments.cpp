// The command line of ombrix-board: how the simulated board behaves, and where its link goes.
#include "tools/board/BoardArguments.h"

#include <charconv>
#include <string_view>

#include "tools/common/CommandLine.h"

namespace {

// Turns argv into a filled BoardArguments, or into the status the program ends with.
// cli::ParseCommandLine walks the command line and hands each option to the lambda `take`, which
// checks the value and stores it in the caller's struct. On the way, local flags record whether a
// fault was named and which fault-specific options appeared. The fault is settled from those flags
// only after the whole line is parsed, so the order in which options are typed does not affect it.
constexpr const char* kUsage =
    "usage: ombrix-board [options]\n"
    "\n"
    "Opens a pseudo-terminal and answers every frame request (0xED) on it with\n"
    "'$' and one 80 x 60 frame, paced like a 230400-baud 8N1 line. Prints the\n"
    "path of the terminal to open on its first line, then serves until it gets\n"
    "SIGINT or SIGTERM or its parent goes away.\n"
    "\n"
    "  --device PATH   serve on the terminal PATH (the device side of a USB gadget,\n"
    "                  a port cabled to the viewer's) instead of a pseudo-terminal\n"
    "  --link PATH     make PATH a symbolic link to the terminal (e.g.\n"
    "                  $OMBRIX_DOSDEVICES/com1); PATH must not exist yet, and the\n"
    "                  link is removed again on exit if it still leads there\n"
    "  --replay PATH   serve the frames recorded in PATH, in order and in a loop:\n"
    "                  a multi-page 16-bit TIFF (ombrix-capture's tiff16 format)\n"
    "                  or a directory of 16-bit PGM files (its pgm16), in name order\n"
    "  --unpaced       send as fast as the terminal takes the bytes\n"
    "  --seed N        picture variant (default 1)\n"
    "  --fault MODE    misbehave from frame N of --after on:\n"
    "      none              a sound board (default)\n"
    "      short-line        line 30 of each frame is cut short, the rest of the frame is not sent\n"
    "      silent-after      answers N requests, then never again\n"
    "      silent-mid-line   stops in the middle of line 30 and never answers again\n"
    "      noise             bytes other than '$' before every '$' (count: --noise)\n"
    "      endless-noise     answers with noise only, never '$', without end\n"
    "      header-words      line header words of any value\n"
    "      high-values       pixel values above 16383\n"
    "      one-value         every pixel of a frame has one value\n"
    "      hang-up           closes its end in the middle of the frame, then exits\n"
    "      late              waits before answering each request (time: --late)\n"
    "      trickle           after '$', one byte of the frame at a time (gap: --trickle)\n"
    "      line-pause        pauses after every line, as while reading a sensor (pause: --line-pause)\n"
    "      stray-start       sends 'A$B' after every frame: a stray start byte before the next request\n"
    "  --after N       the first N frames are sound (default 0)\n"
    "  --noise N       noise bytes before '$' (default 16; alone it selects --fault noise)\n"
    "  --late MS       wait before each answer (default 500; alone it selects --fault late)\n"
    "  --trickle MS    gap between the trickled bytes (default 900; alone it selects --fault trickle)\n"
    "  --line-pause MS pause after each line (default 5; alone it selects --fault line-pause)\n"
    "  --help          this text\n"
    "  --version       the program's version\n"
    "A value may also follow its option after an equals sign: --seed=3.\n";

// Positions in the option table passed to ParseCommandLine, so both must keep the same order:
// "seed" is the fifth entry there and kSeed is 4. An option added in one place has to be added at
// the same place in the other.
enum Index { kDevice, kLink, kReplay, kUnpaced, kSeed, kFault, kAfter, kNoise, kLate, kTrickle, kLinePause };

// Accepts a whole decimal number within min and max, both included. `*out` is written only on
// success, so a refused value leaves the caller's variable as it was.
bool ParseInt(std::string_view text, long min, long max, long* out) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports empty text, missing digits and overflow through `ec`, but stops quietly
    // at the first other character. Comparing `end` catches that: "5ms" parses as 5 with `end` at
    // the 'm', and is refused.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

// Options are stored in `a` as they are met, so fields that no option sets keep the caller's
// values, and a refusal can leave `a` partly changed.
std::optional<int> ParseBoardArguments(int argc, char** argv, BoardArguments& a, std::FILE* out, std::FILE* err) {
    const cli::Program program{"ombrix-board", kUsage, out, err};
    BoardOptions& options = a.options;
    // Flags are needed because the values alone cannot tell whether an option was given: `--late
    // 500` repeats the documented default, yet it must still select the late fault.
    bool faultGiven = false;
    bool noiseGiven = false;
    bool lateGiven = false;
    bool trickleGiven = false;
    bool linePauseGiven = false;

    // Stores one option; false means refusal, with the reason in `problem`. An option handed over
    // twice simply overwrites its earlier value.
    const auto take = [&](std::size_t option, const char* text, std::string& problem) {
        const auto no = [&](std::string why) {
            problem = std::move(why);
            return false;
        };
        // A string_view must not be built from a null pointer, so an absent value becomes an empty
        // one, which the path checks and ParseInt then refuse.
        const std::string_view value = text != nullptr ? text : "";
        long n = 0;
        switch (option) {
        case kDevice:
            // An empty string in BoardArguments means the option was not given, so `--device=` is
            // refused here instead of quietly selecting a pseudo-terminal.
            if (value.empty()) return no("--device needs a path");
            a.device = std::string(value);
            return true;
        case kLink:
            if (value.empty()) return no("--link needs a path");
            a.link = std::string(value);
            return true;
        case kReplay:
            if (value.empty()) return no("--replay needs a file or a directory");
            a.replay = std::string(value);
            return true;
        case kUnpaced: options.paced = false; return true;
        case kSeed:
            // The upper limit is the largest 32-bit unsigned value, so the cast below loses
            // nothing.
            if (!ParseInt(value, 0, 0xFFFFFFFFL, &n)) return no("--seed needs a number, 0 to 4294967295");
            options.seed = static_cast<std::uint32_t>(n);
            return true;
        case kFault: {
            const auto fault = ParseBoardFault(value);
            if (!fault) return no("unknown fault mode '" + std::string(value) + "'");
            options.fault = *fault;
            // `--fault none` counts as given too: with `--fault none --late 200` the wait is
            // stored but the board stays sound.
            faultGiven = true;
            return true;
        }
        case kAfter:
            // Zero makes the fault start with the very first frame. The upper limit keeps the
            // number within an int.
            if (!ParseInt(value, 0, 1'000'000'000, &n)) return no("--after needs a number of frames, 0 or more");
            options.afterFrames = static_cast<int>(n);
            return true;
        case kNoise:
            if (!ParseInt(value, 1, 1'000'000, &n)) return no("--noise needs a number of bytes, 1 to 1000000");
            options.noiseBytes = static_cast<int>(n);
            noiseGiven = true;
            return true;
        case kLate:
            if (!ParseInt(value, 1, 3'600'000, &n)) return no("--late needs milliseconds, 1 to 3600000");
            options.lateMs = static_cast<int>(n);
            lateGiven = true;
            return true;
        case kTrickle:
            if (!ParseInt(value, 1, 3'600'000, &n)) return no("--trickle needs milliseconds, 1 to 3600000");
            options.trickleMs = static_cast<int>(n);
            trickleGiven = true;
            return true;
        // Handles kLinePause. An enumerator added without a case of its own would also land here
        // and be read as a line pause.
        default:
            if (!ParseInt(value, 1, 3'600'000, &n)) return no("--line-pause needs milliseconds, 1 to 3600000");
            options.linePauseMs = static_cast<int>(n);
            linePauseGiven = true;
            return true;
        }
    };
    // The bool says whether the option takes a value; `take` gets the entry's position in this
    // list as `option`.
    const cli::Parsed parsed = cli::ParseCommandLine(program, argc, argv,
                                                     {{"device", true},
                                                      {"link", true},
                                                      {"replay", true},
                                                      {"unpaced", false},
                                                      {"seed", true},
                                                      {"fault", true},
                                                      {"after", true},
                                                      {"noise", true},
                                                      {"late", true},
                                                      {"trickle", true},
                                                      {"line-pause", true}},
                                                     take);
    // Help, version and refusals end here, before the fault flags are combined.
    if (parsed.end) return parsed.end;
    if (!parsed.operands.empty()) return cli::Refuse(program, "extra operand '" + parsed.operands[0] + "'");

    // Alone, a fault's own option selects that fault; together they need --fault.
    const int selecting = int{noiseGiven} + int{lateGiven} + int{trickleGiven} + int{linePauseGiven};
    // `--noise 4 --late 200` counts two and is refused as ambiguous. With `--fault late` added,
    // both numbers are kept and the named fault wins.
    if (!faultGiven && selecting > 1)
        return cli::Refuse(program, "--noise, --late, --trickle and --line-pause together need --fault");
    // Without --fault at most one of the four flags is set by now, so at most one of these
    // assignments happens and their order is free.
    if (!faultGiven && noiseGiven) options.fault = BoardFault::NoiseBeforeStart;
    if (!faultGiven && lateGiven) options.fault = BoardFault::Late;
    if (!faultGiven && trickleGiven) options.fault = BoardFault::Trickle;
    if (!faultGiven && linePauseGiven) options.fault = BoardFault::LinePause;
    return std::nullopt;
}
