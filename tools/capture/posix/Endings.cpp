// How ombrix-capture ends on a signal: a first stop finishes the frame in flight; the rest is the serial layer's guard.
#include "tools/capture/Endings.h"

#include <cerrno>

#include "platform/comm/posix/endings.h"

volatile std::sig_atomic_t g_interrupted = 0;

namespace {

void OnStop(int sig, siginfo_t* info, void* context) {
    if (!g_interrupted) {
        g_interrupted = 1;
        return;
    }
    comm::EndBySignal(sig, info, context);
}

constexpr int kWriteErrors[] = {SIGPIPE, SIGXFSZ};

}  // namespace

void GuardPortEndings() {
    comm::GuardPortEndings(OnStop);
    for (int s : kWriteErrors) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, nullptr);
    }
}

// A second signal has ended the process in its handler already.
void FinishEnding() {}

// SIGPIPE is ignored, so the write says EPIPE instead.
bool ReaderHasGone() { return errno == EPIPE; }
