// The frame writer's lock and wake on Windows: the system's slim lock and condition variable.
//
// This toolchain's std::condition_variable is winpthreads', made of semaphores: under Wine every wake of
// the writer was a round trip through the Wine server, between a frame's last byte and the next request.
// Wine serves SRWLOCK and CONDITION_VARIABLE inside the process (a futex on Linux), and so does Windows.
#pragma once

#include <mutex>

#include "platform/wintypes.h"

class WriterMutex {
public:
    WriterMutex() = default;
    WriterMutex(const WriterMutex&) = delete;
    WriterMutex& operator=(const WriterMutex&) = delete;

    void lock() { AcquireSRWLockExclusive(&m_lock); }
    void unlock() { ReleaseSRWLockExclusive(&m_lock); }
    SRWLOCK* native() { return &m_lock; }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};

class WriterCondition {
public:
    WriterCondition() = default;
    WriterCondition(const WriterCondition&) = delete;
    WriterCondition& operator=(const WriterCondition&) = delete;

    template <class Predicate>
    void wait(std::unique_lock<WriterMutex>& lock, Predicate done) {
        while (!done()) SleepConditionVariableSRW(&m_changed, lock.mutex()->native(), INFINITE, 0);
    }
    void notify_all() { WakeAllConditionVariable(&m_changed); }

private:
    CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;
};
