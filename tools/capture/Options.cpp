// The command line of ombrix-capture: what it asks for, or why it cannot run.
#include "tools/capture/Options.h"

#include <string>
#include <string_view>

#include "tools/capture/PortHelp.h"
#include "tools/common/ComNumber.h"
#include "tools/common/CommandLine.h"

namespace {

// The --port lines name the ports in the system's own terms (posix/ or win32/PortHelp.cpp).
const std::string kUsage =
    std::string("usage: ombrix-capture --port N [--frames K] [--out PATH] [--format png|pgm16|tiff16] [--scale S]\n") +
    kCapturePortHelp +
    "  --frames K    stop after K drawn frames (default: until interrupted)\n"
    "  --out PATH    png, pgm16: write every drawn frame as PATH/frame-00001.png (or .pgm);\n"
    "                tiff16: the whole run into the one file PATH; nothing written without it\n"
    "  --format F    png: the colour picture (default); pgm16: the raw 16-bit values, 80 x 60;\n"
    "                tiff16: the raw values, one page a frame, with its time and read-out\n"
    "  --scale S     png only: every pixel as an S x S block (6 gives the window's 480 x 360)\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "A value may also follow its option after an equals sign: --frames=10.\n";

// take switches on these values as places in the option list given to ParseCommandLine, so both
// must keep the same order: kFormat is 3, and "format" stands at index 3 there.
enum Index { kPort, kFrames, kOut, kFormat, kScale };

// Takes digits alone: a sign, a space or a point refuses the whole text, while leading zeros pass
// ("007" gives 7). Nine characters at most keep n within 999,999,999, which fits even a 32-bit
// long, so the sum cannot overflow before the range is checked.
std::optional<long> PositiveNumber(std::string_view text, long most) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > most) return std::nullopt;
    return n;
}

}  // namespace

// take fills `o` as the options are met, so after a refusal `o` may be partly set. Rules that join
// several options wait until all are parsed, so their order on the command line does not matter.
std::optional<int> ParseCaptureOptions(int argc, char** argv, CaptureOptions& o, std::FILE* out, std::FILE* err) {
    const cli::Program program{"ombrix-capture", kUsage.c_str(), out, err};
    bool havePort = false;
    bool haveScale = false;
    const auto take = [&](std::size_t option, const char* text, std::string& problem) {
        const auto no = [&](std::string why) {
            problem = std::move(why);
            return false;
        };
        const std::string_view value = text;
        switch (option) {
        case kPort: {
            // Checked here, as ombrix-port checks it: a number that names no
            // port is a usage error, not a port that failed to open.
            const auto n = cli::ParseComNumber(std::string(value));
            if (!n) return no(cli::NotAComNumber(std::string(value)));
            // Written back from the parsed number, not copied as typed.
            o.port = std::to_string(*n);
            havePort = true;
            return true;
        }
        case kFrames: {
            // A typed 0 is refused, so frames stays 0, meaning no limit, only when the option is
            // not given.
            const auto n = PositiveNumber(value, kMostFrames);
            if (!n) return no("--frames takes a number from 1, not '" + std::string(value) + "'");
            o.frames = *n;
            return true;
        }
        case kOut:
            if (value.empty()) return no("--out takes a directory or, for tiff16, a file");
            o.out = std::string(value);
            return true;
        case kFormat:
            if (value != "png" && value != "pgm16" && value != "tiff16")
                return no("--format is png, pgm16 or tiff16, not '" + std::string(value) + "'");
            // Both flags are set each time, so a later --format replaces an earlier one; png
            // leaves both false.
            o.pgm16 = value == "pgm16";
            o.tiff16 = value == "tiff16";
            return true;
        // Stands for kScale. The 64 in the message is kMostScale written out, so the two must
        // change together.
        default: {
            const auto n = PositiveNumber(value, kMostScale);
            if (!n) return no("--scale takes a number from 1 to 64, not '" + std::string(value) + "'");
            o.scale = static_cast<int>(*n);
            haveScale = true;
            return true;
        }
        }
    };
    const cli::Parsed parsed = cli::ParseCommandLine(
        program, argc, argv,
        {{"port", true}, {"frames", true}, {"out", true}, {"format", true}, {"scale", true}}, take);
    // Comes before the check for --port, so --help works without one.
    if (parsed.end) return parsed.end;
    if (!parsed.operands.empty()) return cli::Refuse(program, "extra operand '" + parsed.operands[0] + "'");
    if (!havePort) return cli::Refuse(program, "--port is required");
    // --scale 1 changes nothing and passes with any format; --format tiff16 --scale 6 is refused.
    if ((o.pgm16 || o.tiff16) && haveScale && o.scale != 1) return cli::Refuse(program, "--scale is for png only");
    return std::nullopt;
}
