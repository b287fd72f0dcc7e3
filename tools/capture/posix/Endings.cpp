// How ombrix-capture ends on a signal: the port gets its settings back and is released, whatever the ending.
#include "tools/capture/Endings.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/comm/posix/comm_driver.h"

volatile std::sig_atomic_t g_interrupted = 0;

namespace {

// Only plain data here: a handler reads it. g_portFd is set after
// g_portSettings is complete and cleared before the port is closed, so a
// handler never writes to a descriptor that has been reused.
volatile std::sig_atomic_t g_portFd = -1;
termios g_portSettings;
struct sigaction g_previous[NSIG];

// Sees the port open and close on its way through the serial layer.
class WatchedPorts : public comm::ForwardingDriver {
public:
    int Open(const std::string& path) override {
        const int fd = m_inner.Open(path);
        // Nothing has changed the line yet: this is what the port had.
        if (fd >= 0 && g_portFd < 0 && tcgetattr(fd, &g_portSettings) == 0) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            g_portFd = fd;
        }
        return fd;
    }
    void Close(int fd) override {
        if (fd == g_portFd) {
            g_portFd = -1;
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        m_inner.Close(fd);
    }
};

// Async-signal-safe: two system calls on a descriptor and data set beforehand.
void ReleasePort() {
    const int fd = g_portFd;
    if (fd < 0) return;
    tcsetattr(fd, TCSANOW, &g_portSettings);
    ioctl(fd, TIOCNXCL);
}

// The port is put back, then the signal does what it did before we came.
void OnEnding(int sig, siginfo_t* info, void*) {
    ReleasePort();
    g_portFd = -1;
    sigaction(sig, &g_previous[sig], nullptr);
    // A fault comes back by itself when the faulting instruction runs again;
    // a sent signal is sent again. It is blocked until this handler returns.
    const bool fault = info != nullptr && info->si_code > 0 &&
                       (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP);
    if (!fault) raise(sig);
}

void OnStop(int sig, siginfo_t* info, void* context) {
    if (!g_interrupted) {
        g_interrupted = 1;
        return;
    }
    OnEnding(sig, info, context);
}

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
constexpr int kOthers[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT};
constexpr int kWriteErrors[] = {SIGPIPE, SIGXFSZ};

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
void Catch(int sig, void (*handler)(int, siginfo_t*, void*), bool overHandlers) {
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

void GuardPortEndings() {
    static WatchedPorts watched;
    comm::InstallDriver(&watched);

    for (int s : kStops) Catch(s, OnStop, false);
    for (int s : kFaults) Catch(s, OnEnding, true);
    for (int s : kOthers) Catch(s, OnEnding, false);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) Catch(s, OnEnding, false);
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
