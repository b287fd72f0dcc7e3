// The command line of ombrix-capture: what it asks for, or why it cannot run.
#include "tools/capture/Options.h"

#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: ombrix-capture --port N [--frames K] [--out DIR] [--format png|pgm16] [--scale S]\n"
    "  --port N      the port as typed into Open COM Port (3 is COM3, 12 is \\\\.\\COM12)\n"
    "  --frames K    stop after K drawn frames (default: until interrupted)\n"
    "  --out DIR     write every drawn frame as DIR/frame-00001.png (or .pgm); none without it\n"
    "  --format F    png: the colour picture (default); pgm16: the raw 16-bit values, 80 x 60\n"
    "  --scale S     png only: every pixel as an S x S block (6 gives the window's 480 x 360)\n";

int Usage(std::FILE* err, const std::string& problem) {
    std::fprintf(err, "ombrix-capture: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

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

int ParseCaptureOptions(int argc, char** argv, CaptureOptions& o, std::FILE* out, std::FILE* err) {
    bool havePort = false;
    bool haveScale = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool inlineValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, out);
            return -1;
        }
        if (arg != "--port" && arg != "--frames" && arg != "--out" && arg != "--format" && arg != "--scale")
            return Usage(err, "unknown argument " + std::string(argv[i]));
        if (!inlineValue) {
            if (i + 1 >= argc) return Usage(err, std::string(arg) + " needs a value");
            value = argv[++i];
        }
        if (arg == "--port") {
            o.port = std::string(value);
            havePort = true;
        } else if (arg == "--frames") {
            const auto n = PositiveNumber(value, kMostFrames);
            if (!n) return Usage(err, "--frames takes a number from 1");
            o.frames = *n;
        } else if (arg == "--out") {
            if (value.empty()) return Usage(err, "--out takes a directory");
            o.out = std::string(value);
        } else if (arg == "--format") {
            if (value == "png")
                o.pgm16 = false;
            else if (value == "pgm16")
                o.pgm16 = true;
            else
                return Usage(err, "--format is png or pgm16");
        } else {
            const auto n = PositiveNumber(value, kMostScale);
            if (!n) return Usage(err, "--scale takes a number from 1 to 64");
            o.scale = static_cast<int>(*n);
            haveScale = true;
        }
    }
    if (!havePort) return Usage(err, "--port is required");
    if (o.pgm16 && haveScale && o.scale != 1) return Usage(err, "--scale is for png only");
    return 0;
}
