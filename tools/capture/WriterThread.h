// The frame writer's thread, started as each system wants it (posix/, win32/).
#pragma once

#include <functional>
#include <thread>

// A thread running `work`. On POSIX it takes no asynchronous signal: those
// stay with the thread that runs the link, where they interrupt its waits.
std::thread StartWriterThread(std::function<void()> work);
