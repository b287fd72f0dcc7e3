// ombrix-capture: the preview without a window, frames to files and read-out lines to stdout.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "camera/PreviewLoop.h"
#include "camera/Render.h"
#include "camera/SerialConnection.h"
#include "tools/capture/ImageFiles.h"

namespace {

constexpr const char* kUsage =
    "usage: ombrix-capture --port N [--frames K] [--out DIR] [--format png|pgm16] [--scale S]\n"
    "  --port N      the port as typed into Open COM Port (3 is COM3, 12 is \\\\.\\COM12)\n"
    "  --frames K    stop after K drawn frames (default: until interrupted)\n"
    "  --out DIR     write every drawn frame as DIR/frame-00001.png (or .pgm); none without it\n"
    "  --format F    png: the colour picture (default); pgm16: the raw 16-bit values, 80 x 60\n"
    "  --scale S     png only: every pixel as an S x S block (6 gives the window's 480 x 360)\n";

struct Options {
    std::string port;
    long frames = 0;  // 0: until interrupted
    std::optional<std::string> out;
    bool pgm16 = false;
    int scale = 1;
};

int Usage(const std::string& problem) {
    std::fprintf(stderr, "ombrix-capture: %s\n%s", problem.c_str(), kUsage);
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

// Returns 0 when the options are good, else the exit status.
int Parse(int argc, char** argv, Options& o) {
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
            std::fputs(kUsage, stdout);
            return -1;
        }
        if (arg != "--port" && arg != "--frames" && arg != "--out" && arg != "--format" && arg != "--scale")
            return Usage("unknown argument " + std::string(argv[i]));
        if (!inlineValue) {
            if (i + 1 >= argc) return Usage(std::string(arg) + " needs a value");
            value = argv[++i];
        }
        if (arg == "--port") {
            o.port = std::string(value);
            havePort = true;
        } else if (arg == "--frames") {
            const auto n = PositiveNumber(value, 100'000'000);
            if (!n) return Usage("--frames takes a number from 1");
            o.frames = *n;
        } else if (arg == "--out") {
            if (value.empty()) return Usage("--out takes a directory");
            o.out = std::string(value);
        } else if (arg == "--format") {
            if (value == "png")
                o.pgm16 = false;
            else if (value == "pgm16")
                o.pgm16 = true;
            else
                return Usage("--format is png or pgm16");
        } else {
            const auto n = PositiveNumber(value, 64);
            if (!n) return Usage("--scale takes a number from 1 to 64");
            o.scale = static_cast<int>(*n);
            haveScale = true;
        }
    }
    if (!havePort) return Usage("--port is required");
    if (o.pgm16 && haveScale && o.scale != 1) return Usage("--scale is for png only");
    return 0;
}

volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int sig) {
    g_interrupted = 1;
    // A second one ends the program the usual way.
    std::signal(sig, SIG_DFL);
}

void CatchSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

std::string FramePath(const std::string& dir, long n, bool pgm16) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05ld.%s", n, pgm16 ? "pgm" : "png");
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = Parse(argc, argv, o); status != 0) return status < 0 ? 0 : status;

    if (o.out) {
        std::error_code ec;
        std::filesystem::create_directories(*o.out, ec);
        if (ec || !std::filesystem::is_directory(*o.out)) {
            std::fprintf(stderr, "ombrix-capture: %s: %s\n", o.out->c_str(),
                         ec ? ec.message().c_str() : "not a directory");
            return 1;
        }
    }

    std::string status;
    SerialConnection port([&](const std::string& text) { status = text; }, nullptr);
    port.OpenFromText(o.port);
    if (!port.IsOpen()) {
        std::fprintf(stderr, "%s\n", status.c_str());
        return 1;
    }

    CatchSignals();
    const bool progress = isatty(STDERR_FILENO) == 1;
    const auto started = std::chrono::steady_clock::now();

    PreviewLoop loop;
    RgbImage pic;
    long drawn = 0;
    std::string writeError;

    PreviewLoop::Hooks hooks;
    // The frame in flight is received whole and dropped, so the board is not
    // left in the middle of a frame.
    hooks.dispatch = [&] {
        if (g_interrupted) loop.RequestStop();
    };
    hooks.draw = [&](const FrameBuffer& wbuf) {
        const MinMax mm = RenderFrame(wbuf, pic);
        ++drawn;
        std::printf("%s\n", FormatMinMax(mm).c_str());
        std::fflush(stdout);
        if (o.out) {
            const std::string path = FramePath(*o.out, drawn, o.pgm16);
            const bool ok = o.pgm16 ? WritePgm16(path, wbuf, writeError) : WritePng(path, pic, o.scale, writeError);
            if (!ok) loop.Abort();
        }
        if (progress) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "\rframe %ld  %.2f fps ", drawn, seconds > 0 ? drawn / seconds : 0.0);
        }
        if ((o.frames > 0 && drawn >= o.frames) || g_interrupted) loop.Abort();
    };

    const PreviewEnd end = loop.Run(port, hooks);
    if (progress && drawn > 0) std::fputc('\n', stderr);
    port.CloseSilently();

    if (!writeError.empty()) {
        std::fprintf(stderr, "ombrix-capture: %s\n", writeError.c_str());
        return 1;
    }
    if (end == PreviewEnd::Failure) {
        std::fprintf(stderr, "%s\n", PreviewEndText(end));
        return 1;
    }
    return 0;
}
