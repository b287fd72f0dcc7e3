// ombrix-board: the simulated camera board on a pseudo-terminal.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tools/board/BoardArguments.h"
#include "tools/board/ReplayFrames.h"
#include "tools/board/SimBoard.h"
#include "tools/common/CommandLine.h"

int main(int argc, char** argv) {
    // Asked for by a parent that may die at any moment: tie our life to it
    // first, then check it did not already go before the tie was made.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;

    BoardArguments arguments;
    if (const auto end = ParseBoardArguments(argc, argv, arguments)) return *end;
    BoardOptions& options = arguments.options;
    // Checked whole before anything is served: a bad recording serves nothing.
    if (!arguments.replay.empty()) {
        std::string error;
        if (!OpenReplay(arguments.replay, options.replay, error)) {
            std::fprintf(stderr, "ombrix-board: %s\n", error.c_str());
            return cli::kExitFailure;
        }
    }
    const std::string& linkPath = arguments.link;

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
    if (arguments.device.empty() ? !board.Start() : !board.StartOn(arguments.device)) {
        if (arguments.device.empty()) {
            std::fprintf(stderr, "ombrix-board: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        } else {
            std::fprintf(stderr, "ombrix-board: cannot serve on %s: %s\n", arguments.device.c_str(), std::strerror(errno));
        }
        return cli::kExitFailure;
    }
    if (!linkPath.empty() && !board.Link(linkPath)) {
        const int why = errno;
        board.Stop();
        if (why == EEXIST)
            std::fprintf(stderr, "ombrix-board: cannot make the link %s: it exists already, and is left as it is\n",
                         linkPath.c_str());
        else
            std::fprintf(stderr, "ombrix-board: cannot make the link %s: %s\n", linkPath.c_str(), std::strerror(why));
        return cli::kExitFailure;
    }
    std::printf("%s\n", board.DevicePath().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "ombrix-board: serving on %s%s%s (%s, fault %s%s%s)\n", board.DevicePath().c_str(),
                 linkPath.empty() ? "" : " via ", linkPath.c_str(), options.paced ? "230400 baud" : "unpaced",
                 BoardFaultName(options.fault), options.replay ? ", replaying " : "", arguments.replay.c_str());

    // Wake every so often to see whether the parent is still there: the death
    // signal only covers the thread that started us.
    const timespec tick{0, 200'000'000};
    for (;;) {
        const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig > 0) break;
        if (getppid() != parent) break;
        if (board.HungUp()) {
            const std::string failure = board.Failure();
            board.Stop();
            if (!failure.empty()) {
                std::fprintf(stderr, "ombrix-board: %s\n", failure.c_str());
                return cli::kExitFailure;
            }
            std::fprintf(stderr, "ombrix-board: hung up\n");
            return 0;
        }
    }
    board.Stop();
    return 0;
}
