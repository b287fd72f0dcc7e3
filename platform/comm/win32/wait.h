// What we add to the Windows serial calls beyond comm.h: the pause between two looks at a port, and a way
// to end every wait at once.
#pragma once

#include "platform/comm/comm.h"

namespace comm {

enum class Woken { Timeout, Input, Ended };

// Waits up to `ms` on the thread's input queue: Input when input is waiting
// there, whether it has just come or was left by an earlier look at the
// queue; Ended once the event given to EndWaitsWhen is set.
Woken PauseUntilInput(DWORD ms);

// From now on, every WaitCommInput (of any thread) returns FALSE once
// `event` is set, however long it was to wait: at its next pause on the input
// queue, which comes at least every 25 ms of a wait. A console event ending the
// program hands its stop to the thread running the link this way: that thread
// is never left waiting, and no other thread touches the port while it may be
// in a call on it. The event lives as long as the program.
void EndWaitsWhen(HANDLE event);

}  // namespace comm
