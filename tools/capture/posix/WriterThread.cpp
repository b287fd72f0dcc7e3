// The frame writer's thread on POSIX: started with the asynchronous signals blocked.
#include "tools/capture/WriterThread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

std::thread StartWriterThread(std::function<void()> work) {
    // A fault in a job still reaches the handlers that put the port back;
    // everything else is left to the link's thread. The new thread takes the
    // mask it is started with, so no signal can reach it before it is set.
    sigset_t blocked;
    sigfillset(&blocked);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&blocked, s);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}
