// The frame writer's lock and wake on POSIX: the standard ones, a futex each on Linux.
#pragma once

#include <condition_variable>
#include <mutex>

using WriterMutex = std::mutex;
using WriterCondition = std::condition_variable;
