// The port an ending puts back on Windows: its handle and the settings it had at its open.
#include "platform/comm/watched_port.h"

#include <atomic>

namespace comm {

namespace {

// g_port is set after g_portSettings is complete and cleared before the port
// is closed, so an ending on another thread never changes a handle that has
// been closed.
std::atomic<HANDLE> g_port{nullptr};
DCB g_portSettings;

}  // namespace

void WatchPort(HANDLE port, const DCB* found) {
    if (found == nullptr) {
        HANDLE watched = port;
        g_port.compare_exchange_strong(watched, nullptr);
        return;
    }
    g_port.store(nullptr);
    g_portSettings = *found;
    g_port.store(port);
}

void ReleaseWatchedPort() {
    const HANDLE h = g_port.exchange(nullptr);
    if (h != nullptr) SetCommState(h, &g_portSettings);
}

}  // namespace comm
