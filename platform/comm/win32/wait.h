// The pause between two looks at a port on Windows, on its own so that a test can show what wakes it.
#pragma once

#include "platform/comm/comm.h"

namespace comm {

// Waits up to `ms` on the thread's input queue: true when input is waiting
// there, whether it has just come or was left by an earlier look at the queue.
bool PauseUntilInput(DWORD ms);

}  // namespace comm
