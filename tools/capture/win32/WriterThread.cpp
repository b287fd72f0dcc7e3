// The frame writer's thread on Windows: a plain thread, since console events come on a thread of their own.
#include "tools/capture/WriterThread.h"

#include <utility>

std::thread StartWriterThread(std::function<void()> work) { return std::thread(std::move(work)); }
