// Endings of a program that holds a port: the port gets its settings back and is released, whatever the ending.
#include "platform/comm/posix/endings.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>

#include "platform/comm/posix/comm_driver.h"

namespace comm {

namespace {

// Only plain data here: a handler reads it. g_portFd is set after
// g_portSettings is complete and cleared before the port is closed, so a
// handler never writes to a descriptor that has been reused.
volatile std::sig_atomic_t g_portFd = -1;
termios g_portSettings;
struct sigaction g_previous[NSIG];

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
// SIGPIPE and SIGXFSZ too: a program that would rather see the failed write
// ignores them after this.
constexpr int kOthers[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT, SIGPIPE,   SIGXFSZ};

sigset_t HandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStops) sigaddset(&set, s);
    for (int s : kFaults) sigaddset(&set, s);
    for (int s : kOthers) sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    return set;
}

// A handler of someone else's (a sanitizer's fault handler) is chained to
// for faults only; anywhere else it is left alone, as is an ignored signal.
void Catch(int sig, SignalHandler handler, bool overHandlers) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) != 0) return;
    const bool isDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
    const bool isIgnored = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN;
    if (isIgnored || (!isDefault && !overHandlers)) return;
    g_previous[sig] = previous;
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    // No handler interrupts another, and writes to stdout and files go on
    // after a first stop instead of failing with EINTR.
    sa.sa_mask = HandledSignals();
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

// The settings are the terminal's own, asked for here: the sink is told of
// the port before anything changes its line, and a handler can put back a
// termios with one call, where a DCB would need the driver's mapping.
void WatchPort(HANDLE port, const DCB* found) {
    const int fd = PortDescriptor(port);
    if (found == nullptr) {
        if (fd >= 0 && fd == g_portFd) g_portFd = -1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return;
    }
    g_portFd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (fd < 0 || tcgetattr(fd, &g_portSettings) != 0) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_portFd = fd;
}

// Two system calls on a descriptor and data set beforehand.
void ReleaseWatchedPort() {
    const int fd = g_portFd;
    if (fd < 0) return;
    tcsetattr(fd, TCSANOW, &g_portSettings);
    ioctl(fd, TIOCNXCL);
    g_portFd = -1;
}

// The port is put back, then the signal does what it did before we came.
void EndBySignal(int sig, siginfo_t* info, void*) {
    ReleaseWatchedPort();
    sigaction(sig, &g_previous[sig], nullptr);
    // A fault comes back by itself when the faulting instruction runs again;
    // a sent signal is sent again. It is blocked until this handler returns.
    const bool fault = info != nullptr && info->si_code > 0 &&
                       (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP);
    if (!fault) raise(sig);
}

void GuardPortEndings(SignalHandler onStop) {
    for (int s : kStops) Catch(s, onStop != nullptr ? onStop : EndBySignal, false);
    for (int s : kFaults) Catch(s, EndBySignal, true);
    for (int s : kOthers) Catch(s, EndBySignal, false);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) Catch(s, EndBySignal, false);
}

}  // namespace comm
