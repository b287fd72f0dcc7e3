// ombrix-board: the simulated camera board on a pseudo-terminal.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/board/SimBoard.h"

namespace {

constexpr const char* kUsage =
    "usage: ombrix-board [options]\n"
    "\n"
    "Opens a pseudo-terminal and answers every frame request (0xED) on it with\n"
    "'$' and one 80 x 60 frame, paced like a 230400-baud 8N1 line. Prints the\n"
    "path of the terminal to open on its first line, then serves until it gets\n"
    "SIGINT or SIGTERM or its parent goes away.\n"
    "\n"
    "  --link PATH     make PATH a symbolic link to the terminal (e.g.\n"
    "                  $OMBRIX_DOSDEVICES/com1); removed again on exit\n"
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
    "  --after N       the first N frames are sound (default 0)\n"
    "  --noise N       noise bytes before '$' (default 16; alone it selects --fault noise)\n"
    "  --late MS       wait before each answer (default 500; alone it selects --fault late)\n"
    "  --trickle MS    gap between the trickled bytes (default 900; alone it selects --fault trickle)\n"
    "  --line-pause MS pause after each line (default 5; alone it selects --fault line-pause)\n"
    "  --help          this text\n";

bool ParseInt(std::string_view text, long min, long max, long* out) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
    *out = value;
    return true;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "ombrix-board: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'ombrix-board --help'.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Asked for by a parent that may die at any moment: tie our life to it
    // first, then check it did not already go before the tie was made.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;

    BoardOptions options;
    std::string linkPath;
    bool faultGiven = false;
    bool noiseGiven = false;
    bool lateGiven = false;
    bool trickleGiven = false;
    bool linePauseGiven = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](long min, long max, long* out) {
            if (i + 1 >= argc) return false;
            return ParseInt(argv[++i], min, max, out);
        };
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--unpaced") {
            options.paced = false;
        } else if (arg == "--link") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return Fail("--link needs a path");
            linkPath = argv[++i];
        } else if (arg == "--fault") {
            if (i + 1 >= argc) return Fail("--fault needs a mode");
            const auto fault = ParseBoardFault(argv[++i]);
            if (!fault) return Fail(std::string("unknown fault mode '") + argv[i] + "'");
            options.fault = *fault;
            faultGiven = true;
        } else if (arg == "--after") {
            if (!value(0, 1'000'000'000, &n)) return Fail("--after needs a number of frames, 0 or more");
            options.afterFrames = static_cast<int>(n);
        } else if (arg == "--noise") {
            if (!value(1, 1'000'000, &n)) return Fail("--noise needs a number of bytes, 1 to 1000000");
            options.noiseBytes = static_cast<int>(n);
            noiseGiven = true;
        } else if (arg == "--late") {
            if (!value(1, 3'600'000, &n)) return Fail("--late needs milliseconds, 1 to 3600000");
            options.lateMs = static_cast<int>(n);
            lateGiven = true;
        } else if (arg == "--trickle") {
            if (!value(1, 3'600'000, &n)) return Fail("--trickle needs milliseconds, 1 to 3600000");
            options.trickleMs = static_cast<int>(n);
            trickleGiven = true;
        } else if (arg == "--line-pause") {
            if (!value(1, 3'600'000, &n)) return Fail("--line-pause needs milliseconds, 1 to 3600000");
            options.linePauseMs = static_cast<int>(n);
            linePauseGiven = true;
        } else if (arg == "--seed") {
            if (!value(0, 0xFFFFFFFFL, &n)) return Fail("--seed needs a number, 0 to 4294967295");
            options.seed = static_cast<std::uint32_t>(n);
        } else {
            return Fail("unknown option '" + std::string(arg) + "'");
        }
    }
    // Alone, a fault's own option selects that fault; together they need --fault.
    const int selecting = int{noiseGiven} + int{lateGiven} + int{trickleGiven} + int{linePauseGiven};
    if (!faultGiven && selecting > 1)
        return Fail("--noise, --late, --trickle and --line-pause together need --fault");
    if (!faultGiven && noiseGiven) options.fault = BoardFault::NoiseBeforeStart;
    if (!faultGiven && lateGiven) options.fault = BoardFault::Late;
    if (!faultGiven && trickleGiven) options.fault = BoardFault::Trickle;
    if (!faultGiven && linePauseGiven) options.fault = BoardFault::LinePause;

    // The signals are taken by sigtimedwait below; blocked before the serving
    // thread starts, so it inherits the mask and never sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    SimBoard board(options);
    if (!board.Start()) {
        std::fprintf(stderr, "ombrix-board: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    if (!linkPath.empty() && !board.Link(linkPath)) {
        std::fprintf(stderr, "ombrix-board: cannot make the link %s: %s\n", linkPath.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", board.DevicePath().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "ombrix-board: serving on %s%s%s (%s, fault %s)\n", board.DevicePath().c_str(),
                 linkPath.empty() ? "" : " via ", linkPath.c_str(), options.paced ? "230400 baud" : "unpaced",
                 BoardFaultName(options.fault));

    // Wake every so often to see whether the parent is still there: the death
    // signal only covers the thread that started us.
    const timespec tick{0, 200'000'000};
    for (;;) {
        const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig > 0) break;
        if (getppid() != parent) break;
        if (board.HungUp()) {
            std::fprintf(stderr, "ombrix-board: hung up\n");
            break;
        }
    }
    board.Stop();
    return 0;
}
